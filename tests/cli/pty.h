// A program run on a pseudo-terminal of its own, as a person at a terminal
// runs it: its standard input, output and error are the terminal, and the
// test types at the other end.
#ifndef KVD27_TESTS_CLI_PTY_H_
#define KVD27_TESTS_CLI_PTY_H_

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kvd27::test {

class PtyProcess {
 public:
  // `argv[0]` is the program's path; `env` entries are set on top of this
  // process's environment.
  PtyProcess(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
             const std::vector<std::pair<std::string, std::string>>& env = {});
  ~PtyProcess();
  PtyProcess(const PtyProcess&) = delete;
  PtyProcess& operator=(const PtyProcess&) = delete;

  // Reads the terminal until `text` shows after what earlier calls
  // consumed. False when the program closes the terminal first, or when
  // nothing comes for a long while (a dialog waiting for an answer the test
  // did not give).
  bool Expect(std::string_view text);
  // Types `line` and Enter.
  void SendLine(std::string_view line);
  // Types the end-of-input key (Ctrl-D) at the start of a line.
  void SendEndOfInput();
  // Types the interrupt key (Ctrl-C): the terminal sends SIGINT to the program.
  void SendInterrupt();
  // Sends `signal` to the program, as another process would.
  void Kill(int signal);
  // Waits until the program sits in a read of its terminal, so that what
  // comes next reaches a program waiting for it (a prompt is shown just
  // before its read begins). False when it ends or does not get there.
  bool WaitUntilReading();
  // Reads whatever is left and waits for the program: its exit status, or
  // -1 when it did not exit normally.
  int Wait();

  // Everything the terminal showed so far, with "\r\n" as "\n".
  std::string transcript() const;
  // What came after the last Expect match (all of it after Wait).
  std::string rest() const;

 private:
  // One read with a safety limit; false at the end of the terminal.
  bool ReadSome();
  void Send(std::string_view bytes);

  pid_t pid_ = -1;
  int master_ = -1;
  std::string out_;
  std::size_t consumed_ = 0;
  bool closed_ = false;
};

}  // namespace kvd27::test

#endif  // KVD27_TESTS_CLI_PTY_H_
