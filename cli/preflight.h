// The checks a run passes before the module is called, and so before its
// first number is drawn: every output target the command line names must
// be usable. They read and change nothing in the database.
#ifndef KVD27_CLI_PREFLIGHT_H_
#define KVD27_CLI_PREFLIGHT_H_

#include <string>

#include "cli/options.h"

namespace kvd27 {
class Database;
}

namespace kvd27::cli {

struct PreflightResult {
  int exit_status = kExitCompleted;  // kExitFailure or kExitUsage when a target is refused
  std::string message;               // names the target and why
  bool ok() const { return exit_status == kExitCompleted; }
};

// The export file of the setting KVD27:Archivo (its folder writable, the
// file not in use by another run; not for a draft), the page-copy folder (MetaFile), the
// PDF's folder (Disco), the page images' folder (--png) and, when printing
// is asked, the printer on the print server.
PreflightResult CheckOutputTargets(const RunOptions& options, Database& db);

}  // namespace kvd27::cli

#endif  // KVD27_CLI_PREFLIGHT_H_
