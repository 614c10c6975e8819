/*
 * Forks and runs a program with its standard streams redirected, and turns the way it ended into
 * one number.
 */
#include "tests/support/process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace kvd27::testing {

pid_t StartProcess(std::vector<std::string> argv_text, const std::string& cwd,
                   const std::string& out_path, const std::string& err_path) {
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int in = open("/dev/null", O_RDONLY);
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The output files are opened before chdir, so relative paths resolve in the parent's folder,
    // while a relative argv[0] resolves in cwd.
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 ||
        chdir(cwd.c_str()) != 0) {
      _exit(127);
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid < 0 ? -1 : pid;
}

int WaitForProcess(pid_t pid) {
  // waitpid would take 0 or a negative pid as a group or any child.
  if (pid <= 0) return -1000;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1000;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return -1000;
}

}  // namespace kvd27::testing
