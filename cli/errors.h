// How the command's subcommands report: "kvd27 COMMAND: text" on standard
// error, and for a bad command line the pointer to --help.
#ifndef KVD27_CLI_ERRORS_H_
#define KVD27_CLI_ERRORS_H_

#include <cstdio>
#include <string>

#include "base/messages.h"
#include "cli/options.h"

namespace kvd27::cli {

inline void Error(const char* command, const std::string& text) {
  std::fprintf(stderr, "kvd27 %s: %s\n", command, text.c_str());
}

// The exit status of a bad command line, after saying what was wrong.
inline int UsageError(const char* command, const std::string& text) {
  Error(command, text);
  std::fprintf(stderr, Tr("Try 'kvd27 %s --help'.\n"), command);
  return kExitUsage;
}

}  // namespace kvd27::cli

#endif  // KVD27_CLI_ERRORS_H_
