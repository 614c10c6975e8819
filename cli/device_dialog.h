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

// With a destination in `options`: PROCESO, DESTINO, TMPFILE, NCOPIAS and
// GENPRINT describe it. Without one: PROCESO is blank, that is, cancelled.
void DeviceDialogFromOptions(const RunOptions& options, PrtGlobals& prt);

// Asks for a destination word on `out` and reads it from `in` until a
// valid word is given; "" when the person cancels (empty line or end of
// input).
std::string PromptDestination(std::FILE* in, std::FILE* out);

// The dialog handed to the host (LocalHost::DeviceDialog): from the options when they name a
// destination or no one sits at the terminal, otherwise asking.
std::function<void(PrtGlobals&)> MakeDeviceDialog(const RunOptions& options,
                                                  const Console& console);

}  // namespace kvd27::cli

#endif  // KVD27_CLI_DEVICE_DIALOG_H_
