// The lines `kvd27 run` prints when the run is over: what it did and
// nothing it did not, each failed output with its count, and the exit
// status that follows from them.
#ifndef KVD27_CLI_SUMMARY_H_
#define KVD27_CLI_SUMMARY_H_

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cli/number_runs.h"
#include "cli/run_host.h"
#include "core/summary.h"
#include "platform/cli/cli_platform.h"

namespace kvd27::cli {

struct RunReport {
  RunSummary summary;                    // what the module produced
  int response = 0;                      // GlobalResponse
  CliOutputs outputs;                    // what the platform wrote
  NumberRuns registered;                 // the numbers, in order
  std::vector<std::string> without_movements;
  std::optional<NotPrinted> not_printed;  // unset: printed, or no print decision was reached
  int copies = 1;
  int page_copy_failures = 0;
  int page_list_failures = 0;
  bool queue_had_entries = false;  // a global run over a queue that was not empty
  bool draft = false;              // run --draft (cli/draft.h)
  std::string draft_export;        // the export file a run would write
  bool nothing_to_bill = false;    // every period asked for is invoiced already: no run
  std::string interrupted;         // the signal that stopped the run ("Ctrl-C"), "" none

  // Outputs that failed after the checks before the run.
  int Failures() const;
};

// "6–10", "6–8, 10, 12–13": runs of consecutive numbers.
std::string NumberRanges(const NumberRuns& numbers);
inline std::string NumberRanges(const std::vector<std::int64_t>& numbers) {
  return NumberRanges(NumberRuns(numbers));
}

void PrintRunSummary(const RunReport& report, std::FILE* out);
// The same as one JSON object on one line (--json), with the exit status
// that follows: what a script reads in place of the lines above.
void PrintRunJson(const RunReport& report, int exit_status, std::FILE* out);

// Where a run's other lines for standard output go: there, or to standard
// error under --json (standard output then holds the JSON object alone), or
// nowhere under --quiet.
class InfoStream {
 public:
  InfoStream(bool quiet, bool json);
  ~InfoStream();
  InfoStream(const InfoStream&) = delete;
  InfoStream& operator=(const InfoStream&) = delete;
  std::FILE* get() const { return out_; }

 private:
  std::FILE* out_;
  bool owned_ = false;
};

}  // namespace kvd27::cli

#endif  // KVD27_CLI_SUMMARY_H_
