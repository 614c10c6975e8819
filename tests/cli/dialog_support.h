// Scripted exchanges with a program on a pseudo-terminal, and what the
// tests need around the device dialog: the globals printed by the dialog
// driver, and a loopback port where no CUPS server answers.
#ifndef KVD27_TESTS_CLI_DIALOG_SUPPORT_H_
#define KVD27_TESTS_CLI_DIALOG_SUPPORT_H_

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/cli/pty.h"

namespace kvd27::test {

// One exchange at the terminal: wait for `expect`, then type `answer` and
// Enter, or Ctrl-D, or nothing.
struct Step {
  std::string expect;
  std::optional<std::string> answer;
  bool end_of_input = false;
};
inline Step Type(std::string expect, std::string answer) { return {std::move(expect), answer}; }
inline Step See(std::string expect) { return {std::move(expect), std::nullopt}; }
inline Step CtrlD(std::string expect) { return {std::move(expect), std::nullopt, true}; }

// Plays `steps`; a prompt that never shows fails the test (gtest fatal
// failure) with what the terminal showed.
void Play(PtyProcess& p, const std::vector<Step>& steps);

// The "NAME=value" lines the dialog driver prints after "--- globals".
std::map<std::string, std::string> ParseGlobals(const std::string& transcript);

// A loopback port where nothing listens: bound, so that no one else takes
// it while the object lives, but never listening, so connects are refused.
class ClosedPort {
 public:
  ClosedPort();
  ~ClosedPort();
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;
  std::string server() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace kvd27::test

#endif  // KVD27_TESTS_CLI_DIALOG_SUPPORT_H_
