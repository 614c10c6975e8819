// Runs the command line's device dialog on this process's terminal with the
// run options given as arguments (those of `kvd27 run`), then prints the
// printer globals and the printer device it left, one "NAME=value" a line
// after a "--- globals" line.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/device_dialog.h"

int main(int argc, char** argv) {
  using namespace kvd27;
  using namespace kvd27::cli;
  RunOptions o;
  std::string error;
  if (ParseRunArgs(std::vector<std::string>(argv + 1, argv + argc), &o, &error) !=
      ParseOutcome::kOk) {
    std::fprintf(stderr, "dialog_driver: %s\n", error.c_str());
    return 2;
  }
  PrinterSettings printer;
  if (o.printer) printer.device = *o.printer;
  PrtGlobals prt;
  prt.proceso = "not asked";
  MakeDeviceDialog(o, Console::Standard(), &printer)(prt);
  auto text = [](std::string_view s) { return std::string(s); };
  std::printf("--- globals\n");
  std::printf("PROCESO=%s\n", text(prt.proceso.trimmed()).c_str());
  std::printf("DESTINO=%s\n", text(prt.destino.trimmed()).c_str());
  std::printf("GENPRINT=%s\n", text(prt.genprint.trimmed()).c_str());
  std::printf("TMPFILE=%s\n", text(prt.tmpfile.trimmed()).c_str());
  std::printf("NCOPIAS=%d\n", static_cast<int>(prt.ncopias));
  std::printf("SLCFONT=%d\n", static_cast<int>(prt.slcfont));
  std::printf("TYPEFACE=%s\n", text(prt.typeface.trimmed()).c_str());
  std::printf("FONTSIZE=%ld\n", static_cast<long>(prt.fontsize));
  std::printf("FONTSTYLE=%ld\n", static_cast<long>(prt.fontstyle));
  std::printf("FONTCOLOR=%ld\n", static_cast<long>(prt.fontcolor));
  std::printf("LANDSCAPE=%d\n", static_cast<int>(prt.landscape));
  std::printf("DEVICE=%s\n", printer.device.c_str());
  return 0;
}
