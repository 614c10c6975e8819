// What the command does with the run's ledger: the periods invoiced already
// left out before a run, the periods another run took during it, the
// registered invoices an export file is missing (`kvd27 check`, and the
// start of every run) and the records written again (`kvd27 export`).
#ifndef KVD27_CLI_LEDGER_H_
#define KVD27_CLI_LEDGER_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "db/database.h"
#include "host/host.h"
#include "host/local/local_host.h"

namespace kvd27::cli {

int ExportCommand(const std::vector<std::string>& args);
int CheckCommand(const std::vector<std::string>& args);

// Invoice numbers as `--invoices` takes them: "7", "6-10", "6-10,14".
using InvoiceRanges = std::vector<std::pair<std::int64_t, std::int64_t>>;
bool ParseInvoiceRanges(std::string_view text, InvoiceRanges* out);
// The numbers as ranges of consecutive ones: "6-10,14".
std::string RangesText(std::vector<std::int64_t> numbers);

// Before a run. What is left of the request and the queue once periods
// invoiced already (under company `cia`) are left out, each named on `out`.
enum class Billable {
  kRun,        // hand the request and the queue over
  kNothing,    // every period of the queue is invoiced already
  kInvoiced,   // the individual request's period is invoiced already
  kCannotRead  // the registered invoices cannot be read (message shown)
};
Billable LeaveOutInvoiced(Database& db, const std::string& request, bool global,
                          const std::string& cia, AgreementQueue* queue, std::FILE* out);

// After a run: the periods the host left out because another run took them.
void PrintLeftOutMeanwhile(const std::vector<LocalHost::LeftOutPeriod>& left_out, std::FILE* out);

// The export file a run would write (KVD27:Archivo), "" when none.
std::string ConfiguredExportFile(Database& db);
// Tells on `out` which invoices of the last run on export file `file` are
// registered but missing from it, and the command that writes them
// (`db_shown`: the database as a message may show it). The number missing;
// -1 when that cannot be told (message shown). With `quick`, a file of
// exactly the size the run's kept records make is taken as complete without
// reading them: a run's start, where the last run may have been a month's.
int ReportMissingExport(Database& db, const std::string& db_shown, const std::string& file,
                        std::FILE* out, bool quick = false);

}  // namespace kvd27::cli

#endif  // KVD27_CLI_LEDGER_H_
