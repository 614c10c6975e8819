// The web preview of a real `kvd27 run`, on both backends, reached the way a
// local user can reach it: the browser opener it starts (a fake xdg-open
// that records what it was given), its address on standard error, and
// plain sockets. The run's own process is the one measured.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/host/test_database.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/text.h"

namespace kvd27::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Resident memory of `pid` in KiB, from /proc.
long RssKib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// The process's command line as the process list shows it.
std::vector<std::string> CommandLine(pid_t pid) {
  std::string raw = Slurp("/proc/" + std::to_string(pid) + "/cmdline");
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < raw.size()) {
    std::size_t end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    args.push_back(raw.substr(start, end - start));
    start = end + 1;
  }
  while (!args.empty() && args.back().empty()) args.pop_back();
  return args;
}

int Connect(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

struct Answer {
  std::string text;        // what the server sent back
  unsigned long sent = 0;  // body bytes it took before answering or closing
};

// Sends `head` and then up to `body_bytes` of body, reading the answer as
// soon as there is one; the body is made as it goes, never held whole.
Answer Request(int port, const std::string& head, unsigned long body_bytes = 0) {
  Answer a;
  int fd = Connect(port);
  if (fd < 0) return a;
  if (send(fd, head.data(), head.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(head.size())) {
    close(fd);
    return a;
  }
  static const std::string chunk(64 * 1024, 'x');
  auto deadline = steady_clock::now() + seconds(60);
  while (steady_clock::now() < deadline) {
    short want = POLLIN;
    if (a.sent < body_bytes) want |= POLLOUT;
    pollfd p = {fd, want, 0};
    if (poll(&p, 1, 1000) < 0) break;
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
      char buf[4096];
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      a.text.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (p.revents & POLLOUT) {
      std::size_t size = std::min<unsigned long>(chunk.size(), body_bytes - a.sent);
      ssize_t n = send(fd, chunk.data(), size, MSG_NOSIGNAL);
      if (n <= 0) break;
      a.sent += static_cast<unsigned long>(n);
    }
  }
  close(fd);
  return a;
}

std::string StatusLine(const Answer& a) { return a.text.substr(0, a.text.find("\r\n")); }

std::string HeaderOf(const Answer& a, const std::string& name) {
  std::smatch m;
  std::regex re("\r\n" + name + ": ([^\r]*)\r\n", std::regex::icase);
  return std::regex_search(a.text, m, re) ? m[1].str() : "";
}

class PreviewRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // The run's lines in English.
    setenv("LC_ALL", "C.UTF-8", 1);
    std::string error;
    ASSERT_TRUE(database_.Create(dir_.path(), &error)) << error;
    target_ = database_.target();
    pid_t init = StartProcess({KVD27_BINARY, "init", "--db", target_, "--demo"}, dir_.path(),
                              dir_.path() + "/init.out", dir_.path() + "/init.err");
    ASSERT_EQ(WaitForProcess(init), 0) << Slurp(dir_.path() + "/init.err");
    // A desktop whose opener writes down its arguments and the mode and
    // text of the file it was given.
    const std::string bin = dir_.path() + "/bin";
    std::filesystem::create_directory(bin);
    {
      std::ofstream opener(bin + "/xdg-open");
      opener << "#!/bin/sh\n"
                "log=\"$KVD27_OPENER_LOG\"\n"
                "for a in \"$0\" \"$@\"; do printf '%s\\n' \"$a\"; done >\"$log.args\"\n"
                "stat -c %a \"$1\" >\"$log.mode\"\n"
                "cat \"$1\" >\"$log.file\"\n"
                "mv \"$log.args\" \"$log\"\n";
    }
    std::filesystem::permissions(bin + "/xdg-open", std::filesystem::perms::owner_all);
    const char* path = std::getenv("PATH");
    setenv("PATH", (bin + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
    setenv("DISPLAY", ":kvd27-test", 1);
    setenv("KVD27_OPENER_LOG", (dir_.path() + "/opener").c_str(), 1);
  }

  void TearDown() override {
    if (run_ > 0 && WaitForExit(seconds(0)) == -2) {
      kill(run_, SIGKILL);
      WaitForProcess(run_);
    }
  }

  // The exit status of the run once it has ended within `limit`, else -2.
  int WaitForExit(steady_clock::duration limit) {
    auto deadline = steady_clock::now() + limit;
    do {
      int status = 0;
      pid_t done = waitpid(run_, &status, WNOHANG);
      if (done == run_) {
        run_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
      }
      std::this_thread::sleep_for(milliseconds(20));
    } while (steady_clock::now() < deadline);
    return -2;
  }

  // Waits for `path` to match `re`; its text, or "" after a minute.
  std::string WaitFor(const std::string& path, const std::regex& re, std::smatch* m) {
    static std::string text;
    auto deadline = steady_clock::now() + seconds(60);
    while (steady_clock::now() < deadline) {
      text = Slurp(path);
      if (std::regex_search(text, *m, re)) return text;
      std::this_thread::sleep_for(milliseconds(20));
    }
    return "";
  }

  TempDir dir_;
  TestDatabase database_;
  std::string target_;
  pid_t run_ = -1;
};

TEST_F(PreviewRun, TheTokenNeverReachesACommandLineAndServesOneBrowserOnly) {
  // On a server, a password in the target (the test server's superuser
  // needs none, so any will do) must not stay on the command line either.
  const std::string secret = "Pw-in-the-argv-7Q";
  std::string target = target_;
  if (OnPostgres()) target.insert(target.find('@'), ":" + secret);
  run_ = StartProcess({KVD27_BINARY, "run", "--db", target, "--date", "2026-11-30", "--user",
                       "demo", "--company", "01", "--group", "ADM", "--destination", "Pantalla",
                       "--preview", "web", "--port", "0", "GLOBAL"},
                      dir_.path(), dir_.path() + "/out.txt", dir_.path() + "/err.txt");
  ASSERT_GT(run_, 0);
  std::smatch m;
  const std::string err =
      WaitFor(dir_.path() + "/err.txt",
              std::regex("preview at http://127\\.0\\.0\\.1:(\\d+)(/([0-9a-f]{32})/)\n"), &m);
  ASSERT_FALSE(err.empty()) << Slurp(dir_.path() + "/err.txt");
  // --port 0: the address carries the port the system gave.
  const int port = std::stoi(m[1].str());
  const std::string base = m[2].str(), token = m[3].str();
  EXPECT_GT(port, 0);
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";

  // The opener got a file of this user's alone that leads to the address.
  std::smatch any;
  const std::string args = WaitFor(dir_.path() + "/opener", std::regex("xdg-open\n"), &any);
  ASSERT_FALSE(args.empty());
  EXPECT_FALSE(Contains(args, token)) << args;
  std::vector<std::string> lines;
  for (std::istringstream in(args); std::getline(in, lines.emplace_back());) {
  }
  ASSERT_GE(lines.size(), 2u) << args;
  EXPECT_TRUE(std::filesystem::is_regular_file(lines[1])) << lines[1];
  EXPECT_EQ(Slurp(dir_.path() + "/opener.mode"), "600\n");
  EXPECT_TRUE(Contains(Slurp(dir_.path() + "/opener.file"),
                       "url=http://127.0.0.1:" + std::to_string(port) + base + "\""));
  for (const std::string& arg : CommandLine(run_)) {
    EXPECT_FALSE(Contains(arg, token)) << arg;
    EXPECT_FALSE(Contains(arg, secret)) << arg;
  }
  if (OnPostgres()) {
    std::string shown = target;
    shown.replace(shown.find(secret), secret.size(), "****");
    EXPECT_EQ(CommandLine(run_).at(3), shown);
  }

  // 300 MB offered without the session, to any path: refused from the
  // head, and the run's memory barely moves.
  const long before = RssKib(run_);
  ASSERT_GT(before, 0);
  for (const std::string& path : {std::string("/"), base + "decision"}) {
    SCOPED_TRACE(path);
    Answer a = Request(port, "POST " + path + " HTTP/1.1\r\n" + host +
                                 "Content-Length: 314572800\r\n\r\n",
                       314572800UL);
    EXPECT_EQ(StatusLine(a), "HTTP/1.1 403 Forbidden");
    EXPECT_LT(a.sent, 314572800UL);
  }
  const long after = RssKib(run_);
  std::printf("resident memory of the run: %ld KiB before, %ld KiB after 2 x 300 MB offered\n",
              before, after);
  EXPECT_LT(after - before, 16 * 1024) << before << " KiB before, " << after << " KiB after";

  // The first visit trades the token for the cookie ...
  Answer visit = Request(port, "GET " + base + " HTTP/1.1\r\n" + host + "\r\n");
  ASSERT_EQ(StatusLine(visit), "HTTP/1.1 200 OK") << visit.text;
  const std::string set_cookie = HeaderOf(visit, "Set-Cookie");
  const std::string cookie = set_cookie.substr(0, set_cookie.find(';'));
  ASSERT_FALSE(cookie.empty()) << visit.text;
  // ... so that a second browser with the address alone gets nothing.
  for (const std::string& path : {base, base + "page/1.png"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(StatusLine(Request(port, "GET " + path + " HTTP/1.1\r\n" + host + "\r\n")),
              "HTTP/1.1 403 Forbidden");
  }
  const std::string with_cookie = host + "Cookie: " + cookie + "\r\nConnection: close\r\n";
  Answer png = Request(port, "GET " + base + "page/1.png HTTP/1.1\r\n" + with_cookie + "\r\n");
  EXPECT_EQ(StatusLine(png), "HTTP/1.1 200 OK");
  EXPECT_TRUE(Contains(png.text, "\r\n\r\n\x89PNG"));
  Answer decided = Request(port, "POST " + base + "decision HTTP/1.1\r\n" + with_cookie +
                                     "Content-Length: 6\r\n\r\ncerrar");
  EXPECT_EQ(StatusLine(decided), "HTTP/1.1 200 OK");
  EXPECT_EQ(WaitForExit(seconds(60)), 0) << Slurp(dir_.path() + "/err.txt");
  EXPECT_TRUE(Contains(Slurp(dir_.path() + "/err.txt"), "kvd27: preview: Close"));
  EXPECT_TRUE(Contains(Slurp(dir_.path() + "/out.txt"), "invoices registered: 5"));
}

}  // namespace
}  // namespace kvd27::testing
