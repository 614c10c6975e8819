// The run's files against other runs, a full disk and kills: two runs
// started together on one export file, an export file on a file system
// that fills up, and the page folders of runs killed with SIGKILL. With the
// real kvd27 command as child processes, on an SQLite database.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "cli/open_database.h"
#include "db/database.h"
#include "tests/host/test_database.h"
#include "tests/robust/workload.h"
#include "tests/support/temp_dir.h"

namespace kvd27::testing {
namespace {

namespace fs = std::filesystem;

std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

Registered RegisteredIn(const TestDatabase& database) {
  std::unique_ptr<Database> db;
  Status opened = OpenDatabase(database.target(), false, &db);
  EXPECT_TRUE(opened.ok()) << opened.message();
  return db ? ReadRegistered(*db) : Registered{};
}

// The records of the export files in `folder` (the file and the earlier
// ones kept beside it) by invoice number; a failure for each file that does
// not end at a whole record.
std::map<long, int> RecordsInFolder(const fs::path& folder) {
  std::map<long, int> per_invoice;
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("contabilidad", 0) != 0) continue;
    const std::string all = Slurp(e.path());
    EXPECT_EQ(all.size() % 148, 0u) << name << ": not whole records";
    for (std::size_t at = 0; at + 148 <= all.size(); at += 148) {
      EXPECT_EQ(all.substr(at + 146, 2), "\r\n") << name;
      ++per_invoice[std::stol(all.substr(at + 25, 9))];
    }
  }
  return per_invoice;
}

// A write lock on the SQLite file, held while the runs start: the run that
// takes the export file's lock first waits at its first number, so that the
// other surely starts while it runs.
class WriteGate {
 public:
  explicit WriteGate(const std::string& file) {
    EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  }
  void Open() {
    if (!db_) return;
    sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db_);
    db_ = nullptr;
  }
  ~WriteGate() { Open(); }

 private:
  sqlite3* db_ = nullptr;
};

TEST(ExportFileLock, OfTwoRunsStartedTogetherOneWritesAndTheOtherIsRefusedAtOnce) {
  constexpr int kPairs = 300;
  TempDir dir;
  const fs::path out = fs::path(dir.path()) / "ledger";
  fs::create_directory(out);
  TestDatabase database;
  ASSERT_NO_FATAL_FAILURE(
      MakeLoadedDatabase(database, dir.path(), 2 * kPairs, (out / "contabilidad.txt").string()));
  int completed = 0, refused = 0;
  for (int pair = 0; pair < kPairs; ++pair) {
    SCOPED_TRACE("pair " + std::to_string(pair));
    std::vector<std::string> cwds;
    for (int run = 0; run < 2; ++run) {
      cwds.push_back(dir.path() + "/run" + std::to_string(run));
      fs::create_directories(cwds.back());
      std::ofstream(cwds.back() + "/queue.txt") << QueueText(2 * pair + run + 1, 1);
    }
    WriteGate gate(database.target());
    std::vector<pid_t> pids;
    for (const std::string& cwd : cwds)
      pids.push_back(StartGlobalRun(database.target(), cwd, "queue.txt"));
    // The gate opens once one of them has ended (the refused one), or
    // after a while if neither does.
    int status[2] = {-1000, -1000};
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    for (bool ended = false; !ended && std::chrono::steady_clock::now() < until;) {
      for (int i = 0; i < 2; ++i) {
        int raw = 0;
        if (status[i] == -1000 && waitpid(pids[i], &raw, WNOHANG) == pids[i]) {
          status[i] = WIFEXITED(raw) ? WEXITSTATUS(raw) : -WTERMSIG(raw);
          ended = true;
        }
      }
      if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    gate.Open();
    for (int i = 0; i < 2; ++i) {
      if (status[i] == -1000) status[i] = WaitFor(pids[i]);
    }
    int done = 0;
    for (int i = 0; i < 2; ++i) {
      if (status[i] == 0) {
        ++done;
      } else {
        const std::string err = ErrorsOf(cwds[i]);
        EXPECT_NE(err.find("in use by another run (user "), std::string::npos)
            << "exit " << status[i] << ": " << err;
      }
    }
    EXPECT_EQ(done, 1) << "runs that completed";
    completed += done;
    refused += 2 - done;
    if (::testing::Test::HasFailure()) break;
  }
  // Every record of every registered invoice is in the file or in an
  // earlier one kept beside it, once.
  const Registered r = RegisteredIn(database);
  ExpectConsistent(r);
  EXPECT_EQ(r.numbers.size(), static_cast<std::size_t>(completed));
  const std::map<long, int> records = RecordsInFolder(out);
  std::set<long> in_files, registered(r.numbers.begin(), r.numbers.end());
  for (const auto& [number, n] : records) {
    in_files.insert(number);
    EXPECT_EQ(n, records.begin()->second) << "invoice " << number << " is incomplete";
  }
  EXPECT_EQ(in_files, registered);
  std::cout << kPairs << " pairs: " << completed << " completed, " << refused << " refused\n";
}

// A small file system of its own for the export file, mounted for the test:
// only root may, elsewhere the test is skipped.
class SmallFileSystem {
 public:
  SmallFileSystem(const fs::path& at, const char* size) : at_(at) {
    fs::create_directory(at);
    const std::string options = std::string("size=") + size + ",mode=0755";
    if (::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) == 0) {
      mounted_ = true;
    } else {
      why_ = std::strerror(errno);
    }
  }
  ~SmallFileSystem() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }

 private:
  fs::path at_;
  bool mounted_ = false;
  std::string why_;
};

TEST(ExportFileOnAFullDisk, EndsAtItsLastWholeRecordAndTheSummaryCountsWhatIsInIt) {
  TempDir dir;
  const fs::path full = fs::path(dir.path()) / "full";
  // 16 KiB: room for the lock file and some hundred records.
  SmallFileSystem disk(full, "16k");
  if (!disk.mounted()) {
    GTEST_SKIP() << "cannot mount a small tmpfs here (" << disk.why()
                 << "): the full-disk test needs root";
  }
  constexpr int kAgreements = 60;
  TestDatabase database;
  ASSERT_NO_FATAL_FAILURE(
      MakeLoadedDatabase(database, dir.path(), kAgreements, (full / "contabilidad.txt").string()));
  const std::string cwd = dir.path() + "/run";
  fs::create_directory(cwd);
  std::ofstream(cwd + "/queue.txt") << QueueText(1, kAgreements);
  const int status = WaitFor(StartGlobalRun(database.target(), cwd, "queue.txt"));
  const std::string out = Slurp(cwd + "/out.txt"), err = ErrorsOf(cwd);
  EXPECT_EQ(status, 3) << out << err;  // the run ended early
  EXPECT_NE(err.find("No space left on device"), std::string::npos) << err;

  const std::string file = Slurp(full / "contabilidad.txt");
  ASSERT_FALSE(file.empty()) << "the disk should hold some records";
  EXPECT_EQ(file.size() % 148, 0u) << "a record was cut short";
  std::smatch m;
  ASSERT_TRUE(std::regex_search(out, m, std::regex("export file: [^\n]* \\((\\d+) records\\)")))
      << out;
  EXPECT_EQ(std::stol(m[1]) * 148, static_cast<long>(file.size())) << out;
  // Whole invoices only, each registered; the rest are named by kvd27 check.
  const Registered r = RegisteredIn(database);
  ExpectConsistent(r);
  std::set<long> numbers;
  for (std::size_t at = 0; at + 148 <= file.size(); at += 148) {
    numbers.insert(std::stol(file.substr(at + 25, 9)));
  }
  ExpectCompleteExport((full / "contabilidad.txt").string(), r, numbers);
  EXPECT_LT(numbers.size(), r.numbers.size()) << "the disk should have filled up";
}

std::vector<fs::path> PageFolders(const fs::path& tmp) {
  std::vector<fs::path> found;
  for (const auto& e : fs::directory_iterator(tmp)) {
    if (e.path().filename().string().rfind("kvd27-pages-", 0) == 0) found.push_back(e.path());
  }
  return found;
}

// Runs killed with SIGKILL leave their page folders; the next run removes
// them, and leaves the folder of a run that still lives (stopped, here).
TEST(PageFolders, TheNextRunRemovesThoseOfKilledRunsOnly) {
  constexpr int kKilled = 4, kPerRun = 400;
  TempDir dir;
  const fs::path tmp = fs::path(dir.path()) / "tmp";
  fs::create_directory(tmp);
  TestDatabase database;
  ASSERT_NO_FATAL_FAILURE(
      MakeLoadedDatabase(database, dir.path(), (kKilled + 3) * kPerRun, "export.txt"));
  const char* old_tmpdir = std::getenv("TMPDIR");
  const std::string saved = old_tmpdir ? old_tmpdir : "";
  setenv("TMPDIR", tmp.c_str(), 1);
  // The stopped run works on a database of its own: stopped inside a
  // transaction, it would hold the others' numbering up.
  TestDatabase own;
  const std::string own_dir = dir.path() + "/own";
  fs::create_directory(own_dir);
  ASSERT_NO_FATAL_FAILURE(MakeLoadedDatabase(own, own_dir, (kKilled + 3) * kPerRun, "export.txt"));
  auto start = [&](int run) {
    const std::string cwd = dir.path() + "/run" + std::to_string(run);
    fs::create_directory(cwd);
    std::ofstream(cwd + "/queue.txt") << QueueText(run * kPerRun + 1, kPerRun);
    return StartGlobalRun((run == kKilled ? own : database).target(), cwd, "queue.txt");
  };
  // Each run waits for its own folder before the next starts, so that a
  // new folder is the new run's.
  auto start_with_folder = [&](int run, fs::path* folder) {
    const std::vector<fs::path> before = PageFolders(tmp);
    const pid_t pid = start(run);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
      for (const fs::path& f : PageFolders(tmp)) {
        if (std::find(before.begin(), before.end(), f) == before.end() &&
            fs::exists(f / "run.lock")) {
          *folder = f;
          return pid;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return pid;
  };
  // All of them live at once, and each new one leaves the others' folders.
  std::vector<pid_t> killed;
  std::set<fs::path> killed_folders;
  for (int run = 0; run < kKilled; ++run) {
    fs::path folder;
    killed.push_back(start_with_folder(run, &folder));
    ASSERT_FALSE(folder.empty()) << "run " << run << " made no page folder";
    killed_folders.insert(folder);
  }
  fs::path stopped_folder;
  const pid_t stopped = start_with_folder(kKilled, &stopped_folder);
  ASSERT_FALSE(stopped_folder.empty());
  kill(stopped, SIGSTOP);
  EXPECT_EQ(PageFolders(tmp).size(), static_cast<std::size_t>(kKilled + 1));
  for (pid_t pid : killed) kill(pid, SIGKILL);
  for (pid_t pid : killed) EXPECT_EQ(WaitFor(pid), -SIGKILL);
  for (const fs::path& f : killed_folders) EXPECT_TRUE(fs::exists(f)) << f;

  // A new run: its own folder goes at its end, and so do the killed ones'.
  EXPECT_EQ(WaitFor(start(kKilled + 1)), 0)
      << ErrorsOf(dir.path() + "/run" + std::to_string(kKilled + 1));
  EXPECT_EQ(PageFolders(tmp), std::vector<fs::path>{stopped_folder});

  // Once the stopped run is killed too, the next run removes its folder.
  kill(stopped, SIGKILL);
  kill(stopped, SIGCONT);
  EXPECT_EQ(WaitFor(stopped), -SIGKILL);
  EXPECT_EQ(WaitFor(start(kKilled + 2)), 0);
  EXPECT_EQ(PageFolders(tmp), std::vector<fs::path>{});
  if (old_tmpdir) {
    setenv("TMPDIR", saved.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
}

}  // namespace
}  // namespace kvd27::testing
