// The subcommands of kvd27. Each takes the arguments after its name and
// returns the process exit status.
#ifndef KVD27_CLI_COMMANDS_H_
#define KVD27_CLI_COMMANDS_H_

#include <cstdio>
#include <string>
#include <vector>

#include "platform/cli/cli_platform.h"
#include "run/kvd27.h"

namespace kvd27::cli {

int InitCommand(const std::vector<std::string>& args);
int SettingsCommand(const std::vector<std::string>& args);
int RunCommand(const std::vector<std::string>& args);
// cli/reprint.cc
int ReprintCommand(const std::vector<std::string>& args);
// cli/lists.cc
int InvoicesCommand(const std::vector<std::string>& args);
int PendingCommand(const std::vector<std::string>& args);
int TraceCommand(const std::vector<std::string>& args);

}  // namespace kvd27::cli

#endif  // KVD27_CLI_COMMANDS_H_
