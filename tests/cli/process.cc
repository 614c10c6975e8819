/*
 * Sends the command's outputs to files, waits for it to end, and only then reads them back into
 * the result.
 */
#include "tests/cli/process.h"

#include <stdexcept>

#include "tests/support/process.h"

namespace kvd27::test {

ProcessResult RunKvd27(const std::vector<std::string>& args, const std::filesystem::path& cwd) {
  // Lives until the return, so both files outlast the reads below.
  TempDir capture;
  const std::string out_path = (capture / "stdout").string();
  const std::string err_path = (capture / "stderr").string();

  std::vector<std::string> argv = {KVD27_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  const pid_t pid = testing::StartProcess(argv, cwd.string(), out_path, err_path);
  if (pid < 0) throw std::runtime_error("fork failed");
  const int status = testing::WaitForProcess(pid);
  ProcessResult r;
  // Folds any negative wait result into -1.
  r.status = status >= 0 ? status : -1;
  r.out = ReadFile(out_path);
  r.err = ReadFile(err_path);
  return r;
}

}  // namespace kvd27::test
