/*
 * Drives a child on a pseudo-terminal from the master side. Reads append raw output to one buffer,
 * and a mark counted in raw bytes records where the next search starts; searches and transcripts
 * work on copies without the carriage returns that precede newlines. Output is read only while a
 * caller expects text or waits for the exit. Once Wait has reaped the child, the pid is cleared so
 * that neither Kill nor the destructor signals it.
 */
#include "tests/cli/pty.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <stdexcept>

namespace kvd27::test {

namespace {

// Long enough for any step of a run on a loaded machine; it only ends a
// test that would otherwise hang.
constexpr int kQuietLimitMs = 30000;

// Turns "a\r\nb\rc" into "a\nb\rc": a carriage return with no newline after it stays, so tests can
// still see a line being redrawn.
std::string WithoutCarriageReturns(std::string_view s) {
  std::string r;
  r.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
    r.push_back(s[i]);
  }
  return r;
}

}  // namespace

PtyProcess::PtyProcess(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                       const std::vector<std::pair<std::string, std::string>>& env) {
  std::vector<std::string> args = argv;
  std::vector<char*> cargs;
  // The pointers lead into args, which must not be resized after this; both are built before the
  // fork, so the child only has to use them.
  for (std::string& a : args) cargs.push_back(a.data());
  cargs.push_back(nullptr);

  pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
  if (pid_ < 0) throw std::runtime_error("forkpty failed");
  if (pid_ == 0) {
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    if (chdir(cwd.c_str()) != 0) _exit(127);
    execv(cargs[0], cargs.data());
    _exit(127);
  }
}

PtyProcess::~PtyProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  if (master_ >= 0) close(master_);
}

bool PtyProcess::ReadSome() {
  if (closed_) return false;
  pollfd p{master_, POLLIN, 0};
  int r;
  while ((r = poll(&p, 1, kQuietLimitMs)) < 0 && errno == EINTR) {
  }
  // A timeout leaves closed_ false, which is how Wait tells a stuck program from one that has
  // gone.
  if (r <= 0) return false;
  char buf[4096];
  ssize_t n;
  while ((n = read(master_, buf, sizeof buf)) < 0 && errno == EINTR) {
  }
  // Linux reports the slave's last close as EIO.
  if (n <= 0) {
    closed_ = true;
    return false;
  }
  out_.append(buf, static_cast<std::size_t>(n));
  return true;
}

bool PtyProcess::Expect(std::string_view text) {
  for (;;) {
    std::string seen = WithoutCarriageReturns(std::string_view(out_).substr(consumed_));
    if (std::size_t at = seen.find(text); at != std::string::npos) {
      // Map the match back to the raw bytes: count the raw characters
      // until as many visible ones as the match ends at.
      std::size_t want = at + text.size(), raw = consumed_;
      // With raw output "a\r\nb" and text "\nb", want is 3: the loop passes the "\r" without
      // counting it and stops at raw offset 4.
      for (std::size_t visible = 0; visible < want; ++raw) {
        if (!(out_[raw] == '\r' && raw + 1 < out_.size() && out_[raw + 1] == '\n')) ++visible;
      }
      consumed_ = raw;
      return true;
    }
    if (!ReadSome()) return false;
  }
}

void PtyProcess::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(master_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("cannot write to the terminal");
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void PtyProcess::SendLine(std::string_view line) {
  Send(line);
  Send("\n");
}

void PtyProcess::SendEndOfInput() {
  // The key comes from the terminal's current settings, so a changed binding is still followed.
  termios t{};
  tcgetattr(master_, &t);
  Send(std::string(1, static_cast<char>(t.c_cc[VEOF])));
}

void PtyProcess::SendInterrupt() {
  termios t{};
  tcgetattr(master_, &t);
  Send(std::string(1, static_cast<char>(t.c_cc[VINTR])));
}

bool PtyProcess::WaitUntilReading() {
  const std::string path = "/proc/" + std::to_string(pid_) + "/syscall";
  // On Linux this file starts with the number of the system call the process is blocked in,
  // followed by its arguments in hex.
  const std::string reading = std::to_string(SYS_read) + " 0x0 ";  // read(0, ...)
  for (int i = 0; i < kQuietLimitMs; ++i) {
    std::ifstream in(path);
    std::string line;
    if (!std::getline(in, line)) return false;
    if (line.rfind(reading, 0) == 0) return true;
    usleep(1000);
  }
  return false;
}

void PtyProcess::Kill(int signal) {
  if (pid_ > 0) kill(pid_, signal);
}

int PtyProcess::Wait() {
  while (ReadSome()) {
  }
  // Still holding the terminal after a long silence: stuck at a prompt.
  if (!closed_) kill(pid_, SIGKILL);
  int wstatus = 0;
  pid_t r;
  while ((r = waitpid(pid_, &wstatus, 0)) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  return r > 0 && WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
}

std::string PtyProcess::transcript() const { return WithoutCarriageReturns(out_); }

std::string PtyProcess::rest() const {
  return WithoutCarriageReturns(std::string_view(out_).substr(consumed_));
}

}  // namespace kvd27::test
