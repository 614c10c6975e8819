#include "cli/device_dialog.h"

namespace kvd27::cli {

void DeviceDialogFromOptions(const RunOptions& options, PrtGlobals& prt) {
  if (!options.destination) {
    prt.PROCESO.clear();
    return;
  }
  prt.PROCESO = kProcess;
  prt.DESTINO = *options.destination;
  prt.TMPFILE = options.file;
  prt.NCOPIAS = static_cast<Short>(options.copies);
  prt.GENPRINT = kGenericPrinter;
}

std::string PromptDestination(std::FILE* in, std::FILE* out) {
  for (;;) {
    std::fputs("Destino (Pantalla, Impresora, Disco, MetaFile; Enter cancela): ", out);
    std::fflush(out);
    std::string word;
    int c;
    while ((c = std::fgetc(in)) != EOF && c != '\n') word.push_back(static_cast<char>(c));
    if (!word.empty() && word.back() == '\r') word.pop_back();
    std::string_view w = TrimRight(TrimLeft(word));
    if (w.empty()) return "";
    if (IsDestination(w)) return std::string(w);
    std::fprintf(out, "kvd27: unknown destination '%.*s'\n", static_cast<int>(w.size()), w.data());
    if (c == EOF) return "";
  }
}

std::function<void(PrtGlobals&)> MakeDeviceDialog(const RunOptions& options,
                                                  const Console& console) {
  return [options, console](PrtGlobals& prt) {
    if (options.destination || !console.in_is_terminal) {
      DeviceDialogFromOptions(options, prt);
      return;
    }
    RunOptions chosen = options;
    std::string word = PromptDestination(console.in, console.err);
    if (!word.empty()) chosen.destination = word;
    DeviceDialogFromOptions(chosen, prt);
  };
}

}  // namespace kvd27::cli
