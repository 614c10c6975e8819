/*
 * Benchmarks a list of database sizes against SQLite and, when asked, a PostgreSQL server. For
 * each pair of size and backend, AllCommand has Prepare find or fill the database, then
 * MeasureInChild runs this same program again with its `run` command and reads the figures back
 * from a file. Each pair leaves one Measurement, failed or not, and the table and the target check
 * work from that list once the measuring is over. Find passes over failed entries, so a failure
 * shows up as a target not measured and reaches the exit status by a separate flag.
 */
#include "bench/suite.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/common.h"
#include "bench/generate.h"
#include "host/local/database.h"
#include "host/local/local_host.h"

namespace kvd27::bench {
namespace {

namespace fs = std::filesystem;

// The targets, for M = 50 movements per agreement.
constexpr std::int64_t kTargetMovements = 50;
// Targets look up these two sizes by exact value: a --sizes list without 10000 or 100000 leaves
// the targets that need it as not measured.
constexpr std::int64_t kSpeedSize = 10000;    // where speed and ratio are judged
constexpr std::int64_t kMemorySize = 100000;  // where memory and growth are judged
constexpr double kMinSqliteInvoicesPerSecond = 3000;
constexpr double kMaxRatio = 8;
constexpr std::int64_t kMaxPeakRss = 64LL * 1024 * 1024;
// A fraction, not a percentage: the larger run must stay below 1.10 times the peak of the smaller
// one.
constexpr double kMaxPeakGrowth = 0.10;
constexpr double kMaxTimeGrowth = 11;  // for ten times the agreements
constexpr double kMinServerInvoicesPerSecond = 1000;

// Figures stay as the text the child wrote and become numbers only when asked for.
struct Measurement {
  std::string backend;  // "sqlite" or "postgresql"
  std::int64_t agreements = 0;
  Figures figures;
  bool ok = false;  // the child completed and left its figures

  // A missing key and text that is not a number both read as 0, so callers that divide by a figure
  // check it first.
  double Get(const std::string& key) const {
    auto it = figures.find(key);
    return it == figures.end() ? 0.0 : std::atof(it->second.c_str());
  }
  // For example, 10,000 invoices in 2.5 s give 4,000; a run time of 0 or none gives 0 instead of a
  // division by zero.
  double InvoicesPerSecond() const {
    double s = Get("run_seconds");
    return s > 0 ? Get("invoices") / s : 0.0;
  }
};

// A variable that is set but empty counts as unset. The last resort is a relative path, which
// AllCommand makes absolute against the current directory.
std::string CacheDirDefault() {
  if (const char* x = std::getenv("XDG_CACHE_HOME"); x && *x) {
    return (fs::path(x) / "kvd27-bench").string();
  }
  if (const char* h = std::getenv("HOME"); h && *h) {
    return (fs::path(h) / ".cache" / "kvd27-bench").string();
  }
  return "kvd27-bench-work";
}

// Keeps the order given and any duplicates. On false, `out` may already hold the items before the
// bad one, so it must not be used.
bool ParseSizes(const std::string& text, std::vector<std::int64_t>* out) {
  out->clear();
  std::size_t from = 0;
  // `<=` lets a trailing comma be seen: in "1000," the second item starts at 5, the text's length,
  // comes out empty and is refused.
  while (from <= text.size()) {
    std::size_t comma = text.find(',', from);
    std::string item =
        text.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
    char* end = nullptr;
    long long v = std::strtoll(item.c_str(), &end, 10);
    // The empty test is needed on its own, as strtoll on "" also stops at the terminating zero.
    if (item.empty() || *end != '\0' || v < 1) return false;
    out->push_back(v);
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  return !out->empty();
}

// The database for these parameters: found ready, or generated now.
bool Prepare(const std::string& target, const GenerateParams& p, std::string* error) {
  // A server target is no path, so only opening it can tell whether it is there.
  if (IsServerTarget(target) || fs::exists(target)) {
    // The reason for a failed opening is dropped, because the answer to it is to generate the
    // database.
    std::string ignored;
    if (std::unique_ptr<Database> db = OpenDatabase(target, /*create=*/false, &ignored)) {
      // Matters most for a server, where one URI serves every size: data left by another size,
      // seed or movement count must not be measured as this one.
      if (ReadBenchParams(*db) == p) {
        std::printf("using %s (already generated)\n", DatabaseForDisplay(target).c_str());
        return true;
      }
    }
  }
  std::fflush(stdout);
  return Generate(target, p, /*quiet=*/false, error);
}

// `kvd27-bench run` in a process of its own, so that its peak memory is
// its own; its figures come back through a file.
bool MeasureInChild(const std::string& self, const std::string& target, const fs::path& out,
                    Measurement* m, std::string* error) {
  std::error_code ec;
  fs::create_directories(out, ec);
  const std::string result = (out / "figures.txt").string();
  // Without this, a child that dies before writing could pass off an earlier result in the same
  // folder as its own.
  fs::remove(result, ec);
  std::vector<std::string> argv_s = {self,    "run",        "--db",     target,
                                     "--out", out.string(), "--result", result};
  // These pointers lead into argv_s, which must stay unchanged until execv.
  std::vector<char*> argv;
  for (std::string& s : argv_s) argv.push_back(s.data());
  argv.push_back(nullptr);
  // The child writes to the same descriptors, so text still buffered here would otherwise appear
  // after its output.
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t pid = fork();
  if (pid < 0) {
    *error = "cannot start a measuring process";
    return false;
  }
  if (pid == 0) {
    int null = open("/dev/null", O_RDONLY);
    if (null >= 0) dup2(null, STDIN_FILENO);
    execv(self.c_str(), argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and stdio buffers copied from
    // the parent, and 127 reads as a failure there.
    _exit(127);
  }
  int status = 0;
  // A signal may interrupt the wait while the child still runs, so EINTR only means wait again.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      *error = "lost the measuring process";
      return false;
    }
  }
  // Read before the exit status is judged, so that a child that failed after writing its figures
  // still supplies the movements for its "(failed)" row.
  std::optional<Figures> f = ReadFigures(result, error);
  if (!f) return false;
  m->figures = *f;
  // A child killed by a signal has no exit status, hence both tests.
  m->ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!m->ok) *error = "the measurement did not complete (see above)";
  return m->ok;
}

// Gives the first successful match, or null. The pointer leads into `all`, so the vector must not
// grow while it is in use.
const Measurement* Find(const std::vector<Measurement>& all, const std::string& backend,
                        std::int64_t n) {
  for (const Measurement& m : all) {
    if (m.backend == backend && m.agreements == n && m.ok) return &m;
  }
  return nullptr;
}

// The header and both row formats share their column widths; change them together.
void PrintTable(const std::vector<Measurement>& all) {
  std::printf("\n%-10s %8s %4s %9s %9s %10s %10s %7s %10s %9s %7s\n", "backend", "N", "M",
              "floor s", "run s", "invoices/s", "pages/s", "ratio", "peak RSS", "export", "copies");
  for (const Measurement& m : all) {
    if (!m.ok) {
      std::printf("%-10s %8lld %4s  (failed)\n", m.backend.c_str(),
                  static_cast<long long>(m.agreements),
                  m.figures.count("movements") ? m.figures.at("movements").c_str() : "?");
      continue;
    }
    const double run = m.Get("run_seconds");
    std::printf("%-10s %8lld %4.0f %9.3f %9.3f %10.0f %10.0f %7.2f %10s %9.0f %7.0f\n",
                m.backend.c_str(), static_cast<long long>(m.agreements), m.Get("movements"),
                m.Get("floor_seconds"), run, m.InvoicesPerSecond(),
                run > 0 ? m.Get("pages") / run : 0.0, m.Get("ratio"),
                Megabytes(static_cast<std::int64_t>(m.Get("peak_rss_bytes"))).c_str(),
                m.Get("export_records"), m.Get("page_copies"));
  }
  std::puts("(export: accounting records written; copies: page copies on disk)");
}

// Prints each target as met, missed or not measured; false when one is
// missed.
bool CheckTargets(const std::vector<Measurement>& all, std::int64_t movements) {
  std::puts("\ntargets:");
  // Returns true so that a run with another M can still exit with success.
  if (movements != kTargetMovements) {
    std::printf("  not checked: they are set for M = %lld movements per agreement\n",
                static_cast<long long>(kTargetMovements));
    return true;
  }
  bool all_met = true;
  // An empty `met` prints "not measured" and leaves the result alone; only a measured miss turns
  // it false.
  auto report = [&](const std::string& what, std::optional<bool> met, const std::string& got) {
    const char* verdict = !met ? "not measured" : *met ? "met" : "MISSED";
    std::printf("  %-62s %-12s %s\n", what.c_str(), verdict, got.c_str());
    if (met && !*met) all_met = false;
  };
  auto fixed = [](double v, int places) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", places, v);
    return std::string(buf);
  };
  const Measurement* s10 = Find(all, "sqlite", kSpeedSize);
  const Measurement* s100 = Find(all, "sqlite", kMemorySize);
  const Measurement* p10 = Find(all, "postgresql", kSpeedSize);

  report(
      "SQLite N=10,000: at least 3,000 invoices/s end to end",
      s10 ? std::optional(s10->InvoicesPerSecond() >= kMinSqliteInvoicesPerSecond) : std::nullopt,
      s10 ? fixed(s10->InvoicesPerSecond(), 0) + " invoices/s" : "");
  report("SQLite N=10,000: run-to-floor ratio at most 8",
         s10 ? std::optional(s10->Get("ratio") <= kMaxRatio) : std::nullopt,
         s10 ? fixed(s10->Get("ratio"), 2) : "");
  report("SQLite N=100,000: peak resident memory at most 64 MB",
         s100 ? std::optional(s100->Get("peak_rss_bytes") <= kMaxPeakRss) : std::nullopt,
         s100 ? Megabytes(static_cast<std::int64_t>(s100->Get("peak_rss_bytes"))) : "");
  if (s10 && s100) {
    // For example, 40 MB growing to 43 MB is 43 / 40 - 1 = 0.075, shown as 7.5 % and met; exactly
    // 10 % would miss.
    double growth = s100->Get("peak_rss_bytes") / s10->Get("peak_rss_bytes") - 1;
    report("SQLite N=10,000 -> 100,000: peak memory grows less than 10 %", growth < kMaxPeakGrowth,
           fixed(growth * 100, 1) + " %");
    // Strictly proportional time gives 10, so 3 s may become at most 33 s.
    double times = s100->Get("run_seconds") / s10->Get("run_seconds");
    report("SQLite N=10,000 -> 100,000: run time at most 11 times", times <= kMaxTimeGrowth,
           fixed(times, 2) + " times");
  } else {
    report("SQLite N=10,000 -> 100,000: peak memory grows less than 10 %", std::nullopt, "");
    report("SQLite N=10,000 -> 100,000: run time at most 11 times", std::nullopt, "");
  }
  report(
      "PostgreSQL N=10,000: at least 1,000 invoices/s",
      p10 ? std::optional(p10->InvoicesPerSecond() >= kMinServerInvoicesPerSecond) : std::nullopt,
      p10 ? fixed(p10->InvoicesPerSecond(), 0) + " invoices/s" : "");
  return all_met;
}

void Usage(std::FILE* f) {
  std::fputs(
      "usage: kvd27-bench all [--sizes N,N,...] [--movements M] [--seed S] [--pg URI]\n"
      "                       [--work DIR]\n"
      "For each number of agreements (default 1000,10000,100000) with M movements each\n"
      "(default 50): generates the SQLite database (kept in DIR/cache for the next time)\n"
      "and, with --pg, fills the PostgreSQL database URI; measures each with\n"
      "'kvd27-bench run' in a fresh process; prints the table and checks the targets.\n"
      "DIR defaults to $XDG_CACHE_HOME/kvd27-bench (or ~/.cache/kvd27-bench).\n"
      "Exit status: 0 every measured target met, 1 a target missed or a step failed,\n"
      "2 a bad command line.\n",
      f);
}

}  // namespace

int AllCommand(const std::vector<std::string>& args) {
  Args a;
  std::string error;
  GenerateParams base;
  std::int64_t seed = 1;
  std::vector<std::int64_t> sizes;
  // The chain stops at the first failure, so `error` describes the first problem found.
  bool ok = a.Parse(args, {"sizes", "movements", "seed", "pg", "work"}, {}, &error) &&
            a.GetInt("movements", kTargetMovements, 1, &base.movements, &error) &&
            a.GetInt("seed", 1, 0, &seed, &error);
  if (ok && !ParseSizes(a.Get("sizes", "1000,10000,100000"), &sizes)) {
    error = "--sizes needs whole numbers separated by commas, not '" + a.Get("sizes") + "'";
    ok = false;
  }
  if (!ok) {
    std::fprintf(stderr, "kvd27-bench all: %s\n", error.c_str());
    Usage(stderr);
    return kExitUsage;
  }
  // Looked at only after the arguments pass, so a bad command line gets the usage error even with
  // help requested.
  if (a.help()) {
    Usage(stdout);
    return kExitOk;
  }
  base.seed = static_cast<std::uint64_t>(seed);

  std::error_code ec;
  // The link names the running executable itself, however it was started, so the child is the same
  // program.
  const std::string self = fs::read_symlink("/proc/self/exe", ec).string();
  if (ec) {
    std::fprintf(stderr, "kvd27-bench all: cannot find its own program: %s\n",
                 ec.message().c_str());
    return kExitFailed;
  }
  const fs::path work = fs::absolute(a.Get("work", CacheDirDefault()), ec);
  fs::create_directories(work / "cache", ec);
  if (ec) {
    std::fprintf(stderr, "kvd27-bench all: cannot create %s: %s\n", work.c_str(),
                 ec.message().c_str());
    return kExitFailed;
  }

  // Earlier outputs go only after every measurement (see MoveOutputsAside).
  const fs::path runs = work / "runs", old_runs = work / "runs.old";
  // A leftover from a run that was cut short would make the rename below fail, as a directory
  // cannot replace one that is not empty.
  fs::remove_all(old_runs, ec);
  if (fs::exists(runs, ec)) fs::rename(runs, old_runs, ec);

  // An empty URI marks the backend whose database is a file in the cache folder.
  std::vector<std::pair<std::string, std::string>> backends = {{"sqlite", ""}};
  if (a.Has("pg")) backends.emplace_back("postgresql", a.Get("pg"));

  std::vector<Measurement> all;
  bool failed = false;
  for (std::int64_t n : sizes) {
    for (const auto& [backend, uri] : backends) {
      GenerateParams p = base;
      p.agreements = n;
      // 1000 agreements, 50 movements and seed 1 give "1000x50-seed1", so each set of parameters
      // has its own cache file and output folder.
      const std::string tag =
          std::to_string(n) + "x" + std::to_string(p.movements) + "-seed" + std::to_string(p.seed);
      const std::string target =
          uri.empty() ? (work / "cache" / ("bench-" + tag + ".db")).string() : uri;
      std::printf("\n=== %s, %lld agreements x %lld movements ===\n", backend.c_str(),
                  static_cast<long long>(n), static_cast<long long>(p.movements));
      Measurement m;
      m.backend = backend;
      m.agreements = n;
      // A failed Prepare skips the measuring. Either failure is reported and the loop goes on,
      // with `m` kept as a failed row.
      if (!Prepare(target, p, &error) ||
          !MeasureInChild(self, target, runs / (backend + "-" + tag), &m, &error)) {
        std::fprintf(stderr, "kvd27-bench all: %s, %lld agreements: %s\n", backend.c_str(),
                     static_cast<long long>(n), error.c_str());
        failed = true;
      }
      all.push_back(m);
    }
  }
  PrintTable(all);
  bool met = CheckTargets(all, base.movements);
  fs::remove_all(old_runs, ec);
  if (failed) std::puts("\na measurement failed: see the messages above");
  // `failed` is tested as well because CheckTargets does not count a target that was not measured
  // as missed.
  return met && !failed ? kExitOk : kExitFailed;
}

}  // namespace kvd27::bench
