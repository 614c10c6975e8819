// Child processes for the tests that drive the built programs: started
// with standard input from /dev/null (so that they never wait for a
// person) and their outputs in files.
#ifndef KVD27_TESTS_SUPPORT_PROCESS_H_
#define KVD27_TESTS_SUPPORT_PROCESS_H_

#include <sys/types.h>

#include <string>
#include <vector>

namespace kvd27::testing {

// Starts argv[0] with `argv` in folder `cwd`, standard output and error
// going to the files named. -1 when no process could be started.
pid_t StartProcess(std::vector<std::string> argv, const std::string& cwd,
                   const std::string& out_path, const std::string& err_path);

// Waits for `pid` to end: its exit status, or minus the number of the
// signal that ended it, or -1000 when it could not be waited for.
int WaitForProcess(pid_t pid);

}  // namespace kvd27::testing

#endif  // KVD27_TESTS_SUPPORT_PROCESS_H_
