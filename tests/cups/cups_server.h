// A private CUPS scheduler for one test: cupsd with its own configuration,
// spool and logs in a temporary folder, listening on a free loopback port,
// with printers whose device is a file in that folder.
#ifndef KVD27_TESTS_CUPS_CUPS_SERVER_H_
#define KVD27_TESTS_CUPS_CUPS_SERVER_H_

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace kvd27::test {

// Runs a program (no shell) with its standard output captured, and its
// standard error too when `with_stderr`; otherwise that goes to the
// test's. The exit status, or -1.
int RunTool(const std::vector<std::string>& argv, std::string* out = nullptr,
            bool with_stderr = false);

// The path of an installed program, searching PATH and the system
// administration folders; "" when it is not installed.
std::string FindProgram(const std::string& name);

class CupsServer {
 public:
  // What is missing to start one ("" when cupsd and lpadmin are there).
  static std::string MissingPrograms();

  // Starts the scheduler and waits until it takes connections; throws
  // std::runtime_error (with its error log) when it does not come up.
  CupsServer();
  // TERM, a bounded wait, then KILL; the folder is removed.
  ~CupsServer();
  CupsServer(const CupsServer&) = delete;
  CupsServer& operator=(const CupsServer&) = delete;

  // "127.0.0.1:PORT"
  std::string address() const;
  // Adds an enabled printer `name` that writes each job to JobFile(name)
  // unchanged (a PDF queue with gziptoany as its only filter).
  void AddFilePrinter(const std::string& name);
  // Makes `name` the server's default printer.
  void SetDefault(const std::string& name);
  std::filesystem::path JobFile(const std::string& name) const;
  // One line per finished job: "JOB-ID COPIES JOB-NAME".
  std::filesystem::path PageLog() const;
  std::string ErrorLog() const;

 private:
  void Stop();

  std::filesystem::path base_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace kvd27::test

#endif  // KVD27_TESTS_CUPS_CUPS_SERVER_H_
