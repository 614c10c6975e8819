// The run's ledger through the real kvd27 command, on both backends: a
// period is invoiced once unless asked again, also by runs started
// together; an export file's lines survive every run that writes none, one
// whose device dialog is cancelled too; and `kvd27 check` / `kvd27 export`
// find and write again what a file is missing.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "cli/open_database.h"
#include "db/database.h"
#include "tests/cli/dialog_support.h"
#include "tests/cli/pty.h"
#include "tests/host/test_database.h"
#include "tests/robust/workload.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace kvd27::testing {
namespace {

// The rest of the line after `label` in `text`, "" when absent.
std::string After(const std::string& text, const std::string& label) {
  const std::size_t at = text.find(label);
  if (at == std::string::npos) return "";
  const std::size_t from = at + label.size();
  return text.substr(from, text.find('\n', from) - from);
}

// Without `destination`, on a terminal, the device dialog asks.
std::vector<std::string> RunArgs(const std::string& target, std::vector<std::string> extra,
                                 bool destination = true) {
  std::vector<std::string> args = {"run",       "--db", target,      "--date", "2021-09-30",
                                   "--company", "01",   "--preview", "none",   "--no-print"};
  if (destination) args.insert(args.end(), {"--destination", "Pantalla"});
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

class LedgerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(MakeLoadedDatabase(database, dir.path(), 6, "export.txt"));
    Status opened = OpenDatabase(database.target(), false, &db);
    ASSERT_TRUE(opened.ok()) << opened.message();
  }
  Finished Run(std::vector<std::string> extra) {
    return RunKvd27(RunArgs(database.target(), std::move(extra)), dir.path());
  }
  // The run at a terminal of its own, its device dialog answered by
  // `steps`: its exit status, what the terminal showed in `transcript`.
  int RunAtTerminal(std::vector<std::string> extra, const std::vector<test::Step>& steps) {
    std::vector<std::string> argv = RunArgs(database.target(), std::move(extra), false);
    argv.insert(argv.begin(), KVD27_BINARY);
    // The dialog's questions and the summary in Spanish.
    test::PtyProcess p(argv, dir.path(), {{"LC_ALL", "es_CO.UTF-8"}});
    test::Play(p, steps);
    const int status = p.Wait();
    transcript = p.transcript();
    return status;
  }

  TempDir dir;
  TestDatabase database;
  std::unique_ptr<Database> db;
  std::string transcript;
};

TEST_F(LedgerTest, ASecondGlobalRunInvoicesNothingAndAgainInvoicesOnceMore) {
  Finished first = Run({"GLOBAL"});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(ReadRegistered(*db).numbers.size(), 6u);
  const std::string exported = ReadBytes(dir.File("export.txt"));

  Finished second = Run({"GLOBAL"});
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_NE(second.out.find("nothing to bill"), std::string::npos) << second.out;
  EXPECT_NE(second.out.find("left out: A0001&2021&09&01 (invoiced already: invoice 1)"),
            std::string::npos)
      << second.out;
  EXPECT_EQ(ReadRegistered(*db).numbers.size(), 6u);
  EXPECT_EQ(ReadBytes(dir.File("export.txt")), exported);  // untouched

  // One agreement asked for by itself: exit 3 and its invoice named.
  Finished one = Run({"A0002&2021&09&01"});
  EXPECT_EQ(one.status, 3);
  EXPECT_NE(one.err.find("invoice 2"), std::string::npos) << one.err;
  EXPECT_EQ(ReadRegistered(*db).numbers.size(), 6u);

  // Asked again, it is invoiced again; the earlier file is kept beside.
  Finished again = Run({"--again", "A0002&2021&09&01"});
  EXPECT_EQ(again.status, 0) << again.err;
  Registered r = ReadRegistered(*db);
  ExpectConsistent(r);
  EXPECT_EQ(r.numbers.size(), 7u);
  EXPECT_NE(again.out.find("kept earlier export file: "), std::string::npos) << again.out;
}

TEST_F(LedgerTest, RepeatedQueueEntriesAreLeftOutAndNamed) {
  std::ofstream(dir.File("queue.txt")) << QueueText(1, 3, 2);
  Finished f = Run({"--queue", "queue.txt", "GLOBAL"});
  ASSERT_EQ(f.status, 0) << f.err;
  EXPECT_NE(f.out.find("left out: A0003&2021&09&01 (repeated in the queue)"), std::string::npos)
      << f.out;
  EXPECT_EQ(ReadRegistered(*db).numbers.size(), 3u);
}

TEST_F(LedgerTest, AnExportFileWithRecordsSurvivesRunsThatWriteNone) {
  ASSERT_EQ(Run({"GLOBAL"}).status, 0);
  const std::string exported = ReadBytes(dir.File("export.txt"));
  ASSERT_FALSE(exported.empty());
  std::ofstream(dir.File("empty.txt")).flush();
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<test::Step> dialog;  // answers at a terminal, without --destination
  } cases[] = {
      {"unknown agreement", {"NOPE&2021&09&01"}, {}},
      {"empty queue", {"--queue", "empty.txt", "GLOBAL"}, {}},
      {"second run", {"GLOBAL"}, {}},
      // Asked again, so that the run has periods to bill when it asks.
      {"cancelled device dialog",
       {"--again", "GLOBAL"},
       {test::Type("Destino (número o nombre) [Pantalla]: ", "q")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.dialog.empty()) {
      Run(c.args);
    } else {
      EXPECT_EQ(RunAtTerminal(c.args, c.dialog), 3) << transcript;
      EXPECT_NE(transcript.find("respuesta 2"), std::string::npos) << transcript;
    }
    EXPECT_EQ(ReadBytes(dir.File("export.txt")), exported);
  }
  EXPECT_EQ(ReadRegistered(*db).numbers.size(), 6u);
}

TEST_F(LedgerTest, CheckNamesTheInvoicesMissingFromTheFileAndExportWritesThem) {
  ASSERT_EQ(Run({"GLOBAL"}).status, 0);
  const std::string whole = ReadBytes(dir.File("export.txt"));
  Finished complete = RunKvd27({"check", "--db", database.target()}, dir.path());
  EXPECT_EQ(complete.status, 0) << complete.out << complete.err;
  // As a killed run leaves it: the records of the last two invoices lost.
  const std::size_t per_invoice = whole.size() / 6;
  std::ofstream(dir.File("export.txt"), std::ios::binary | std::ios::trunc)
      << whole.substr(0, per_invoice * 4);
  Finished check = RunKvd27({"check", "--db", database.target()}, dir.path());
  EXPECT_EQ(check.status, 3) << check.err;
  EXPECT_NE(check.out.find("missing from it: 5-6"), std::string::npos) << check.out;
  EXPECT_NE(check.out.find("kvd27 export --db"), std::string::npos) << check.out;
  Finished written = RunKvd27(
      {"export", "--db", database.target(), "--invoices", "5-6", "--file", "tail.txt"}, dir.path());
  ASSERT_EQ(written.status, 0) << written.err;
  EXPECT_EQ(ReadBytes(dir.File("export.txt")) + ReadBytes(dir.File("tail.txt")), whole);
  // The next run says so too, and leaves the file for the operator to
  // complete rather than keep it aside incomplete.
  const std::string cut = ReadBytes(dir.File("export.txt"));
  Finished next = Run({"--again", "A0001&2021&09&01"});
  EXPECT_EQ(next.status, 1);
  EXPECT_NE(next.err.find("missing from it: 5-6"), std::string::npos) << next.err;
  EXPECT_NE(next.err.find("lacks invoices of its last run"), std::string::npos) << next.err;
  EXPECT_EQ(ReadBytes(dir.File("export.txt")), cut);
  EXPECT_EQ(ReadRegistered(*db).numbers.size(), 6u);  // nothing drawn
  // Completed with the command it names, the file takes the next run.
  std::ofstream(dir.File("export.txt"), std::ios::binary | std::ios::app)
      << ReadBytes(dir.File("tail.txt"));
  EXPECT_EQ(Run({"--again", "A0001&2021&09&01"}).status, 0);
}

TEST_F(LedgerTest, TheCommandCheckNamesCompletesAFileCutInTheMiddleOfARecord) {
  ASSERT_EQ(Run({"GLOBAL"}).status, 0);
  const std::string whole = ReadBytes(dir.File("export.txt"));
  // As a kill in the middle of a write leaves it: invoice 5 cut after some
  // of its records, in the middle of the next.
  const std::size_t per_invoice = whole.size() / 6;
  std::ofstream(dir.File("export.txt"), std::ios::binary | std::ios::trunc)
      << whole.substr(0, per_invoice * 4 + 148 + 60);
  Finished check = RunKvd27({"check", "--db", database.target()}, dir.path());
  EXPECT_EQ(check.status, 3) << check.err;
  EXPECT_NE(check.out.find("missing from it: 5-6\n"), std::string::npos) << check.out;
  std::string command = After(check.out, "write them with: ");
  ASSERT_EQ(command.rfind("kvd27 ", 0), 0u) << check.out;
  command.replace(0, 5, std::string("'") + KVD27_BINARY + "'");
  // Given twice (the operator unsure the first went through), it still
  // writes each record once.
  for (int i = 0; i < 2; ++i) {
    const int status = WaitForProcess(StartProcess({"/bin/sh", "-c", command}, dir.path(),
                                                   dir.File("out.txt"), dir.File("err.txt")));
    ASSERT_EQ(status, 0) << command << ": " << ReadBytes(dir.File("err.txt"));
    EXPECT_EQ(ReadBytes(dir.File("export.txt")), whole) << command;
  }
  EXPECT_EQ(RunKvd27({"check", "--db", database.target()}, dir.path()).status, 0);
}

TEST_F(LedgerTest, CheckSendsTheRecordsOfARunKilledBeforeItsFirstWriteToAFreshFile) {
  ASSERT_EQ(Run({"GLOBAL"}).status, 0);
  const std::string earlier = ReadBytes(dir.File("export.txt"));
  Finished again = Run({"--again", "A0001&2021&09&01"});
  ASSERT_EQ(again.status, 0) << again.err;
  const std::string whole = ReadBytes(dir.File("export.txt"));
  // As a run killed between its first commit and its first write leaves
  // it: the earlier run's file where the run would have kept it beside.
  const std::string kept = After(again.out, "kept earlier export file: ");
  ASSERT_FALSE(kept.empty()) << again.out;
  std::filesystem::rename(dir.File(kept), dir.File("export.txt"));
  Finished check = RunKvd27({"check", "--db", database.target()}, dir.path());
  EXPECT_EQ(check.status, 3) << check.err;
  EXPECT_NE(check.out.find("missing from it: 7\n"), std::string::npos) << check.out;
  EXPECT_NE(check.out.find("--invoices 7 --file export.txt\n"), std::string::npos) << check.out;
  Finished written = RunKvd27(
      {"export", "--db", database.target(), "--invoices", "7", "--file", "export.txt"}, dir.path());
  ASSERT_EQ(written.status, 0) << written.err;
  EXPECT_EQ(ReadBytes(dir.File("export.txt")), whole);
  const std::string kept_again = After(written.err, "kept earlier export file: ");
  ASSERT_FALSE(kept_again.empty()) << written.err;
  EXPECT_EQ(ReadBytes(dir.File(kept_again)), earlier);
}

TEST_F(LedgerTest, SixteenRunsAtOnceOverOverlappingQueuesInvoiceEveryPeriodOnce) {
  // A month of 300 periods, and sixteen desks each asked for all of it,
  // each starting at another place in the queue: they meet all the way.
  constexpr int kPeriods = 300;
  constexpr int kRuns = 16;
  TestDatabase month;
  TempDir month_dir;
  ASSERT_NO_FATAL_FAILURE(MakeLoadedDatabase(month, month_dir.path(), kPeriods, "export.txt"));
  std::unique_ptr<Database> month_db;
  ASSERT_TRUE(OpenDatabase(month.target(), false, &month_db).ok());
  std::vector<pid_t> pids;
  std::vector<std::string> desks;
  for (int p = 0; p < kRuns; ++p) {
    desks.push_back(month_dir.path() + "/desk" + std::to_string(p));
    std::filesystem::create_directory(desks.back());
    const int k = p * 19 % kPeriods;
    std::ofstream(desks.back() + "/queue.txt") << QueueText(k + 1, kPeriods - k) << QueueText(1, k);
    pids.push_back(StartGlobalRun(month.target(), desks.back(), "queue.txt"));
  }
  int desks_that_billed = 0, left_out_meanwhile = 0;
  for (int p = 0; p < kRuns; ++p) {
    const std::string& desk = desks[static_cast<std::size_t>(p)];
    EXPECT_EQ(WaitFor(pids[static_cast<std::size_t>(p)]), 0)
        << "run " << p << ": " << ErrorsOf(desk);
    const std::string out = ReadBytes(desk + "/out.txt");
    if (After(out, "invoices registered: ").rfind("0", 0) != 0) ++desks_that_billed;
    for (std::size_t at = out.find("invoiced meanwhile"); at != std::string::npos;
         at = out.find("invoiced meanwhile", at + 1)) {
      ++left_out_meanwhile;
    }
  }
  Registered r = ReadRegistered(*month_db);
  ExpectConsistent(r);  // numbers 1..N without a gap
  EXPECT_EQ(r.numbers.size(), static_cast<std::size_t>(kPeriods));
  for (const auto& [agreement, numbers] : r.by_agreement) {
    EXPECT_EQ(numbers.size(), 1u) << agreement;
  }
  std::unique_ptr<Statement> s;
  ASSERT_TRUE(month_db->Prepare("SELECT COUNT(*) FROM KVD27_ARC", &s).ok());
  ASSERT_EQ(s->Step(), Statement::StepResult::kRow);
  EXPECT_EQ(s->ColumnInt(0), kPeriods);  // every invoice with its records
  // The runs did meet: several billed, and periods another desk took while
  // a run was under way were left out by name.
  EXPECT_GE(desks_that_billed, 2);
  EXPECT_GT(left_out_meanwhile, 0);
}

TEST_F(LedgerTest, ADeskStartedDuringAnotherDesksLongRunBillsAlongsideIt) {
  // A desk billing a long month holds the write lock through groups of
  // invoices; a second desk with periods of its own must get its turns
  // while the first runs on, not wait for it to end (or time out).
  constexpr int kLong = 1500, kShort = 100;
  if (BackendName() == "postgresql") {
    GTEST_SKIP() << "PostgreSQL commits each invoice and queues the waiters for its locks";
  }
  TestDatabase month;
  TempDir month_dir;
  ASSERT_NO_FATAL_FAILURE(
      MakeLoadedDatabase(month, month_dir.path(), kLong + kShort, "export.txt"));
  std::unique_ptr<Database> month_db;
  ASSERT_TRUE(OpenDatabase(month.target(), false, &month_db).ok());
  const std::string first = month_dir.path() + "/first", second = month_dir.path() + "/second";
  std::filesystem::create_directory(first);
  std::filesystem::create_directory(second);
  std::ofstream(first + "/queue.txt") << QueueText(1, kLong);
  const std::string short_queue = QueueText(kLong + 1, kShort);
  std::ofstream(second + "/queue.txt") << short_queue;
  const pid_t long_run = StartGlobalRun(month.target(), first, "queue.txt");
  // The second desk starts once the first is well under way.
  std::unique_ptr<Statement> count;
  ASSERT_TRUE(month_db->Prepare("SELECT COUNT(*) FROM FCT", &count).ok());
  for (int tries = 0; tries < 6000; ++tries) {
    ASSERT_EQ(count->Step(), Statement::StepResult::kRow);
    const std::int64_t n = count->ColumnInt(0);
    count->Reset();
    if (n >= 50) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const pid_t short_run = StartGlobalRun(month.target(), second, "queue.txt");
  EXPECT_EQ(WaitFor(short_run), 0) << ErrorsOf(second);
  EXPECT_EQ(WaitFor(long_run), 0) << ErrorsOf(first);
  Registered r = ReadRegistered(*month_db);
  ExpectConsistent(r);
  ASSERT_EQ(r.numbers.size(), static_cast<std::size_t>(kLong + kShort));
  // The short desk's invoices came before the long one's last.
  long short_first = r.numbers.back();
  for (std::size_t at = 0; at < short_queue.size(); at = short_queue.find('\n', at) + 1) {
    const std::string agreement = short_queue.substr(at, short_queue.find('&', at) - at);
    ASSERT_EQ(r.by_agreement[agreement].size(), 1u) << agreement;
    short_first = std::min(short_first, r.by_agreement[agreement][0]);
  }
  EXPECT_LT(short_first, r.numbers.back() - kShort);
}

}  // namespace
}  // namespace kvd27::testing
