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
  prt.PROCESO = "not asked";
  MakeDeviceDialog(o, Console::Standard(), &printer)(prt);
  auto text = [](std::string_view s) { return std::string(s); };
  std::printf("--- globals\n");
  std::printf("PROCESO=%s\n", text(prt.PROCESO.trimmed()).c_str());
  std::printf("DESTINO=%s\n", text(prt.DESTINO.trimmed()).c_str());
  std::printf("GENPRINT=%s\n", text(prt.GENPRINT.trimmed()).c_str());
  std::printf("TMPFILE=%s\n", text(prt.TMPFILE.trimmed()).c_str());
  std::printf("NCOPIAS=%d\n", static_cast<int>(prt.NCOPIAS));
  std::printf("SLCFONT=%d\n", static_cast<int>(prt.SLCFONT));
  std::printf("TYPEFACE=%s\n", text(prt.TYPEFACE.trimmed()).c_str());
  std::printf("FONTSIZE=%ld\n", static_cast<long>(prt.FONTSIZE));
  std::printf("FONTSTYLE=%ld\n", static_cast<long>(prt.FONTSTYLE));
  std::printf("FONTCOLOR=%ld\n", static_cast<long>(prt.FONTCOLOR));
  std::printf("LANDSCAPE=%d\n", static_cast<int>(prt.LANDSCAPE));
  std::printf("DEVICE=%s\n", printer.device.c_str());
  return 0;
}
