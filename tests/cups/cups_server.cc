/*
 * Runs a private CUPS scheduler on a loopback port, with its configuration, spool and logs in a
 * temporary directory, and gives tests queues that print into files. The constructor writes the
 * configuration, starts cupsd and polls the port until it accepts; only then can lpadmin add
 * queues or set the default through the server's address. RunTool and FindProgram do the running
 * and finding of programs throughout. Stop ends the scheduler first and deletes the directory
 * after, and it serves both the destructor and a constructor that fails once the scheduler's start
 * has been tried.
 */
#include "tests/cups/cups_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

// POSIX leaves the declaration of this variable to the program; it passes the test's environment
// on to the spawned programs.
extern char** environ;

namespace kvd27::test {

namespace {

// Limits that only keep a broken scheduler from hanging the test run.
constexpr auto kStartLimit = std::chrono::seconds(20);
// After this long a scheduler that ignores SIGTERM is killed.
constexpr auto kStopLimit = std::chrono::seconds(10);

// A file that cannot be opened gives an empty string, so the error log can be asked for before
// cupsd has written one.
std::string Slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void Write(const std::filesystem::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + p.string());
}

// Binding with port 0 lets the kernel pick a free port, and getsockname tells which one. The
// socket is closed again so that cupsd can bind the same port.
int FreeLoopbackPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    if (fd >= 0) close(fd);
    throw std::runtime_error("no free loopback port");
  }
  close(fd);
  return ntohs(a.sin_port);
}

// A completed connection is the sign that the scheduler is listening; nothing is sent over it.
bool Accepts(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  if (fd >= 0) close(fd);
  return ok;
}

// Where libcups' build says the filters and data live.
std::string CupsConfig(const char* what, const char* fallback) {
  std::string out;
  // When cups-config is not installed, FindProgram gives an empty path, RunTool answers -1 for it,
  // and the fallback is used.
  if (RunTool({FindProgram("cups-config"), what}, &out) != 0) return fallback;
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out.empty() ? fallback : out;
}

// The smallest PPD that makes a PDF queue: the document goes to the device
// as sent (gziptoany only unpacks compressed input).
const char kPpd[] = R"PPD(*PPD-Adobe: "4.3"
*FormatVersion: "4.3"
*FileVersion: "1.0"
*LanguageVersion: English
*LanguageEncoding: ISOLatin1
*PCFileName: "KVD27.PPD"
*Manufacturer: "kvd27"
*Product: "(kvd27 test file printer)"
*ModelName: "kvd27 test file printer"
*ShortNickName: "kvd27 test file printer"
*NickName: "kvd27 test file printer"
*PSVersion: "(3010.000) 0"
*LanguageLevel: "3"
*ColorDevice: False
*DefaultColorSpace: Gray
*FileSystem: False
*Throughput: "1"
*TTRasterizer: Type42
*cupsFilter: "application/pdf 0 gziptoany"
*DefaultPageSize: Letter
*PageSize Letter/Letter: "<</PageSize[612 792]>>setpagedevice"
*DefaultPageRegion: Letter
*PageRegion Letter/Letter: "<</PageSize[612 792]>>setpagedevice"
*DefaultImageableArea: Letter
*ImageableArea Letter/Letter: "0 0 612 792"
*DefaultPaperDimension: Letter
*PaperDimension Letter/Letter: "612 792"
)PPD";

}  // namespace

// Returns the exit status, or -1 when the program is missing, cannot be started or is ended by a
// signal. The output is handed over once the program has been started and waited for, whatever its
// status, so a caller can quote it in an error message.
int RunTool(const std::vector<std::string>& argv, std::string* out, bool with_stderr) {
  if (argv.empty() || argv[0].empty()) return -1;
  std::vector<std::string> args = argv;
  std::vector<char*> cargs;
  for (std::string& a : args) cargs.push_back(a.data());
  cargs.push_back(nullptr);
  int pipefd[2];
  if (pipe(pipefd) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The tool reads from /dev/null, so one that asks a question gets the end of input instead of
  // hanging the test.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The actions run in the order they are added: the pipe has to be copied onto the output
  // descriptors before its own two are closed.
  posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
  if (with_stderr) posix_spawn_file_actions_adddup2(&actions, pipefd[1], 2);
  posix_spawn_file_actions_addclose(&actions, pipefd[0]);
  posix_spawn_file_actions_addclose(&actions, pipefd[1]);
  pid_t pid;
  int rc = posix_spawn(&pid, cargs[0], &actions, nullptr, cargs.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // Without this the parent would hold a write end itself and the loop below would not reach the
  // end of the output.
  close(pipefd[1]);
  std::string text;
  char buf[4096];
  ssize_t n;
  // Reading to the end comes before waitpid, since a tool with more output than the pipe holds
  // would block and not exit. An interrupted read is tried again.
  while ((n = read(pipefd[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
    if (n > 0) text.append(buf, static_cast<std::size_t>(n));
  }
  close(pipefd[0]);
  if (rc != 0) return -1;
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  if (out) *out = text;
  return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
}

std::string FindProgram(const std::string& name) {
  std::string dirs = getenv("PATH") ? getenv("PATH") : "";
  // The system directories come after PATH, so a program found in PATH wins; cupsd and lpadmin
  // often live in an sbin directory that an ordinary user's PATH leaves out.
  dirs += ":/usr/sbin:/sbin:/usr/bin";
  std::stringstream s(dirs);
  std::string dir;
  while (std::getline(s, dir, ':')) {
    // By convention an empty PATH entry means the current directory; it is skipped here.
    if (dir.empty()) continue;
    std::filesystem::path p = std::filesystem::path(dir) / name;
    if (access(p.c_str(), X_OK) == 0) return p.string();
  }
  return "";
}

std::string CupsServer::MissingPrograms() {
  std::string missing;
  // With both absent the result is "cupsd, lpadmin"; an empty result means that the server can be
  // tried.
  for (const char* name : {"cupsd", "lpadmin"}) {
    if (FindProgram(name).empty()) missing += std::string(missing.empty() ? "" : ", ") + name;
  }
  return missing;
}

CupsServer::CupsServer() {
  std::string tmpl = (std::filesystem::path(::testing::TempDir()) / "kvd27cups.XXXXXX").string();
  // mkdtemp replaces the X's in place, so tmpl holds the real name afterwards. It creates the
  // directory for its owner alone, which is why the mode is widened below.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  base_ = tmpl;
  // Filters run as the scheduler's unprivileged user and must reach the
  // spool below.
  chmod(base_.c_str(), 0755);
  for (const char* d : {"etc/ppd", "etc/ssl", "spool/tmp", "cache", "state/certs", "log", "out"}) {
    std::filesystem::create_directories(base_ / d);
  }
  // The port has to be known before cupsd.conf is written, because its Listen line names it.
  port_ = FreeLoopbackPort();
  const std::string b = base_.string();
  Write(base_ / "etc/cups-files.conf",
        "ServerRoot " + b + "/etc\n" + "RequestRoot " + b + "/spool\n" + "TempDir " + b +
            "/spool/tmp\n" + "CacheDir " + b + "/cache\n" + "StateDir " + b + "/state\n" +
            "ServerBin " + CupsConfig("--serverbin", "/usr/lib/cups") + "\n" + "DataDir " +
            CupsConfig("--datadir", "/usr/share/cups") + "\n" + "ErrorLog " + b +
            "/log/error_log\n" + "AccessLog " + b + "/log/access_log\n" + "PageLog " + b +
            "/log/page_log\n" +
            // Else the scheduler rewrites the system's printcap.
            "Printcap " + b + "/printcap\n" + "FileDevice Yes\n" + "SystemGroup root\n");
  // No login is asked for, so lpadmin can add queues without a password. Each page log line holds
  // the job number, the copies and the job name, in that order.
  Write(base_ / "etc/cupsd.conf", "Listen 127.0.0.1:" + std::to_string(port_) + "\n" + "Listen " +
                                      b + "/cups.sock\n" +
                                      "Browsing No\n"
                                      "WebInterface No\n"
                                      "DefaultAuthType None\n"
                                      "LogLevel info\n"
                                      "PageLogFormat %j %{copies} %{job-name}\n"
                                      "<Location />\n"
                                      "  Order allow,deny\n"
                                      "  Allow 127.0.0.1\n"
                                      "  Allow @LOCAL\n"
                                      "</Location>\n"
                                      "<Policy default>\n"
                                      "  <Limit All>\n"
                                      "    Order deny,allow\n"
                                      "  </Limit>\n"
                                      "</Policy>\n");
  Write(base_ / "kvd27.ppd", kPpd);

  // With -f cupsd stays in the foreground, so pid_ is the scheduler itself and can be polled,
  // signalled and waited for.
  std::vector<std::string> args = {FindProgram("cupsd"),  "-f", "-c",
                                   b + "/etc/cupsd.conf", "-s", b + "/etc/cups-files.conf"};
  std::vector<char*> cargs;
  for (std::string& a : args) cargs.push_back(a.data());
  cargs.push_back(nullptr);
  if (posix_spawn(&pid_, cargs[0], nullptr, nullptr, cargs.data(), environ) != 0) {
    // A constructor that throws does not get its destructor run, so it calls Stop itself; with
    // pid_ at -1 Stop just removes the directory.
    pid_ = -1;
    Stop();
    throw std::runtime_error("cannot start cupsd");
  }
  const auto end = std::chrono::steady_clock::now() + kStartLimit;
  while (!Accepts(port_)) {
    int wstatus;
    // This call has reaped the process, so pid_ is cleared before Stop could signal it.
    if (waitpid(pid_, &wstatus, WNOHANG) == pid_) {
      pid_ = -1;
      // The log lies in the directory that Stop deletes, so it is read first.
      std::string log = ErrorLog();
      Stop();
      throw std::runtime_error("cupsd ended at start:\n" + log);
    }
    if (std::chrono::steady_clock::now() > end) {
      std::string log = ErrorLog();
      Stop();
      throw std::runtime_error("cupsd does not take connections:\n" + log);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

CupsServer::~CupsServer() { Stop(); }

void CupsServer::Stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    const auto end = std::chrono::steady_clock::now() + kStopLimit;
    for (;;) {
      int wstatus;
      pid_t r = waitpid(pid_, &wstatus, WNOHANG);
      // An error other than an interruption means there is no child left to wait for.
      if (r == pid_ || (r < 0 && errno != EINTR)) break;
      if (std::chrono::steady_clock::now() > end) {
        kill(pid_, SIGKILL);
        while (waitpid(pid_, &wstatus, 0) < 0 && errno == EINTR) {
        }
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
  }
  std::error_code ec;
  // The overload with an error code reports a failed removal without throwing, which matters
  // because the destructor comes through here.
  std::filesystem::remove_all(base_, ec);
}

std::string CupsServer::address() const { return "127.0.0.1:" + std::to_string(port_); }

void CupsServer::AddFilePrinter(const std::string& name) {
  std::string out;
  // The -h option sends the request to this scheduler and not to the system's. After -p, -E
  // enables the queue and lets it accept jobs.
  int rc = RunTool({FindProgram("lpadmin"), "-h", address(), "-p", name, "-E", "-v",
                    "file://" + JobFile(name).string(), "-P", (base_ / "kvd27.ppd").string()},
                   &out, /*with_stderr=*/true);
  // Its warning that PPD drivers are deprecated is noise here.
  if (rc != 0) {
    throw std::runtime_error("lpadmin failed for " + name + ": " + out + "\n" + ErrorLog());
  }
}

void CupsServer::SetDefault(const std::string& name) {
  std::string out;
  if (RunTool({FindProgram("lpadmin"), "-h", address(), "-d", name}, &out, true) != 0) {
    throw std::runtime_error("lpadmin -d failed for " + name + ": " + out);
  }
}

std::filesystem::path CupsServer::JobFile(const std::string& name) const {
  // AddFilePrinter uses this same path as the queue's device, so a test finds the printed document
  // by the queue's name.
  return base_ / "out" / (name + ".pdf");
}

std::filesystem::path CupsServer::PageLog() const { return base_ / "log/page_log"; }

std::string CupsServer::ErrorLog() const { return Slurp(base_ / "log/error_log"); }

}  // namespace kvd27::test
