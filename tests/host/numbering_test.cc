// Invoice numbering: OGENCNS draws the number, the following AppendFCT
// registers the invoice and CommitInvoice keeps both with the invoice's
// export records, in one transaction; numbers are gapless and never drawn
// twice, also by concurrent connections.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "cli/open_database.h"
#include "db/database.h"
#include "host/local/local_host.h"
#include "tests/host/host_fixture.h"

namespace kvd27::testing {
namespace {

using Rowset = std::vector<std::string>;

class NumberingTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    glo.modulo = "KVD27";
    // An invoice for the third party FAIL cannot be inserted.
    RefuseInserts("FCT", "NEW.NIT = 'FAIL'", "invoice refused by the test");
    // The invoices here share one key: the key check has tests of its own.
    host->InvoiceAgain(true);
  }

  // Registers the invoice in the buffer and keeps it (without records),
  // committed as a run has it before anything of it leaves.
  static bool Keep(LocalHost& h) {
    return h.AppendFCT() && h.CommitInvoice("") && h.RegistrationsDurable(true);
  }

  // The count `sql` reads on another connection `other`; -1 when unread.
  static std::int64_t CountOn(Database& other, const char* sql) {
    std::unique_ptr<Statement> s;
    EXPECT_TRUE(other.Prepare(sql, &s).ok() && s->Step() == Statement::StepResult::kRow);
    return s ? s->ColumnInt(0) : -1;
  }

  // Draws a number and registers an invoice with it for `nit`; with
  // `durable` false it is only kept, as between the invoices of a run.
  static bool Register(LocalHost& h, const std::string& nit, bool* drawn = nullptr,
                       bool durable = true) {
    bool ok = h.Ogencns();
    if (drawn) *drawn = ok;
    if (!ok) return false;
    h.fct = FctRecord{};
    h.fct.nit = nit;
    h.fct.n_factura = std::to_string(h.cns.consecutivo);
    if (!durable) return h.AppendFCT() && h.CommitInvoice("");
    return Keep(h);
  }
};

TEST_F(NumberingTest, AMissingCounterStartsAtOneAndEachDrawRaisesIt) {
  ASSERT_TRUE(host->Ogencns()) << host->ErrorText();
  EXPECT_EQ(host->cns.consecutivo, 1);
  EXPECT_EQ(host->cns.modulo.str(), "KVD27");
  ASSERT_TRUE(Keep(*host)) << host->ErrorText();
  ASSERT_TRUE(host->Ogencns());
  EXPECT_EQ(host->cns.consecutivo, 2);
  ASSERT_TRUE(Keep(*host));
  EXPECT_EQ(Rows("SELECT * FROM CNS"), Rowset{"KVD27|2"});
  EXPECT_EQ(Value("SELECT COUNT(*) FROM FCT"), "2");
}

TEST_F(NumberingTest, CountersAreKeptPerModule) {
  Sql("INSERT INTO CNS VALUES ('KVD21', 41)");
  ASSERT_TRUE(Register(*host, "900"));
  glo.modulo = "KVD21";
  ASSERT_TRUE(host->Ogencns());
  EXPECT_EQ(host->cns.consecutivo, 42);
  host->fct.n_factura = "42";  // each invoice carries its own number
  ASSERT_TRUE(Keep(*host));
  EXPECT_EQ(Rows("SELECT * FROM CNS ORDER BY MODULO"), (Rowset{"KVD21|42", "KVD27|1"}));
}

TEST_F(NumberingTest, TheNumberIsCommittedWithItsInvoice) {
  auto other = Other();
  ASSERT_TRUE(host->Ogencns());
  EXPECT_TRUE(host->NumberPending());
  EXPECT_TRUE(db->InTransaction());
  host->rru.texto = " CONSECUTIVO         1";
  host->AppendRRU();  // goes into the same transaction
  // Another connection sees neither the number nor the trace line yet.
  auto count = [&](const char* sql) { return CountOn(*other, sql); };
  EXPECT_EQ(count("SELECT COUNT(*) FROM CNS"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM RRU"), 0);
  host->fct.nit = "900";
  ASSERT_TRUE(host->AppendFCT()) << host->ErrorText();
  // The row waits in the transaction for its records.
  EXPECT_TRUE(host->NumberPending());
  EXPECT_EQ(count("SELECT COUNT(*) FROM FCT"), 0);
  ASSERT_TRUE(host->CommitInvoice("record\r\n")) << host->ErrorText();
  EXPECT_FALSE(host->NumberPending());
  // Where commits are synced in groups the invoice waits for its group's
  // commit, which comes before anything of it leaves the run.
  if (db->CommitsNeedSync()) {
    EXPECT_TRUE(db->InTransaction());
    EXPECT_EQ(count("SELECT COUNT(*) FROM FCT"), 0);
    ASSERT_TRUE(host->RegistrationsDurable(true)) << host->ErrorText();
  }
  EXPECT_FALSE(db->InTransaction());
  EXPECT_EQ(count("SELECT COUNT(*) FROM CNS"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM FCT"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM RRU"), 1);
  EXPECT_EQ(Rows("SELECT CONSECUTIVO, REGISTROS, TEXTO FROM KVD27_ARC"), Rowset{"1|1|record\r\n"});
}

TEST_F(NumberingTest, AFailedInsertGivesTheNumberBack) {
  ASSERT_TRUE(Register(*host, "900"));
  ASSERT_TRUE(host->Ogencns());
  EXPECT_EQ(host->cns.consecutivo, 2);
  host->rru.texto = "trace line of the refused invoice";
  host->AppendRRU();
  host->fct.nit = "FAIL";
  EXPECT_FALSE(host->AppendFCT());
  EXPECT_NE(host->ErrorText().find("invoice refused by the test"), std::string::npos)
      << host->ErrorText();
  EXPECT_FALSE(host->NumberPending());
  EXPECT_FALSE(db->InTransaction());
  EXPECT_EQ(Rows("SELECT * FROM CNS"), Rowset{"KVD27|1"});
  EXPECT_EQ(Value("SELECT COUNT(*) FROM RRU"), "0");  // rolled back with the number
  ASSERT_TRUE(Register(*host, "901"));
  EXPECT_EQ(Rows("SELECT N_FACTURA, NIT FROM FCT ORDER BY ID"), (Rowset{"1|900", "2|901"}));
}

TEST_F(NumberingTest, AGroupIsCommittedWholeAndAFailedInvoiceInItGoesBackAlone) {
  if (!db->CommitsNeedSync()) GTEST_SKIP() << "each invoice commits its own transaction here";
  auto other = Other();
  auto count = [&](const char* sql) { return CountOn(*other, sql); };
  ASSERT_TRUE(Register(*host, "900", nullptr, /*durable=*/false)) << host->ErrorText();
  ASSERT_TRUE(Register(*host, "901", nullptr, /*durable=*/false)) << host->ErrorText();
  ASSERT_TRUE(host->Ogencns());
  EXPECT_EQ(host->cns.consecutivo, 3);
  host->rru.texto = "trace line of the refused invoice";
  host->AppendRRU();
  host->fct.nit = "FAIL";
  EXPECT_FALSE(host->AppendFCT());
  // The refused invoice went back to its mark; the two before it wait.
  EXPECT_TRUE(db->InTransaction());
  EXPECT_EQ(count("SELECT COUNT(*) FROM FCT"), 0);
  ASSERT_TRUE(Register(*host, "902", nullptr, /*durable=*/false)) << host->ErrorText();
  ASSERT_TRUE(host->RegistrationsDurable(true)) << host->ErrorText();
  EXPECT_FALSE(db->InTransaction());
  EXPECT_EQ(Rows("SELECT N_FACTURA, NIT FROM FCT ORDER BY ID"),
            (Rowset{"1|900", "2|901", "3|902"}));
  EXPECT_EQ(Rows("SELECT * FROM CNS"), Rowset{"KVD27|3"});
  EXPECT_EQ(Value("SELECT COUNT(*) FROM RRU"), "0");
}

TEST_F(NumberingTest, AGroupNeverMadeDurableIsNotKept) {
  if (!db->CommitsNeedSync()) GTEST_SKIP() << "each invoice commits its own transaction here";
  ASSERT_TRUE(Register(*host, "900", nullptr, /*durable=*/false)) << host->ErrorText();
  ASSERT_TRUE(Register(*host, "901", nullptr, /*durable=*/false)) << host->ErrorText();
  host.reset();  // as when the run dies before its group is due
  EXPECT_EQ(Value("SELECT COUNT(*) FROM FCT"), "0");
  EXPECT_EQ(Value("SELECT COUNT(*) FROM CNS"), "0");
  EXPECT_EQ(Value("SELECT COUNT(*) FROM KVD27_ARC"), "0");
}

TEST_F(NumberingTest, ANumberNotRegisteredIsDroppedByTheNextDraw) {
  ASSERT_TRUE(host->Ogencns());
  EXPECT_EQ(host->cns.consecutivo, 1);
  ASSERT_TRUE(host->Ogencns());
  EXPECT_EQ(host->cns.consecutivo, 1);
  ASSERT_TRUE(Keep(*host));
  EXPECT_EQ(Rows("SELECT * FROM CNS"), Rowset{"KVD27|1"});
}

TEST_F(NumberingTest, ANumberNotRegisteredIsDroppedWithTheHost) {
  ASSERT_TRUE(host->Ogencns());
  host.reset();
  EXPECT_FALSE(db->InTransaction());
  EXPECT_EQ(Value("SELECT COUNT(*) FROM CNS"), "0");
  LocalHost again(*db, glo, nullptr);
  ASSERT_TRUE(again.Ogencns());
  EXPECT_EQ(again.cns.consecutivo, 1);
}

TEST_F(NumberingTest, AppendWithoutANumberDoesNotTouchTheCounter) {
  ASSERT_TRUE(Register(*host, "900"));
  host->fct.nit = "902";
  host->fct.n_factura.clear();  // no number drawn, none registered
  ASSERT_TRUE(host->AppendFCT());
  host->fct.nit = "FAIL";
  EXPECT_FALSE(host->AppendFCT());
  EXPECT_EQ(Rows("SELECT * FROM CNS"), Rowset{"KVD27|1"});
  EXPECT_EQ(Value("SELECT COUNT(*) FROM FCT"), "2");
}

TEST_F(NumberingTest, ALockHeldPastTheTimeoutFailsTheDraw) {
  auto other = Other();
  // Another session in the middle of drawing: on SQLite it holds the write
  // lock, on PostgreSQL the counter's row.
  ASSERT_TRUE(other->Begin().ok());
  ASSERT_TRUE(other->Exec("INSERT INTO CNS (MODULO, CONSECUTIVO) VALUES ('KVD27', 0)").ok());
  db->SetBusyTimeout(50);
  EXPECT_FALSE(host->Ogencns());
  EXPECT_NE(host->ErrorText().find("KVD27"), std::string::npos) << host->ErrorText();
  EXPECT_NE(host->ErrorText().find(pg() ? "lock timeout" : "database is locked"), std::string::npos)
      << host->ErrorText();
  EXPECT_FALSE(host->NumberPending());
  EXPECT_FALSE(db->InTransaction());
  ASSERT_TRUE(other->Rollback().ok());
  ASSERT_TRUE(Register(*host, "900")) << host->ErrorText();
  EXPECT_EQ(host->cns.consecutivo, 1);
}

TEST_F(NumberingTest, ADrawWaitsForAnotherConnectionsInvoice) {
  auto other_db = Other();
  Globals other_glo;
  other_glo.modulo = "KVD27";
  LocalHost other(*other_db, other_glo, nullptr);
  other.InvoiceAgain(true);
  ASSERT_TRUE(other.Ogencns());
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    other.fct.nit = "900";
    EXPECT_TRUE(Keep(other));
  });
  ASSERT_TRUE(host->Ogencns()) << host->ErrorText();  // waits for the commit
  EXPECT_EQ(host->cns.consecutivo, 2);
  ASSERT_TRUE(Keep(*host));
  release.join();
}

TEST_F(NumberingTest, ConcurrentRunsDrawUniqueGaplessNumbers) {
  constexpr int kThreads = 4, kDraws = 40;
  std::atomic<int> registered{0}, refused{0}, failed_draws{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::unique_ptr<Database> thread_db;
      Status opened = OpenDatabase(db_path, false, &thread_db);
      ASSERT_TRUE(opened.ok()) << opened.message();
      Globals thread_glo;
      thread_glo.modulo = "KVD27";
      LocalHost h(*thread_db, thread_glo, nullptr);
      h.InvoiceAgain(true);
      for (int i = 0; i < kDraws; ++i) {
        bool fail = (i + t) % 5 == 0;  // every fifth invoice is refused
        bool drawn = false;
        bool ok = Register(h, fail ? "FAIL" : "T" + std::to_string(t), &drawn);
        if (!drawn) ++failed_draws;
        if (ok) ++registered;
        if (drawn && !ok) ++refused;
        EXPECT_EQ(ok, !fail) << h.ErrorText();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failed_draws, 0);
  EXPECT_EQ(refused, kThreads * kDraws / 5);
  const int n = registered;
  EXPECT_EQ(n, kThreads * kDraws - refused);
  std::vector<int> numbers;
  for (const std::string& r : Rows("SELECT N_FACTURA FROM FCT")) numbers.push_back(std::stoi(r));
  std::sort(numbers.begin(), numbers.end());
  std::vector<int> expected(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) expected[static_cast<std::size_t>(i)] = i + 1;
  EXPECT_EQ(numbers, expected);  // each number once, none missing
  EXPECT_EQ(Value("SELECT CONSECUTIVO FROM CNS WHERE MODULO = 'KVD27'"), std::to_string(n));
}

}  // namespace
}  // namespace kvd27::testing
