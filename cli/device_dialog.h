// The device dialog of the command line: the output destination comes from
// the options, or is asked for on a terminal.
#ifndef KVD27_CLI_DEVICE_DIALOG_H_
#define KVD27_CLI_DEVICE_DIALOG_H_

#include <cstdio>
#include <functional>
#include <string>

#include "cli/options.h"
#include "host/host.h"

namespace kvd27::cli {

// What every generic "Disco" output prints through.
inline constexpr char kGenericPrinter[] = "Generic PDF";
// PRT:PROCESO of a chosen output: any non-blank text says "chosen".
inline constexpr char kProcess[] = "kvd27";

// Limits of the dialog's answers (the copies are those of the command line,
// kMinCopies to kMaxCopies): printer names as long as PRT:SAVPRINTER, and
// the font size in points.
inline constexpr std::size_t kMaxPrinterName = 30;
inline constexpr int kMinFontSize = 4;
inline constexpr int kMaxFontSize = 72;
// Font override weights (PRT:FONTSTYLE).
inline constexpr int kFontNormal = 400;
inline constexpr int kFontBold = 700;

// With a destination in `options`: PROCESO, DESTINO, TMPFILE, NCOPIAS and
// GENPRINT describe it. Without one: PROCESO is blank, that is, cancelled.
void DeviceDialogFromOptions(const RunOptions& options, PrtGlobals& prt);

// The dialog at a terminal: prompts on `out`, answers from `in`, one line
// each. Asks for the destination (number or word), the base file name (Disco
// and MetaFile), the copies, the printer (Impresora; offered from the CUPS
// server when one answers), an optional font override and the orientation,
// then confirms with a one-line summary. Every question shows its default in
// brackets, which Enter takes; `options` give them (Pantalla for the
// destination, the server's own choice for a printer when none is known).
// An invalid answer, or Ctrl-D, is asked again. Only "q" cancels (or a
// terminal that is gone): PROCESO is then blank and the result false. On
// success the chosen printer, for Impresora, is in `*printer` (when given;
// "" leaves it to the server).
bool AskDevice(std::FILE* in, std::FILE* out, const RunOptions& options, PrtGlobals& prt,
               std::string* printer);

// The dialog handed to the host (LocalHost::DeviceDialog): from the options
// when they name a destination or no one sits at the terminal, otherwise
// asking. A printer chosen at the terminal becomes `printer->device`.
std::function<void(PrtGlobals&)> MakeDeviceDialog(const RunOptions& options, const Console& console,
                                                  PrinterSettings* printer = nullptr);

// The same dialog, asked now, and the host handed its answer when the run
// asks. An individual invoice draws its number before it asks for the
// destination; answered first, a person choosing holds no lock on the
// numbering that other desks wait for.
std::function<void(PrtGlobals&)> AskDeviceFirst(const RunOptions& options, const Console& console,
                                                PrinterSettings* printer = nullptr);

}  // namespace kvd27::cli

#endif  // KVD27_CLI_DEVICE_DIALOG_H_
