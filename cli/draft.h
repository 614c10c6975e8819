// `kvd27 run --draft`: the whole run as a real one, on a host that writes
// nothing (LocalHost::Draft), its pages stamped "BORRADOR", its export
// records written to a private file that is removed at the end, so that the
// shared export file is neither written nor touched. The summary says what
// a run would register.
#ifndef KVD27_CLI_DRAFT_H_
#define KVD27_CLI_DRAFT_H_

#include <cstdio>
#include <string>

#include "cli/options.h"
#include "db/database.h"
#include "host/local/local_host.h"

namespace kvd27::cli {

inline constexpr char kDraftStamp[] = "BORRADOR";

struct RunReport;  // cli/summary.h

// The draft of one run: made before the platform (it stamps the pages),
// handed the host once there is one.
class Draft {
 public:
  // Reads the export file the run would write (KVD27:Archivo) and makes
  // the private folder its records go to instead.
  Draft(RunOptions& options, Database& db);
  ~Draft();  // removes the private folder
  Draft(const Draft&) = delete;
  Draft& operator=(const Draft&) = delete;

  // Makes `host` a draft's: it writes nothing, and the export goes to the
  // private file.
  void Prepare(LocalHost& host) const;
  // The export file a run would write, "" when none is configured.
  const std::string& export_file() const { return export_file_; }

 private:
  std::string export_file_;
  std::string folder_;   // private, "" when none was needed
  std::string records_;  // the private export file
};

// The summary's lines about what a run would register and export, in place
// of those about what was registered and exported.
void PrintDraftLines(const RunReport& report, std::FILE* out);

}  // namespace kvd27::cli

#endif  // KVD27_CLI_DRAFT_H_
