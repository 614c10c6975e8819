/*
 * Plays scripted exchanges against a program on a pseudo-terminal, turns the globals block of a
 * transcript into a map, and holds a loopback port that refuses connections. Parsing finds
 * something only once the transcript holds the marker line. The port stays reserved as long as its
 * object lives.
 */
#include "tests/cli/dialog_support.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace kvd27::test {

void Play(PtyProcess& p, const std::vector<Step>& steps) {
  for (const Step& s : steps) {
    // A fatal assertion returns from Play alone, so the steps left are skipped but the calling
    // test runs on.
    ASSERT_TRUE(p.Expect(s.expect)) << "never saw '" << s.expect << "' in:\n" << p.transcript();
    if (s.end_of_input) {
      p.SendEndOfInput();
    } else if (s.answer) {
      p.SendLine(*s.answer);
    }
  }
}

std::map<std::string, std::string> ParseGlobals(const std::string& transcript) {
  std::map<std::string, std::string> g;
  const std::string marker = "--- globals\n";
  std::size_t start = transcript.find(marker);
  if (start == std::string::npos) return g;
  start += marker.size();
  while (start < transcript.size()) {
    std::size_t nl = transcript.find('\n', start);
    if (nl == std::string::npos) nl = transcript.size();
    std::string line = transcript.substr(start, nl - start);
    if (std::size_t eq = line.find('='); eq != std::string::npos) {
      g[line.substr(0, eq)] = line.substr(eq + 1);
    }
    start = nl + 1;
  }
  return g;
}

ClosedPort::ClosedPort() {
  fd_ = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // sin_port is still 0 at the bind, so the kernel picks a free port and getsockname must read it
  // back.
  if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    throw std::runtime_error("cannot reserve a loopback port");
  }
  port_ = ntohs(a.sin_port);
}

ClosedPort::~ClosedPort() { close(fd_); }

}  // namespace kvd27::test
