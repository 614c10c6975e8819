#include "bench/measure.h"

#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/common.h"
#include "bench/generate.h"
#include "cli/commands.h"
#include "cli/open_database.h"
#include "db/database.h"
#include "host/local/local_host.h"
#include "run/kvd27.h"

namespace kvd27::bench {
namespace {

namespace fs = std::filesystem;

// Base name of the page copies and page list, in the output folder.
constexpr char kPageBase[] = "FACT";

struct FloorResult {
  double seconds = 0, cpu = 0;
  std::int64_t queries = 0, rows = 0;
  std::int64_t peak_rss = 0;
  double checksum = 0;  // what was read, so that nothing is skipped
};

// The movement query of one agreement and period, word for word as the run
// sends it, values quoted by the host's own FNSQLFMT.
std::string MovementQuery(Host& host, const QcnvEntry& q) {
  std::string sql = "SELECT * FROM MLC WHERE MLC.CONVENIO =  ";
  sql += host.Fnsqlfmt(TrimRight(q.convenio.str()));
  sql += " AND MLC.ANO      =  ";
  sql += host.Fnsqlfmt(TrimRight(q.ano.str()));
  sql += " AND MLC.MES      =  ";
  sql += host.Fnsqlfmt(TrimRight(q.mes.str()));
  sql += " AND MLC.PERIODO  =  ";
  sql += host.Fnsqlfmt(TrimRight(q.prd.str()));
  return sql;
}

// The queue a global run without --queue takes: every period row.
bool Queries(Database& db, std::vector<std::string>* out, std::string* error) {
  AgreementQueue queue;
  if (Status loaded = LoadPeriodQueue(db, &queue); !loaded.ok()) {
    *error = loaded.message();
    return false;
  }
  Globals glo;
  LocalHost host(db, glo, {});
  out->clear();
  out->reserve(queue.size());
  for (const QcnvEntry& q : queue) out->push_back(MovementQuery(host, q));
  return true;
}

// Opens the database, takes the queue and sends every agreement's movement
// query, reading each row's fields as the host reads them, and nothing more.
bool Floor(const std::string& target, FloorResult* r, std::string* error) {
  const Clock::time_point start = Clock::now();
  const double cpu = CpuSeconds();
  std::unique_ptr<Database> db;
  if (Status opened = OpenDatabase(target, /*create=*/false, &db); !opened.ok()) {
    *error = opened.message();
    return false;
  }
  std::vector<std::string> queries;
  if (!Queries(*db, &queries, error)) return false;
  *r = FloorResult{};
  for (const std::string& sql : queries) {
    std::unique_ptr<Statement> s;
    if (Status prepared = db->Prepare(sql, &s); !prepared.ok()) {
      *error = "the movement query was refused: " + prepared.message();
      return false;
    }
    const int text[] = {s->ColumnIndex("CONVENIO"), s->ColumnIndex("ANO"),
                        s->ColumnIndex("MES"),      s->ColumnIndex("PERIODO"),
                        s->ColumnIndex("NIT"),      s->ColumnIndex("CONCEPTO")};
    const int valor = s->ColumnIndex("VALOR");
    Statement::StepResult step;
    while ((step = s->Step()) == Statement::StepResult::kRow) {
      std::size_t bytes = 0;
      for (int c : text) bytes += s->ColumnText(c).size();
      r->checksum += s->ColumnReal(valor) + static_cast<double>(bytes);
      ++r->rows;
    }
    if (step == Statement::StepResult::kError) {
      *error = "a movement row could not be read: " + s->status().message();
      return false;
    }
    ++r->queries;
  }
  db.reset();
  r->seconds = SecondsSince(start);
  r->cpu = CpuSeconds() - cpu;
  return true;
}

struct RunResult {
  int exit_status = 0;
  double seconds = 0, cpu = 0;
  std::int64_t peak_rss = 0;
  RunSummary summary;
  std::int64_t export_bytes = 0;
  bool page_list_present = false;
};

// Moves what an earlier run left in the output folder into a folder of its
// own, so that the files found afterwards are this run's. The old files are
// deleted only after the measurement: on an ext4 file system without a
// journal, every file created within half a minute of a mass deletion scans
// past the freed inodes, which would charge the benchmark's own tidying to
// the run. Returns the folder to delete afterwards ("" when nothing moved).
fs::path MoveOutputsAside(const fs::path& out, const std::string& export_file) {
  std::error_code ec;
  std::vector<fs::path> old;
  if (!export_file.empty() && fs::exists(out / export_file, ec)) old.push_back(out / export_file);
  if (fs::exists(out / (std::string(kPageBase) + ".wsy"), ec))
    old.push_back(out / (std::string(kPageBase) + ".wsy"));
  for (const auto& e : fs::directory_iterator(out, ec)) {
    const std::string name = e.path().filename().string();
    if (name.rfind(kPageBase, 0) == 0 && e.path().extension() == ".wmf") old.push_back(e.path());
  }
  if (old.empty()) return {};
  const fs::path aside = out / (".previous-" + std::to_string(::getpid()));
  fs::create_directories(aside, ec);
  for (const fs::path& p : old) {
    fs::rename(p, aside / p.filename(), ec);
    if (ec) fs::remove(p, ec);
  }
  return aside;
}

// The global run exactly as `kvd27 run` does it: the command's own code,
// in the output folder, so that the export file configured by a relative
// name and the page files land there.
bool FullRun(const std::string& target, const fs::path& out, RunResult* r, std::string* error) {
  // What `kvd27 run` is given for a month-end run to page files.
  const std::vector<std::string> args = {"--db",          target,      //
                                         "--date",        kRunDate,    //
                                         "--destination", "MetaFile",  //
                                         "--file",        kPageBase,   //
                                         "--copies",      "1",         //
                                         "--preview",     "none",      //
                                         "--no-print",                 //
                                         "--user",        "BENCH",     //
                                         "--company",     "01",        //
                                         "--group",       "FAC",       //
                                         "GLOBAL"};
  fs::path previous = fs::current_path();
  std::error_code ec;
  fs::current_path(out, ec);
  if (ec) {
    *error = "cannot work in " + out.string() + ": " + ec.message();
    return false;
  }
  std::fflush(stdout);
  // What the floor freed goes back to the system first, so that the peak
  // is the run's own.
  (void)malloc_trim(0);
  (void)ResetPeakRss();
  const double cpu = CpuSeconds();
  const Clock::time_point start = Clock::now();
  r->exit_status = cli::RunCommand(args);
  r->seconds = SecondsSince(start);
  r->cpu = CpuSeconds() - cpu;
  r->peak_rss = PeakRssBytes();
  r->summary = LastRunSummary();
  std::fflush(stdout);
  if (!r->summary.export_file.empty()) {
    r->export_bytes = static_cast<std::int64_t>(fs::file_size(r->summary.export_file, ec));
    if (ec) r->export_bytes = -1;
  }
  r->page_list_present = !r->summary.page_list.empty() && fs::exists(r->summary.page_list, ec);
  fs::current_path(previous, ec);
  return true;
}

std::string Fixed(double v, int places) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", places, v);
  return buf;
}

double PerSecond(std::int64_t n, double seconds) {
  return seconds > 0 ? static_cast<double>(n) / seconds : 0.0;
}

void Usage(std::FILE* f) {
  std::fputs(
      "usage: kvd27-bench run --db FILE|URI [--out DIR] [--result FILE] [--no-floor]\n"
      "Measures, on a database made by 'kvd27-bench generate': the floor (every\n"
      "agreement's movement query sent and read by a bare loop) and the full global run\n"
      "as 'kvd27 run' does it (export file, destination MetaFile with page copies and\n"
      "page list in DIR, no preview, no print, registration). Prints invoices/s,\n"
      "pages/s, the run-to-floor ratio and the run's peak resident memory.\n"
      "The database's invoices and numbers are reset first, so runs repeat.\n"
      "DIR defaults to ./kvd27-bench-out.\n",
      f);
}

}  // namespace

int RunBenchCommand(const std::vector<std::string>& args) {
  Args a;
  std::string error;
  if (!a.Parse(args, {"db", "out", "result"}, {"no-floor"}, &error) ||
      (!a.help() && !a.Has("db"))) {
    std::fprintf(stderr, "kvd27-bench run: %s\n",
                 error.empty() ? "--db is required" : error.c_str());
    Usage(stderr);
    return kExitUsage;
  }
  if (a.help()) {
    Usage(stdout);
    return kExitOk;
  }
  auto fail = [](const std::string& why) {
    std::fprintf(stderr, "kvd27-bench run: %s\n", why.c_str());
    return kExitFailed;
  };

  // The run changes folder: a file database and the result file are named
  // from where the command was started.
  std::string target = a.Get("db");
  const bool server = IsServerTarget(target);
  std::error_code ec;
  if (!server) {
    if (!fs::exists(target, ec)) return fail("no database file " + target);
    target = fs::absolute(target, ec).string();
  }
  const fs::path out = fs::absolute(a.Get("out", "kvd27-bench-out"), ec);
  fs::create_directories(out, ec);
  if (ec) return fail("cannot create " + out.string() + ": " + ec.message());
  std::string result_file = a.Get("result");
  if (!result_file.empty()) result_file = fs::absolute(result_file, ec).string();

  // A person at the terminal is never waited for: message boxes go by.
  if (!std::freopen("/dev/null", "r", stdin)) return fail("cannot read /dev/null");

  GenerateParams params;
  std::string backend, export_name;
  {
    std::unique_ptr<Database> db;
    if (Status opened = OpenDatabase(target, /*create=*/false, &db); !opened.ok()) {
      return fail("cannot open " + DatabaseForDisplay(target) + ": " + opened.message());
    }
    std::optional<GenerateParams> p = ReadBenchParams(*db);
    if (!p) {
      return fail(DatabaseForDisplay(target) +
                  " was not made by this 'kvd27-bench generate'; make it again");
    }
    params = *p;
    backend = std::string(db->Backend());
    Setting s;
    if (GetSetting(*db, "KVD27:Archivo", &s).ok()) export_name = s.value;
    if (!ResetRunTables(*db, &error)) return fail(error);
  }
  const fs::path previous = MoveOutputsAside(out, export_name);

  std::printf("database %s (%s): %lld agreements x %lld movements, seed %llu\n",
              DatabaseForDisplay(target).c_str(), backend.c_str(),
              static_cast<long long>(params.agreements), static_cast<long long>(params.movements),
              static_cast<unsigned long long>(params.seed));

  FloorResult floor;
  if (!a.Has("no-floor")) {
    // A first pass brings the data into the system's cache, as the run
    // finds it after the floor; the faster of two timed passes is the
    // floor, what the data costs at best on a machine others share.
    if (!Floor(target, &floor, &error)) return fail(error);
    (void)ResetPeakRss();
    FloorResult second;
    if (!Floor(target, &floor, &error) || !Floor(target, &second, &error)) return fail(error);
    if (second.seconds < floor.seconds) floor = second;
    floor.peak_rss = PeakRssBytes();
    std::printf("floor  %8.3f s  %lld queries, %lld rows read  (%s queries/s, %s rows/s)\n",
                floor.seconds, static_cast<long long>(floor.queries),
                static_cast<long long>(floor.rows),
                Fixed(PerSecond(floor.queries, floor.seconds), 0).c_str(),
                Fixed(PerSecond(floor.rows, floor.seconds), 0).c_str());
  }

  std::puts("--- kvd27 run GLOBAL ---");
  RunResult run;
  if (!FullRun(target, out, &run, &error)) return fail(error);
  std::puts("---");
  const RunSummary& s = run.summary;
  const double ratio = floor.seconds > 0 ? run.seconds / floor.seconds : 0.0;
  std::printf("run    %8.3f s  %d invoices (%s/s), %d pages (%s/s), cpu %.3f s\n", run.seconds,
              s.invoices, Fixed(PerSecond(s.invoices, run.seconds), 0).c_str(), s.pages,
              Fixed(PerSecond(s.pages, run.seconds), 0).c_str(), run.cpu);
  std::printf("       %d registered, export %s: %lld records, %d page copies, page list %s\n",
              s.registered, s.export_file.empty() ? "(none)" : s.export_file.c_str(),
              static_cast<long long>(s.export_records), s.page_copies,
              run.page_list_present ? s.page_list.c_str() : "(none)");
  if (floor.seconds > 0) std::printf("ratio  %8.2f  (run time / floor time)\n", ratio);
  std::printf("peak   %s resident during the run (floor %s)\n", Megabytes(run.peak_rss).c_str(),
              Megabytes(floor.peak_rss).c_str());

  Figures f;
  f["backend"] = backend;
  f["agreements"] = std::to_string(params.agreements);
  f["movements"] = std::to_string(params.movements);
  f["exit_status"] = std::to_string(run.exit_status);
  f["floor_seconds"] = Fixed(floor.seconds, 6);
  f["floor_rows"] = std::to_string(floor.rows);
  f["run_seconds"] = Fixed(run.seconds, 6);
  f["run_cpu_seconds"] = Fixed(run.cpu, 6);
  f["invoices"] = std::to_string(s.invoices);
  f["registered"] = std::to_string(s.registered);
  f["pages"] = std::to_string(s.pages);
  f["export_records"] = std::to_string(s.export_records);
  f["export_bytes"] = std::to_string(run.export_bytes);
  f["page_copies"] = std::to_string(s.page_copies);
  f["page_list"] = run.page_list_present ? s.page_list : "";
  f["peak_rss_bytes"] = std::to_string(run.peak_rss);
  f["ratio"] = Fixed(ratio, 4);
  if (!result_file.empty() && !WriteFigures(result_file, f, &error)) return fail(error);
  if (!previous.empty()) fs::remove_all(previous, ec);

  if (run.exit_status != 0)
    return fail("the run did not complete (exit status " + std::to_string(run.exit_status) + ")");
  if (s.invoices != params.agreements) {
    return fail("the run printed " + std::to_string(s.invoices) + " invoices, not " +
                std::to_string(params.agreements));
  }
  return kExitOk;
}

int QueriesCommand(const std::vector<std::string>& args) {
  Args a;
  std::string error;
  if (!a.Parse(args, {"db"}, {}, &error) || (!a.help() && !a.Has("db"))) {
    std::fprintf(stderr, "kvd27-bench queries: %s\n",
                 error.empty() ? "--db is required" : error.c_str());
    return kExitUsage;
  }
  if (a.help()) {
    std::fputs(
        "usage: kvd27-bench queries --db FILE|URI\n"
        "Prints the floor's movement queries, one a line.\n",
        stdout);
    return kExitOk;
  }
  std::unique_ptr<Database> db;
  if (Status opened = OpenDatabase(a.Get("db"), /*create=*/false, &db); !opened.ok()) {
    error = opened.message();
  }
  std::vector<std::string> queries;
  if (!db || !Queries(*db, &queries, &error)) {
    std::fprintf(stderr, "kvd27-bench queries: %s\n", error.c_str());
    return kExitFailed;
  }
  for (const std::string& q : queries) std::printf("%s\n", q.c_str());
  return kExitOk;
}

}  // namespace kvd27::bench
