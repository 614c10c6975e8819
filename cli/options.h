// The command line of kvd27: the subcommands' options, their parsing and
// their help texts, kept apart from running so that they can be checked on
// their own.
#ifndef KVD27_CLI_OPTIONS_H_
#define KVD27_CLI_OPTIONS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cli/cli_platform.h"

namespace kvd27::cli {

// Exit statuses of the command.
enum ExitStatus : int {
  kExitCompleted = 0,     // response 1
  kExitFailure = 1,       // database cannot be opened, stop facility ended, ...
  kExitUsage = 2,         // bad command line
  kExitEndedEarly = 3,    // response 2, or stopped by a signal
  kExitOutputFailed = 4,  // every invoice made, but an output failed
};

enum class ParseOutcome { kOk, kHelp, kError };

// Copies of a run, the same at the device dialog and with --copies: a
// printer's copies field past two digits is a typing slip, not an order.
inline constexpr int kMinCopies = 1;
inline constexpr int kMaxCopies = 99;
// Whether `text` is a whole number of copies within the limits (then in
// `*copies`); CopiesRule says what is valid: "a whole number from 1 to 99".
bool ParseCopies(std::string_view text, int* copies);
std::string CopiesRule();

struct InitOptions {
  std::string db;
  bool demo = false;
};

struct SettingsOptions {
  std::string db;
  std::optional<std::string> key;
  std::optional<std::string> value;
  bool create = false;  // --create: VALUE may start a key that does not exist
};

struct RunOptions {
  std::string db;
  std::string request;                           // GLO:STRING
  std::optional<std::string> queue_file;         // global mode only
  bool again = false;                            // invoiced periods too
  bool draft = false;                            // --draft: nothing is written
  std::string user;                              // GLO:USUARIO
  std::string company;                           // GLO:CIAUSR
  std::string group;                             // GLO:GRUPO
  std::optional<std::string> destination;        // PRT:DESTINO; unset: the device dialog
  std::string file = "factura";                  // PRT:TMPFILE
  int copies = 1;                                // PRT:NCOPIAS
  std::optional<std::string> printer;            // the printer device
  std::optional<std::string> currency_singular;  // O_LETRAS words
  std::optional<std::string> currency_plural;
  CliPlatformOptions platform;
  bool print_chosen = false;  // --print or --no-print was given (platform.print says which)
  bool json = false;          // --json: the summary as one JSON object on standard output
};

// `kvd27 reprint`: the run's destination options (run.platform.stamp is
// --mark) and the invoice numbers.
struct ReprintOptions {
  RunOptions run;
  std::string invoices;  // "N", "N-M", "N-M,P"
};

// `kvd27 invoices`, `pending` and `trace`.
enum class ListFormat { kTable, kCsv, kJson };
struct ListOptions {
  std::string db;
  std::string agreement;            // --agreement
  std::string year, month, period;  // --period YYYY-MM[-PP]
  std::optional<std::int64_t> from, to;
  std::string company;    // --company: GLO:CIAUSR of the invoice keys
  std::int64_t last = 0;  // --last N; 0 all
  ListFormat format = ListFormat::kTable;
};

// Each parser takes the arguments after the subcommand's name. On kError,
// `error` says what is wrong (without a program-name prefix).
ParseOutcome ParseInitArgs(const std::vector<std::string>& args, InitOptions* out,
                           std::string* error);
ParseOutcome ParseSettingsArgs(const std::vector<std::string>& args, SettingsOptions* out,
                               std::string* error);
ParseOutcome ParseRunArgs(const std::vector<std::string>& args, RunOptions* out,
                          std::string* error);

ParseOutcome ParseReprintArgs(const std::vector<std::string>& args, ReprintOptions* out,
                              std::string* error);
ParseOutcome ParseInvoicesArgs(const std::vector<std::string>& args, ListOptions* out,
                               std::string* error);
ParseOutcome ParsePendingArgs(const std::vector<std::string>& args, ListOptions* out,
                              std::string* error);
ParseOutcome ParseTraceArgs(const std::vector<std::string>& args, ListOptions* out,
                            std::string* error);

// Help texts, one line per option.
std::string InitUsage();
std::string SettingsUsage();
std::string RunUsage();
std::string ReprintUsage();
std::string InvoicesUsage();
std::string PendingUsage();
std::string TraceUsage();

// The destinations the device globals know, in the words they are stored as.
inline constexpr std::string_view kDestinations[] = {"Pantalla", "Impresora", "Disco", "MetaFile"};
bool IsDestination(std::string_view word);

// The word GLOBAL in any case, trailing blanks allowed.
bool IsGlobalRequest(std::string_view request);
// A request the command accepts: GLOBAL, or a text with exactly three "&"
// (AGREEMENT&YEAR&MONTH&PERIOD).
bool IsValidRequest(std::string_view request);

}  // namespace kvd27::cli

#endif  // KVD27_CLI_OPTIONS_H_
