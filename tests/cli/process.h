// Runs the built kvd27 command as a child process, with standard input
// from /dev/null (so that it never waits for a person) and its outputs
// captured.
#ifndef KVD27_TESTS_CLI_PROCESS_H_
#define KVD27_TESTS_CLI_PROCESS_H_

#include <filesystem>
#include <string>
#include <vector>

#include "tests/cli/files.h"

namespace kvd27::test {

struct ProcessResult {
  int status = -1;  // exit status; -1 when the process did not exit normally
  std::string out;
  std::string err;
};

// `args` follow the program name; the child runs in `cwd`.
ProcessResult RunKvd27(const std::vector<std::string>& args, const std::filesystem::path& cwd);

}  // namespace kvd27::test

#endif  // KVD27_TESTS_CLI_PROCESS_H_
