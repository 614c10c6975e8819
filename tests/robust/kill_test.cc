// Runs killed with SIGKILL at random moments, several at a time on one host
// database, each billing a few periods not invoiced yet: whatever moment a
// kill lands on (drawing a number, between the draw and the invoice row,
// committing, keeping the earlier export file, writing the new one), the
// database keeps every drawn number with its invoice row and its export
// records, `kvd27 check` names exactly the invoices the export file is
// missing, and the command it names makes the file the one an uninterrupted
// run would have written. Runs on both backends.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "cli/open_database.h"
#include "db/database.h"
#include "host/local/local_host.h"
#include "output/export_record.h"
#include "tests/host/host_fixture.h"
#include "tests/host/test_database.h"
#include "tests/robust/workload.h"
#include "tests/support/process.h"

namespace kvd27::testing {
namespace {

constexpr int kPerRun = 6;  // periods a run bills
constexpr int kAtOnce = 4, kKills = 50;
constexpr int kRounds = 4 * kKills / kAtOnce;
// Enough periods for every round to bill all its queues, and a last run.
constexpr int kAgreements = (kRounds + 1) * kAtOnce * kPerRun;

std::string Slurp(const std::string& path) { return ReadBytes(path); }

// The records of an export file's text by invoice number (ARC:DOCUMENTO),
// each number's records joined as they stand.
std::map<long, std::string> RecordsByNumber(const std::string& text) {
  const ArcField& doc = kArc[static_cast<std::size_t>(Arc::kDocumento)];
  std::map<long, std::string> by;
  for (std::size_t at = 0; at + 148 <= text.size(); at += 148) {
    const std::string record = text.substr(at, 148);
    by[std::atol(record.substr(doc.offset, doc.width).c_str())] += record;
  }
  return by;
}

// `records` (whole records of one invoice) with the invoice number `number`.
std::string WithNumber(std::string records, long number) {
  for (std::size_t at = 0; at + 148 <= records.size(); at += 148) {
    for (Arc field : {Arc::kDocumento, Arc::kDocumentoRef}) {
      const ArcField& f = kArc[static_cast<std::size_t>(field)];
      std::string text = std::to_string(number);
      text.insert(0, f.width - text.size(), ' ');
      records.replace(at + f.offset, f.width, text);
    }
  }
  return records;
}

// The dated names beside `cwd`/export.txt that earlier files were kept under.
std::set<std::string> KeptFiles(const std::string& cwd) {
  std::set<std::string> kept;
  for (const auto& e : std::filesystem::directory_iterator(cwd)) {
    const std::string name = e.path().filename().string();
    if (name != "export.txt" && name.rfind("export.", 0) == 0) kept.insert(name);
  }
  return kept;
}

// A killed client's commit may still be on its way to a server: waits until
// no connection of it is left, so that the database says all it will.
void SettleKilledConnections(Database& db) {
  if (db.Backend() != "postgresql") return;
  // Only a limit for a server that never lets go; it bounds no result.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < limit) {
    std::unique_ptr<Statement> s;
    ASSERT_TRUE(db.Prepare("SELECT COUNT(*) FROM pg_stat_activity WHERE datname = "
                           "current_database() AND pid <> pg_backend_pid()",
                           &s)
                    .ok());
    ASSERT_EQ(s->Step(), Statement::StepResult::kRow);
    if (s->ColumnInt(0) == 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  FAIL() << "connections of killed runs are still open";
}

// The invoice numbers of a `kvd27 check` report ("... missing from it: 5-6,9").
std::set<long> NumbersOf(const std::string& ranges) {
  std::set<long> numbers;
  std::size_t from = 0;
  while (from < ranges.size()) {
    std::size_t comma = ranges.find(',', from);
    if (comma == std::string::npos) comma = ranges.size();
    const std::string part = ranges.substr(from, comma - from);
    const std::size_t dash = part.find('-');
    const long first = std::stol(part.substr(0, dash));
    const long last = dash == std::string::npos ? first : std::stol(part.substr(dash + 1));
    for (long n = first; n <= last; ++n) numbers.insert(n);
    from = comma + 1;
  }
  return numbers;
}

// The text after `label` up to the end of its line, "" when absent.
std::string After(const std::string& text, const std::string& label) {
  const std::size_t at = text.find(label);
  if (at == std::string::npos) return "";
  const std::size_t from = at + label.size();
  return text.substr(from, text.find('\n', from) - from);
}

// What a reference run, never interrupted, wrote for each period.
struct Reference {
  std::map<std::string, std::string> records;  // by agreement, numbered 0
  // What an uninterrupted run writes for `agreement` as invoice `number`.
  std::string For(const std::string& agreement, long number) const {
    auto it = records.find(agreement);
    return it == records.end() ? std::string() : WithNumber(it->second, number);
  }
};

// Every number drawn has its invoice row and, committed with it, the
// records an uninterrupted run writes for its period.
void ExpectEveryInvoiceKept(Database& db, const Registered& r, const Reference& ref) {
  std::map<long, std::string> agreement_of;
  for (const auto& [agreement, numbers] : r.by_agreement) {
    EXPECT_EQ(numbers.size(), 1u) << agreement << " is invoiced more than once";
    for (long n : numbers) agreement_of[n] = agreement;
  }
  std::map<long, int> rows;
  std::unique_ptr<Statement> s;
  ASSERT_TRUE(db.Prepare("SELECT CONSECUTIVO, CNSFCT, REGISTROS, TEXTO FROM KVD27_ARC", &s).ok());
  while (s->Step() == Statement::StepResult::kRow) {
    const long n = static_cast<long>(s->ColumnInt(0));
    ++rows[n];
    auto it = agreement_of.find(n);
    if (it == agreement_of.end()) {
      ADD_FAILURE() << "export records of invoice " << n << ", which has no invoice row";
      continue;
    }
    EXPECT_EQ(std::string(s->ColumnText(1)), "01#" + it->second + "#2021#09#01") << n;
    const std::string want = ref.For(it->second, n);
    EXPECT_EQ(s->ColumnInt(2), static_cast<std::int64_t>(want.size() / 148)) << n;
    EXPECT_EQ(std::string(s->ColumnText(3)), want) << "records of invoice " << n;
  }
  for (long n = 1; n <= r.counter; ++n) {
    const bool with_lines = agreement_of.count(n) && !ref.For(agreement_of[n], n).empty();
    if (with_lines) {
      EXPECT_EQ(rows[n], 1) << "invoice " << n << " is kept without its records";
    }
  }
}

// One desk: the folder its runs start in and what its export file held
// before the round.
struct Desk {
  std::string cwd;
  std::vector<std::string> queue;
  std::string before;
  std::set<std::string> kept_before;
};

// How often the checks found invoices missing, and how often the command
// named writes them to a fresh file.
struct Tally {
  int missing = 0, fresh = 0;
};

// After a round: `kvd27 check` names exactly the invoices of the desk's run
// missing from its export file, and the command it names completes the file
// as an uninterrupted run over the periods it registered would have written
// it, the earlier file kept beside.
void CheckAndComplete(const std::string& target, const Desk& desk, const Registered& r,
                      const Reference& ref, Tally* tally) {
  std::map<long, std::string> registered;  // the desk's run's invoices
  for (const std::string& a : desk.queue) {
    auto it = r.by_agreement.find(a);
    if (it != r.by_agreement.end()) {
      for (long n : it->second) registered[n] = a;
    }
  }
  const std::string file = desk.cwd + "/export.txt";
  const std::map<long, std::string> in_file = RecordsByNumber(Slurp(file));
  std::set<long> missing;
  std::string whole;
  for (const auto& [n, agreement] : registered) {
    const std::string want = ref.For(agreement, n);
    auto it = in_file.find(n);
    if (!want.empty() && (it == in_file.end() || it->second != want)) missing.insert(n);
    whole += want;
  }

  Finished check = RunKvd27({"check", "--db", target}, desk.cwd);
  if (missing.empty()) {
    EXPECT_EQ(check.status, 0) << check.out << check.err;
  } else {
    EXPECT_EQ(check.status, 3) << check.out << check.err;
    EXPECT_EQ(NumbersOf(After(check.out, "missing from it: ")), missing) << check.out;
    // The command as the operator would type it, with this build's kvd27.
    std::string command = After(check.out, "write them with: ");
    ASSERT_EQ(command.rfind("kvd27 ", 0), 0u) << check.out;
    ++tally->missing;
    if (command.find(" --file ") != std::string::npos) ++tally->fresh;
    command.replace(0, 5, std::string("'") + KVD27_BINARY + "'");
    const int status = WaitForProcess(StartProcess({"/bin/sh", "-c", command}, desk.cwd,
                                                   desk.cwd + "/out.txt", desk.cwd + "/err.txt"));
    EXPECT_EQ(status, 0) << command << ": " << ErrorsOf(desk.cwd);
  }
  const std::string after = Slurp(file);
  std::set<std::string> kept_now;
  for (const std::string& name : KeptFiles(desk.cwd)) {
    if (!desk.kept_before.count(name)) kept_now.insert(name);
  }
  if (registered.empty()) {
    // A run that registered nothing wrote nothing.
    EXPECT_EQ(after, desk.before) << file;
    EXPECT_TRUE(kept_now.empty()) << *kept_now.begin();
    return;
  }
  EXPECT_EQ(after, whole) << file << " is not what an uninterrupted run writes";
  if (desk.before.empty()) {
    EXPECT_TRUE(kept_now.empty()) << *kept_now.begin();
  } else {
    ASSERT_EQ(kept_now.size(), 1u) << "the earlier export file is not kept beside";
    EXPECT_EQ(Slurp(desk.cwd + "/" + *kept_now.begin()), desk.before) << *kept_now.begin();
  }
}

TEST(KillTest, KilledRunsLeaveEveryNumberWithItsInvoiceAndTheirExportRecords) {
  TempDir dir;
  TestDatabase database, reference_database;
  std::filesystem::create_directory(dir.path() + "/reference");
  ASSERT_NO_FATAL_FAILURE(MakeLoadedDatabase(database, dir.path(), kAgreements, "export.txt"));
  ASSERT_NO_FATAL_FAILURE(
      MakeLoadedDatabase(reference_database, dir.path() + "/reference", kAgreements, "export.txt"));

  // The reference: the same periods billed by runs nobody interrupts, the
  // first of them as long as the runs to kill (so that the kills spread
  // over its length).
  Reference ref;
  std::chrono::steady_clock::duration one_run{};
  {
    const std::string first = dir.path() + "/reference/first",
                      rest = dir.path() + "/reference/rest";
    std::filesystem::create_directory(first);
    std::filesystem::create_directory(rest);
    std::ofstream(first + "/queue.txt") << QueueText(1, kPerRun);
    std::ofstream(rest + "/queue.txt") << QueueText(kPerRun + 1, kAgreements - kPerRun);
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(WaitFor(StartGlobalRun(reference_database.target(), first, "queue.txt")), 0)
        << ErrorsOf(first);
    one_run = std::chrono::steady_clock::now() - t0;
    ASSERT_EQ(WaitFor(StartGlobalRun(reference_database.target(), rest, "queue.txt")), 0)
        << ErrorsOf(rest);
    std::unique_ptr<Database> db;
    Status opened = OpenDatabase(reference_database.target(), false, &db);
    ASSERT_TRUE(opened.ok()) << opened.message();
    const Registered r = ReadRegistered(*db);
    ASSERT_EQ(r.numbers.size(), static_cast<std::size_t>(kAgreements));
    std::map<long, std::string> written = RecordsByNumber(Slurp(first + "/export.txt"));
    written.merge(RecordsByNumber(Slurp(rest + "/export.txt")));
    for (const auto& [agreement, numbers] : r.by_agreement) {
      ASSERT_EQ(numbers.size(), 1u) << agreement;
      const std::string& records = written[numbers.front()];
      ASSERT_FALSE(records.empty()) << agreement << " wrote no records";
      ASSERT_EQ(WithNumber(records, numbers.front()), records) << "numbered elsewhere too";
      ref.records[agreement] = WithNumber(records, 0);
    }
  }

  std::unique_ptr<Database> db;
  Status opened = OpenDatabase(database.target(), false, &db);
  ASSERT_TRUE(opened.ok()) << opened.message();
  std::vector<Desk> desks(kAtOnce);
  for (int p = 0; p < kAtOnce; ++p) {
    desks[static_cast<std::size_t>(p)].cwd = dir.path() + "/desk" + std::to_string(p);
    std::filesystem::create_directory(desks[static_cast<std::size_t>(p)].cwd);
  }
  // Each desk bills the next periods nobody has invoiced yet: a killed run
  // leaves the rest of its queue to the next round.
  auto next_queues = [&](const Registered& r, std::size_t desks_to_fill) {
    int a = 1;
    for (std::size_t d = 0; d < desks_to_fill; ++d) {
      Desk& desk = desks[d];
      desk.queue.clear();
      std::string text;
      for (; a <= kAgreements && desk.queue.size() < kPerRun; ++a) {
        if (r.by_agreement.count(AgreementCode(a))) continue;
        desk.queue.push_back(AgreementCode(a));
        text += QueueText(a, 1);
      }
      ASSERT_EQ(desk.queue.size(), static_cast<std::size_t>(kPerRun)) << "periods ran out";
      std::ofstream(desk.cwd + "/queue.txt") << text;
      desk.before = Slurp(desk.cwd + "/export.txt");
      desk.kept_before = KeptFiles(desk.cwd);
    }
  };

  std::mt19937_64 random(std::random_device{}());
  // The moments spread over a run's length, which the load of the machine
  // changes while the test goes on: when runs finish before their kill the
  // span shrinks, when every run is killed it grows again. Rounds go on
  // until enough kills have landed in a running run.
  auto longest = std::chrono::duration_cast<std::chrono::microseconds>(one_run);
  int kills = 0, finished = 0, runs = 0;
  Tally tally;
  const auto t0 = std::chrono::steady_clock::now();
  Registered r = ReadRegistered(*db);
  for (int round = 0; round < kRounds && kills < kKills; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_NO_FATAL_FAILURE(next_queues(r, desks.size()));
    std::vector<pid_t> pids;
    for (const Desk& desk : desks)
      pids.push_back(StartGlobalRun(database.target(), desk.cwd, "queue.txt"));
    std::vector<std::chrono::microseconds> at;
    for (std::size_t i = 0; i < pids.size(); ++i) {
      at.emplace_back(
          static_cast<long>(random() % static_cast<std::uint64_t>(longest.count() + 1)));
    }
    std::sort(at.begin(), at.end());
    const auto round_start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < pids.size(); ++i) {
      std::this_thread::sleep_until(round_start + at[i]);
      kill(pids[i], SIGKILL);
    }
    int early = 0;
    for (std::size_t i = 0; i < pids.size(); ++i) {
      ++runs;
      int status = WaitFor(pids[i]);
      if (status == -SIGKILL) {
        ++kills;
      } else {
        // Finished before its kill: a completed run, or one that ended
        // early because the others held the counter too long.
        EXPECT_TRUE(status == 0 || status == 3)
            << "exit " << status << ": " << ErrorsOf(desks[i].cwd);
        ++finished;
        ++early;
      }
    }
    longest = early > 0 ? longest * 7 / 10 : longest * 11 / 10;
    ASSERT_NO_FATAL_FAILURE(SettleKilledConnections(*db));
    r = ReadRegistered(*db);
    ExpectConsistent(r);
    ExpectEveryInvoiceKept(*db, r, ref);
    for (const Desk& desk : desks) CheckAndComplete(database.target(), desk, r, ref, &tally);
    if (HasFailure()) break;  // one round's failures tell it all
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_GE(kills, kKills) << "too few runs were still going when killed";

  // The database still serves: a last run completes and numbers on, and its
  // export file is complete.
  const long counter = r.counter;
  ASSERT_NO_FATAL_FAILURE(next_queues(r, 1));
  ASSERT_EQ(WaitFor(StartGlobalRun(database.target(), desks[0].cwd, "queue.txt")), 0)
      << ErrorsOf(desks[0].cwd);
  Registered last = ReadRegistered(*db);
  ExpectConsistent(last);
  ExpectEveryInvoiceKept(*db, last, ref);
  EXPECT_EQ(last.counter, counter + kPerRun);
  CheckAndComplete(database.target(), desks[0], last, ref, &tally);
  std::set<long> last_numbers;
  for (long n = counter + 1; n <= last.counter; ++n) last_numbers.insert(n);
  ExpectCompleteExport(desks[0].cwd + "/export.txt", last, last_numbers);

  std::cout << "kill test on " << BackendName() << ": " << runs << " runs, " << kills
            << " killed with SIGKILL, " << finished << " finished first; " << counter
            << " invoices registered meanwhile; " << tally.missing
            << " export files missing invoices (" << tally.fresh << " an earlier run's file), "
            << seconds << " s\n";
}

}  // namespace
}  // namespace kvd27::testing
