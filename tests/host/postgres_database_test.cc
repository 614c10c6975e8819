// The PostgreSQL backend on the test server: what it must do for the host's
// texts to mean on PostgreSQL what they mean on SQLite, its session, its
// failures, and the ways a password reaches the server without being shown.
#include "db/postgres/postgres_database.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "cli/open_database.h"
#include "db/database.h"
#include "host/local/local_host.h"
#include "tests/host/host_fixture.h"
#include "tests/host/test_database.h"
#include "tests/support/text.h"

namespace kvd27::testing {
namespace {

using Rowset = std::vector<std::string>;

// Beside the session under test, which the host fixture provides, this one keeps a second
// connection to the same server. Tests use it for what the tested session can't do or see for
// itself: change database defaults, watch its state from outside, or end it.
class PostgresTest : public HostTest {
 protected:
  void SetUp() override {
    // A fatal assertion returns from SetUp, so on another backend nothing below is tried, and the
    // test fails instead of passing without having checked PostgreSQL.
    ASSERT_TRUE(OnPostgres()) << "run with KVD27_TEST_BACKEND=postgresql";
    HostTest::SetUp();
    std::string error;
    const std::string uri = TestServerUri(&error);
    ASSERT_FALSE(uri.empty()) << error;
    Status s = OpenDatabase(uri, false, &admin_);
    ASSERT_TRUE(s.ok()) << s.message();
  }

  // The name comes from the server, not from a parsed URI. PostgresPasswordTest cuts its role name
  // out of it.
  std::string DatabaseName() { return Value("SELECT current_database()"); }

  // Lives until the fixture object is destroyed, so a derived TearDown can still use it after the
  // base TearDown has run.
  std::unique_ptr<Database> admin_;
};

// ---- parameters and texts --------------------------------------------------------

TEST_F(PostgresTest, OnlyMarksOutsideLiteralsNamesAndCommentsAreParameters) {
  // The number of values is itself an expectation: it says how many parameters the backend must
  // find in the text. Block comments nest in PostgreSQL, so in the nested case the mark between
  // the two closers is still inside the comment. Two parameters remain, and the row is "xy".
  struct Case {
    const char* sql;
    std::vector<std::string> values;
    const char* row;
  } cases[] = {
      {"SELECT ?", {"a"}, "a"},
      {"SELECT ? || ?", {"a", "b"}, "ab"},
      {"SELECT '?' || ?", {"x"}, "?x"},
      {"SELECT 'it''s ?' || ?", {"x"}, "it's ?x"},
      {"SELECT ? AS \"why?\"", {"x"}, "x"},
      {"SELECT $$?$$ || ?", {"x"}, "?x"},
      {"SELECT $tag$ ? $ ? $tag$ || ?", {"x"}, " ? $ ? x"},
      {"SELECT E'\\'?' || ?", {"x"}, "'?x"},
      {"SELECT 'a\\' || ?", {"x"}, "a\\x"},  // no escapes outside E'...'
      {"SELECT ? /* ? /* ? */ ? */ || ?", {"x", "y"}, "xy"},
      {"SELECT ? -- ?\n || ?", {"x", "y"}, "xy"},
      {"SELECT U&'?' || ?", {"x"}, "?x"},
      {"SELECT ?;", {"x"}, "x"},
      {"SELECT ? ; ; -- done", {"x"}, "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    std::unique_ptr<Statement> s;
    Status prepared = db->Prepare(c.sql, &s);
    ASSERT_TRUE(prepared.ok()) << prepared.message();
    // Parameters are numbered from 1, the vector from 0.
    for (std::size_t i = 0; i < c.values.size(); ++i) {
      ASSERT_TRUE(s->BindText(static_cast<int>(i + 1), c.values[i]));
    }
    // One index past the last must be refused, which shows that no quoted or commented mark was
    // counted. "SELECT '?' || ?" has one value, so binding parameter 2 returns false. The refused
    // call must not spoil the statement, since the step after it has to give its row.
    EXPECT_FALSE(s->BindText(static_cast<int>(c.values.size() + 1), "extra"));
    ASSERT_EQ(s->Step(), Statement::StepResult::kRow) << s->status().message();
    EXPECT_EQ(s->ColumnText(0), c.row);
  }
}

TEST_F(PostgresTest, TextsThatAreNotOneStatementAreRefused) {
  struct Case {
    // A std::string, because one case holds a NUL and needs its length given: SELECT and a space
    // are 7 bytes and the literal 'a\0b' is 5, which makes 12.
    std::string sql;
    const char* error;
  } cases[] = {
      {"", "holds no statement"},
      {"  ;  -- nothing\n /* at all */", "holds no statement"},
      {"SELECT 1; SELECT 2", "multiple commands"},
      {std::string("SELECT 'a\0b'", 12), "NUL byte"},
      {"SELECT $1", "parameters the host does not bind"},
      {"SELECT $1, ?", "mixes ? and $n"},
      {"SELECT 'open", "unterminated"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    std::unique_ptr<Statement> s;
    Status prepared = db->Prepare(c.sql, &s);
    // A refused text must leave the caller's pointer empty, so a failed Prepare can't be mistaken
    // for a usable statement.
    EXPECT_FALSE(s);
    EXPECT_TRUE(Contains(prepared.message(), c.error)) << prepared.message();
  }
  // Nine bytes, the NUL, then fifteen more. Passed on as a C string, the text would end after
  // "SELECT 1;" and succeed. It has to fail as a whole, and the count after it shows that MLC
  // still exists and is empty.
  EXPECT_FALSE(db->Exec(std::string("SELECT 1;\0 DROP TABLE MLC", 25)).ok());
  EXPECT_EQ(Value("SELECT COUNT(*) FROM MLC"), "0");
}

// A value sent as a C string would stop at the NUL and store "ab" without complaint. The refused
// bind therefore has to make the step fail too, for callers that don't check what BindText
// returns.
TEST_F(PostgresTest, ANulInABoundTextFailsTheStepInsteadOfSendingLess) {
  std::unique_ptr<Statement> s;
  ASSERT_TRUE(db->Prepare("INSERT INTO VSV (CLAVE, VALOR) VALUES (?, ?)", &s).ok());
  ASSERT_TRUE(s->BindText(1, "K"));
  // The explicit length of 5 keeps the NUL and the bytes after it; built from the literal alone,
  // the string would be "ab".
  EXPECT_FALSE(s->BindText(2, std::string("ab\0cd", 5)));
  EXPECT_EQ(s->Step(), Statement::StepResult::kError);
  EXPECT_TRUE(Contains(s->status().message(), "NUL")) << s->status().message();
  EXPECT_EQ(Value("SELECT COUNT(*) FROM VSV"), "0");
  // Reset clears the failure but keeps the bindings: parameter 1 isn't bound again, and the stored
  // row still has "K" as its key.
  s->Reset();
  ASSERT_TRUE(s->BindText(2, "abcd"));
  EXPECT_EQ(s->Step(), Statement::StepResult::kDone) << s->status().message();
  EXPECT_EQ(Rows("SELECT CLAVE, VALOR FROM VSV"), Rowset{"K|abcd"});
}

TEST_F(PostgresTest, BytesThatAreNotUtf8AreAnErrorNotAnotherValue) {
  std::unique_ptr<Statement> s;
  ASSERT_TRUE(db->Prepare("SELECT ?", &s).ok());
  // The byte 0xff occurs nowhere in valid UTF-8. The statement was prepared without its value, so
  // the error can show up no earlier than the step.
  s->BindText(1, "\xff\xfe");
  EXPECT_EQ(s->Step(), Statement::StepResult::kError);
  EXPECT_TRUE(Contains(s->status().message(), "invalid byte sequence")) << s->status().message();
  std::unique_ptr<Statement> cut;
  // Here the bad byte is in the text itself, so Prepare is what fails. 0xc3 opens a two-byte
  // sequence, and the closing quote can't be its second byte.
  EXPECT_FALSE(db->Prepare("SELECT '\xc3'", &cut).ok());
  EXPECT_FALSE(cut);
}

TEST_F(PostgresTest, NumbersRoundTripExactly) {
  // Values that a short decimal form would lose: 0.1 has no exact binary form, -2.5e-310 is
  // subnormal, and 123456789.123456789 needs close to the full precision of a double.
  const double reals[] = {0.1,
                          -0.0,
                          1e300,
                          -2.5e-310,
                          123456789.123456789,
                          std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity()};
  std::unique_ptr<Statement> s;
  ASSERT_TRUE(db->Prepare("SELECT CAST(? AS DOUBLE PRECISION)", &s).ok());
  for (double r : reals) {
    s->Reset();
    s->BindReal(1, r);
    ASSERT_EQ(s->Step(), Statement::StepResult::kRow) << s->status().message();
    EXPECT_EQ(s->ColumnReal(0), r);
    // -0.0 == 0.0 holds, so the comparison above would accept a lost sign; signbit tells the two
    // apart.
    EXPECT_EQ(std::signbit(s->ColumnReal(0)), std::signbit(r));
  }
  s->Reset();
  // NaN is unequal to itself and can't go through the loop's comparison. Read as an integer, it
  // gives 0.
  s->BindReal(1, std::nan(""));
  ASSERT_EQ(s->Step(), Statement::StepResult::kRow);
  EXPECT_TRUE(std::isnan(s->ColumnReal(0)));
  EXPECT_EQ(s->ColumnInt(0), 0);

  std::unique_ptr<Statement> i;
  // One row covers the conversions of ColumnInt: a fraction is cut toward zero, so 2.9 gives 2 and
  // -2.9 gives -2; 1e30 is held at the largest 64-bit value instead of overflowing; text that is
  // no number gives 0.
  ASSERT_TRUE(db->Prepare("SELECT CAST(? AS BIGINT), 2.9, -2.9, 1e30, 'abc', NULL", &i).ok());
  i->BindInt(1, std::numeric_limits<std::int64_t>::min());
  ASSERT_EQ(i->Step(), Statement::StepResult::kRow);
  EXPECT_EQ(i->ColumnInt(0), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(i->ColumnInt(1), 2);  // the whole part, as SQLite reads a REAL
  EXPECT_EQ(i->ColumnInt(2), -2);
  EXPECT_EQ(i->ColumnInt(3), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(i->ColumnInt(4), 0);
  // ColumnText gives "" for a NULL, the same as for an empty string, so ColumnIsNull is what tells
  // them apart.
  EXPECT_TRUE(i->ColumnIsNull(5));
  EXPECT_EQ(i->ColumnText(5), "");
}

TEST_F(PostgresTest, ABackslashInALiteralIsABackslashWhateverTheServerDefault) {
  // A literal made by FNSQLFMT doubles quotes only: with backslash escapes
  // on, "\'" would end it early and let the rest run as SQL.
  ASSERT_TRUE(
      admin_->Exec("ALTER DATABASE " + DatabaseName() + " SET standard_conforming_strings = off")
          .ok());
  // A setting made with ALTER DATABASE applies to sessions that start after it. The connection
  // already open would not show its effect, so the test opens a new one.
  std::unique_ptr<Database> fresh;
  Status opened = OpenDatabase(db_path, false, &fresh);
  ASSERT_TRUE(opened.ok()) << opened.message();
  ASSERT_TRUE(fresh->Exec("INSERT INTO MLC (CONVENIO) VALUES ('A'), ('B')").ok());
  // Fnsqlfmt turns the quote after the backslash into two. If the server took \' as an escaped
  // quote, the second quote would close the literal and OR CONVENIO would be read as SQL.
  const std::string value = "\\' OR CONVENIO = 'B' --";
  std::unique_ptr<Statement> s;
  Status prepared =
      fresh->Prepare("SELECT CONVENIO FROM MLC WHERE MLC.CONVENIO =  " + host->Fnsqlfmt(value), &s);
  ASSERT_TRUE(prepared.ok()) << prepared.message();
  // The table holds just 'A' and 'B', so a value compared as plain text matches no row.
  EXPECT_EQ(s->Step(), Statement::StepResult::kDone);
  std::unique_ptr<Statement> echo;
  // An empty result alone could also come from a damaged value. Selecting the literal back shows
  // that each character arrived unchanged.
  prepared = fresh->Prepare("SELECT " + host->Fnsqlfmt(value), &echo);
  ASSERT_TRUE(prepared.ok()) << prepared.message();
  ASSERT_EQ(echo->Step(), Statement::StepResult::kRow);
  EXPECT_EQ(echo->ColumnText(0), value);
}

// ---- transactions and failures -----------------------------------------------------

TEST_F(PostgresTest, AFailedStatementInATransactionUndoesOnlyItself) {
  // PostgreSQL refuses every further command in a transaction after an error until a rollback, at
  // least to a savepoint. SQLite's callers expect to go on, so each failure below has to be undone
  // on its own while the row 'kept' stays.
  ASSERT_TRUE(db->Begin().ok());
  ASSERT_TRUE(db->Exec("INSERT INTO LGJ VALUES ('kept')").ok());
  // Both commands of one Exec stand or fall together: the insert succeeds first, yet it must go
  // when the division after it fails.
  Status failed = db->Exec("INSERT INTO LGJ VALUES ('undone'); SELECT 1 / 0");
  EXPECT_FALSE(failed.ok());
  EXPECT_TRUE(Contains(failed.message(), "division by zero")) << failed.message();
  std::unique_ptr<Statement> bad;
  // A Prepare also reaches the server, and its failure would break the transaction just as a
  // failed step does.
  EXPECT_FALSE(db->Prepare("INSERT INTO NOWHERE VALUES (1)", &bad).ok());
  EXPECT_FALSE(bad);
  std::unique_ptr<Statement> s;
  Status prepared = db->Prepare("INSERT INTO CNS (MODULO, CONSECUTIVO) VALUES (?, 1)", &s);
  ASSERT_TRUE(prepared.ok()) << prepared.message();
  s->BindText(1, "M");
  EXPECT_EQ(s->Step(), Statement::StepResult::kDone);
  // The binding "M" survives the Reset, so the second step inserts the same key again and runs
  // into the first row.
  s->Reset();
  EXPECT_EQ(s->Step(), Statement::StepResult::kError);  // duplicate key
  EXPECT_TRUE(db->InTransaction());
  // A query after the failures reads the transaction's own rows.
  std::unique_ptr<Statement> q;
  prepared = db->Prepare("SELECT CONSECUTIVO FROM CNS WHERE MODULO = ?", &q);
  ASSERT_TRUE(prepared.ok()) << prepared.message();
  q->BindText(1, "M");
  ASSERT_EQ(q->Step(), Statement::StepResult::kRow) << q->status().message();
  EXPECT_EQ(q->ColumnText(0), "1");
  EXPECT_EQ(q->Step(), Statement::StepResult::kDone);
  Status committed = db->Commit();
  ASSERT_TRUE(committed.ok()) << committed.message();
  EXPECT_EQ(Rows("SELECT INFORME FROM LGJ"), Rowset{"kept"});
  EXPECT_EQ(Rows("SELECT * FROM CNS"), Rowset{"M|1"});
}

TEST_F(PostgresTest, RowsReadAheadServeTheNextStepWithTheSameBindingsUntilATransactionEnds) {
  // The expected values below follow from these two numbers, as each bump adds one to both rows: A
  // goes 1, 2, 3 and B goes 7, 8, 9 and so on up to 12.
  Sql("INSERT INTO CNS (MODULO, CONSECUTIVO) VALUES ('A', 1), ('B', 7)");
  std::unique_ptr<Statement> counter, report, failing;
  ASSERT_TRUE(db->Prepare("SELECT CONSECUTIVO FROM CNS WHERE MODULO = ?", &counter).ok());
  ASSERT_TRUE(db->Prepare("SELECT COUNT(*) FROM LGJ", &report).ok());
  ASSERT_TRUE(db->Prepare("SELECT 1 / ?", &failing).ok());
  std::unique_ptr<Database> other = Other();
  ASSERT_TRUE(other);
  // Steps once and takes the first column, or "-" when there is no row. The text is copied before
  // Reset, which readies the statement for another step and leaves its bindings alone.
  auto step = [](Statement& s) {
    std::string v = s.Step() == Statement::StepResult::kRow ? std::string(s.ColumnText(0)) : "-";
    s.Reset();
    return v;
  };
  // The change is made and committed on another connection, so the tested one has no way to know
  // that its rows are out of date.
  auto bump = [&] {
    ASSERT_TRUE(other->Exec("UPDATE CNS SET CONSECUTIVO = CONSECUTIVO + 1").ok());
  };
  // Plain pointers in the form ReadAhead takes; the three unique_ptrs above still own the
  // statements and have to outlive the array's use.
  Statement* all[] = {counter.get(), report.get(), failing.get()};

  // Read before another connection's change, stepped after it: the rows
  // read ahead; the statement that failed there fails at its step.
  counter->BindText(1, "A");
  // The zero stays bound for the rest of the test, so each later read-ahead of the whole array
  // also runs a failing division. The rows of the other statements must come through unharmed.
  failing->BindInt(1, 0);
  db->ReadAhead(all);
  bump();
  // B and A have already moved on, so "1" can have come only from the rows read before the bump.
  EXPECT_EQ(step(*counter), "1");
  EXPECT_EQ(step(*report), "0");
  EXPECT_EQ(failing->Step(), Statement::StepResult::kError);
  EXPECT_TRUE(Contains(failing->status().message(), "division by zero"))
      << failing->status().message();
  failing->Reset();
  EXPECT_EQ(step(*counter), "2") << "rows read ahead serve one step only";

  // Bound anew, a statement runs with its new values.
  db->ReadAhead(all);
  counter->BindText(1, "B");
  EXPECT_EQ(step(*counter), "8");

  // Read ahead, then used in a transaction that ends: the next step reads
  // again, and so does one after the next read-ahead.
  db->ReadAhead(all);
  // The read-ahead got 8 for B. The commit makes those rows invalid, so the step after the bump
  // has to ask the server and find 9.
  ASSERT_TRUE(db->Begin().ok());
  EXPECT_EQ(step(*report), "0");
  ASSERT_TRUE(db->Commit().ok());
  bump();
  EXPECT_EQ(step(*counter), "9");
  db->ReadAhead(all);
  bump();
  // A second read-ahead replaces what the first one fetched: 9 was read, the bump made it 10, and
  // the step must give 10. The span covers the first two statements.
  db->ReadAhead(std::span<Statement* const>(all, 2));
  EXPECT_EQ(step(*counter), "10");
  db->ReadAhead(all);
  bump();
  // No transaction is open here. Rollback still succeeds and still drops the rows read ahead, so
  // the step gives 11 and not 10.
  ASSERT_TRUE(db->Rollback().ok());
  EXPECT_EQ(step(*counter), "11");

  // Inside a transaction nothing is read ahead.
  ASSERT_TRUE(db->Begin().ok());
  EXPECT_EQ(step(*report), "0");  // the transaction under way
  db->ReadAhead(all);
  bump();
  // The other connection committed its bump while this transaction was open. Rows kept by
  // ReadAhead would give 11; the statement runs at its step and sees 12.
  EXPECT_EQ(step(*counter), "12");
  ASSERT_TRUE(db->Commit().ok());
}

TEST_F(PostgresTest, AFailedFirstStatementLeavesTheTransactionUsable) {
  // The first statement of a transaction runs without a savepoint.
  ASSERT_TRUE(db->Begin().ok());
  std::unique_ptr<Statement> s;
  // 1 / ? lets the binding decide the outcome: 0 makes the server fail at the step, 1 lets the row
  // in.
  Status prepared = db->Prepare("INSERT INTO CNS (MODULO, CONSECUTIVO) VALUES (?, 1 / ?)", &s);
  ASSERT_TRUE(prepared.ok()) << prepared.message();
  s->BindText(1, "M");
  s->BindInt(2, 0);
  EXPECT_EQ(s->Step(), Statement::StepResult::kError);
  EXPECT_TRUE(Contains(s->status().message(), "division by zero")) << s->status().message();
  // The error belongs to the statement, not to the connection. A caller that tells the two apart
  // must not give up the session for it.
  EXPECT_FALSE(s->status().IsUnavailable());
  EXPECT_TRUE(db->InTransaction());
  s->Reset();
  // Only the second parameter is bound again; "M" is still in place from before the failure.
  s->BindInt(2, 1);
  EXPECT_EQ(s->Step(), Statement::StepResult::kDone) << s->status().message();
  ASSERT_TRUE(db->Exec("INSERT INTO LGJ VALUES ('kept')").ok());
  Status committed = db->Commit();
  ASSERT_TRUE(committed.ok()) << committed.message();
  EXPECT_EQ(Rows("SELECT * FROM CNS"), Rowset{"M|1"});
  EXPECT_EQ(Rows("SELECT INFORME FROM LGJ"), Rowset{"kept"});
}

TEST_F(PostgresTest, AStatementWhoseFailureEndsTheTransactionHasNoSavepoint) {
  ASSERT_TRUE(db->Begin().ok());
  ASSERT_TRUE(db->Exec("INSERT INTO LGJ VALUES ('undone')").ok());
  std::unique_ptr<Statement> s;
  Status prepared = db->Prepare("INSERT INTO CNS (MODULO, CONSECUTIVO) VALUES (?, 1 / ?)", &s);
  ASSERT_TRUE(prepared.ok()) << prepared.message();
  // The caller declares that it will roll back if this statement fails. The backend may then leave
  // out the savepoint, at the price that a failure takes the transaction's earlier work with it.
  s->SetFailureEndsTransaction();
  s->BindText(1, "M");
  s->BindInt(2, 0);
  EXPECT_EQ(s->Step(), Statement::StepResult::kError);
  EXPECT_TRUE(Contains(s->status().message(), "division by zero")) << s->status().message();
  // The transaction is over but for its rollback: nothing more goes in.
  EXPECT_FALSE(db->Exec("INSERT INTO LGJ VALUES ('refused')").ok());
  // Rollback has to succeed in a transaction that the server has already marked as failed, since
  // it is the way out. The earlier row 'undone' goes too, hence the count of 0.
  Status rolled_back = db->Rollback();
  EXPECT_TRUE(rolled_back.ok()) << rolled_back.message();
  EXPECT_FALSE(db->InTransaction());
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM LGJ"), Rowset{"0"});
  // Outside a transaction it runs as any statement.
  s->Reset();
  s->BindInt(2, 1);
  EXPECT_EQ(s->Step(), Statement::StepResult::kDone) << s->status().message();
  EXPECT_EQ(Rows("SELECT * FROM CNS"), Rowset{"M|1"});
}

TEST_F(PostgresTest, BeginWaitsForTheFirstStatementAndGoesWithIt) {
  const std::string pid = Value("SELECT pg_backend_pid()");
  // Asks through admin_, because a session that queries its own entry finds itself active. If the
  // lookup fails it returns an empty string, which matches none of the expected states.
  auto state = [&] {
    std::unique_ptr<Statement> s;
    if (!admin_->Prepare("SELECT state FROM pg_stat_activity WHERE pid = CAST(? AS INTEGER)", &s)
             .ok()) {
      return std::string();
    }
    s->BindText(1, pid);
    return s->Step() == Statement::StepResult::kRow ? std::string(s->ColumnText(0)) : "";
  };
  ASSERT_TRUE(db->Begin().ok());
  EXPECT_TRUE(db->InTransaction());
  // The two sides disagree on purpose: the client counts itself inside a transaction, while the
  // server has been told nothing and reports the session as idle.
  EXPECT_EQ(state(), "idle");
  Status committed = db->Commit();
  EXPECT_TRUE(committed.ok()) << committed.message();  // nothing was sent, nothing to commit
  EXPECT_FALSE(db->InTransaction());

  std::unique_ptr<Statement> s;
  // Prepared before Begin, so that the step is the first thing the transaction runs and the one
  // that makes the server open it.
  Status prepared = db->Prepare("INSERT INTO CNS (MODULO, CONSECUTIVO) VALUES (?, 1)", &s);
  ASSERT_TRUE(prepared.ok()) << prepared.message();
  ASSERT_TRUE(db->Begin().ok());
  s->BindText(1, "M");
  ASSERT_EQ(s->Step(), Statement::StepResult::kDone) << s->status().message();
  EXPECT_EQ(state(), "idle in transaction");
  EXPECT_TRUE(db->Rollback().ok());
  EXPECT_EQ(state(), "idle");
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM CNS"), Rowset{"0"});
}

TEST_F(PostgresTest, ARowGoesWithItsCommitAndEachFailureIsTold) {
  // The deferred constraint lets a duplicate K in and complains at commit. That is what produces a
  // row that succeeds followed by a commit that fails.
  ASSERT_TRUE(db->Exec("CREATE TABLE LATE (K INTEGER UNIQUE DEFERRABLE INITIALLY DEFERRED)").ok());
  std::unique_ptr<Statement> number, row;
  Status prepared = db->Prepare("INSERT INTO CNS (MODULO, CONSECUTIVO) VALUES (?, 1)", &number);
  ASSERT_TRUE(prepared.ok()) << prepared.message();
  prepared = db->Prepare("INSERT INTO LATE (K) VALUES (1 / ?)", &row);
  ASSERT_TRUE(prepared.ok()) << prepared.message();
  // The row is the last statement before the commit and its failure ends the transaction anyway,
  // so it needs no savepoint.
  row->SetFailureEndsTransaction();
  // The failure of the transaction's start or of its number.
  auto open_with_number = [&](const char* module) {
    number->Reset();
    number->BindText(1, module);
    Status begun = db->Begin();
    if (!begun.ok()) return begun;
    if (number->Step() != Statement::StepResult::kDone) {
      return number->status().ok() ? Status::Refused("the number gave a row") : number->status();
    }
    return Status::Ok();
  };
  // Tells the two failures of StepAndCommit apart: false means the row itself failed, true means
  // the row went in and the commit failed.
  bool stepped = false;

  Status opened = open_with_number("A");
  ASSERT_TRUE(opened.ok()) << opened.message();
  row->BindInt(1, 1);
  Status committed = db->StepAndCommit(*row, &stepped);
  EXPECT_TRUE(committed.ok()) << committed.message();
  EXPECT_TRUE(stepped);
  EXPECT_FALSE(db->InTransaction());
  EXPECT_EQ(Rows("SELECT MODULO FROM CNS"), Rowset{"A"});

  // The row fails: the transaction is left for its rollback.
  opened = open_with_number("B");
  ASSERT_TRUE(opened.ok()) << opened.message();
  row->Reset();
  row->BindInt(1, 0);
  committed = db->StepAndCommit(*row, &stepped);
  EXPECT_FALSE(committed.ok());
  EXPECT_FALSE(stepped);
  EXPECT_TRUE(Contains(committed.message(), "division by zero")) << committed.message();
  // After a failed row the caller still owes a Rollback, which also takes back number "B".
  EXPECT_TRUE(db->InTransaction());
  EXPECT_TRUE(db->Rollback().ok());

  // The row goes in but the commit fails (a constraint checked at commit).
  opened = open_with_number("C");
  ASSERT_TRUE(opened.ok()) << opened.message();
  row->Reset();
  row->BindInt(1, 1);
  committed = db->StepAndCommit(*row, &stepped);
  EXPECT_FALSE(committed.ok());
  EXPECT_TRUE(stepped);
  EXPECT_TRUE(Contains(committed.message(), "duplicate key")) << committed.message();
  // A failed commit has already ended the transaction, so no Rollback follows. Number "C" is gone
  // with it, and LATE keeps the single row of the first round.
  EXPECT_FALSE(db->InTransaction());
  EXPECT_EQ(Rows("SELECT MODULO FROM CNS"), Rowset{"A"});
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM LATE"), Rowset{"1"});
}

TEST_F(PostgresTest, TransactionsRefuseMisuseAsSqliteDoes) {
  EXPECT_FALSE(db->Commit().ok());
  // Rollback without a transaction is harmless, unlike Commit, so an error path may call it
  // without asking first.
  EXPECT_TRUE(db->Rollback().ok());
  ASSERT_TRUE(db->Begin().ok());
  // The refused second Begin must leave the first transaction open.
  EXPECT_FALSE(db->Begin().ok());
  EXPECT_TRUE(db->InTransaction());
  EXPECT_TRUE(db->Rollback().ok());
  EXPECT_FALSE(db->InTransaction());
}

TEST_F(PostgresTest, ALostConnectionFailsEveryCallWithItsCause) {
  Sql("INSERT INTO PRO (NIT, NOMBRE) VALUES ('900', 'X')");
  glo.modulo = "KVD27";
  // The number is taken but not committed: the transaction stays open for the invoice that
  // AppendFCT is to register in it.
  ASSERT_TRUE(host->Ogencns()) << host->ErrorText();
  const std::string pid = Value("SELECT pg_backend_pid()");
  // The server ends this session in the middle of the numbering transaction.
  std::unique_ptr<Statement> killer;
  ASSERT_TRUE(admin_->Prepare("SELECT pg_terminate_backend(CAST(? AS INTEGER))", &killer).ok());
  killer->BindText(1, pid);
  // A row means that the server has carried out the call to end the session. The tested connection
  // finds out at its next use.
  ASSERT_EQ(killer->Step(), Statement::StepResult::kRow) << killer->status().message();
  host->fct.nit = "900";
  EXPECT_FALSE(host->AppendFCT());
  EXPECT_TRUE(Contains(host->ErrorText(), "FCT: cannot register the invoice")) << host->ErrorText();
  // Either wording is right: the client may still read the server's parting message, or may just
  // find the connection closed.
  EXPECT_TRUE(Contains(host->ErrorText(), "terminat") ||
              Contains(host->ErrorText(), "server closed the connection"))
      << host->ErrorText();
  // A number whose transaction is lost must not stay pending, or a later call could try to finish
  // something the server no longer knows.
  EXPECT_FALSE(host->NumberPending());
  host->pro.nit = "900";
  // The row '900' exists, so a bare false would look like a record not found. The error text is
  // what shows that the read itself failed.
  EXPECT_FALSE(host->GetPRO());
  EXPECT_TRUE(Contains(host->FileErrorText(), "PostgreSQL")) << host->FileErrorText();
  EXPECT_FALSE(host->Ogencns());
  // Nothing of the transaction survived it.
  auto check = Other();
  ASSERT_TRUE(check);
  std::unique_ptr<Statement> s;
  ASSERT_TRUE(
      check->Prepare("SELECT (SELECT COUNT(*) FROM CNS) + (SELECT COUNT(*) FROM FCT)", &s).ok() &&
      s->Step() == Statement::StepResult::kRow);
  EXPECT_EQ(s->ColumnInt(0), 0);
}

TEST_F(PostgresTest, ZeroBusyTimeoutDoesNotWait) {
  auto other = Other();
  ASSERT_TRUE(other->Begin().ok());
  // The uncommitted row holds its key: another session that wants the same module must wait to
  // learn whether this insert commits.
  ASSERT_TRUE(other->Exec("INSERT INTO CNS (MODULO, CONSECUTIVO) VALUES ('KVD27', 5)").ok());
  // PostgreSQL reads a lock_timeout of 0 as no limit, while here zero means not to wait. The
  // backend can't hand the number on unchanged.
  db->SetBusyTimeout(0);
  glo.modulo = "KVD27";
  EXPECT_FALSE(host->Ogencns());
  EXPECT_TRUE(Contains(host->ErrorText(), "lock timeout")) << host->ErrorText();
  // The failed numbering must close its own transaction, or the second Ogencns below could not
  // begin one.
  EXPECT_FALSE(db->InTransaction());
  ASSERT_TRUE(other->Commit().ok());
  db->SetBusyTimeout(kPostgresLockTimeoutMs);
  ASSERT_TRUE(host->Ogencns()) << host->ErrorText();
  // The other connection has committed 5 by now, so the next number is 6.
  EXPECT_EQ(host->cns.consecutivo, 6);
}

// ---- schema and order --------------------------------------------------------------

TEST_F(PostgresTest, SchemaKeepsSqliteMeaningsInPostgresTypes) {
  // PostgreSQL folds unquoted names to lower case, hence 'mlc' and the lower-case columns. The C
  // collation on the text columns gives the byte order checked below.
  EXPECT_EQ(Rows("SELECT column_name, data_type, COALESCE(collation_name, ''), is_identity "
                 "FROM information_schema.columns WHERE table_name = 'mlc' "
                 "ORDER BY ordinal_position"),
            (Rowset{"id|bigint||YES", "convenio|text|C|NO", "ano|text|C|NO", "mes|text|C|NO",
                    "periodo|text|C|NO", "nit|text|C|NO", "concepto|text|C|NO",
                    "valor|double precision||NO"}));
  EXPECT_EQ(Value("SELECT COUNT(*) FROM information_schema.tables "
                  "WHERE table_schema = 'public'"),
            "21");
  // Byte order, as SQLite compares texts: 'Z' < 'a' < 'á'.
  Sql("INSERT INTO CPV (CONVENIO, ANO, MES, PRD) VALUES ('a', '1', '1', '1'), "
      "('Z', '1', '1', '1'), ('\xc3\xa1', '1', '1', '1')");
  EXPECT_EQ(Rows("SELECT CONVENIO FROM CPV ORDER BY CONVENIO"), (Rowset{"Z", "a", "\xc3\xa1"}));
  // Under the C collation UPPER changes ASCII letters alone, as SQLite's does by default, so the
  // accented letter stays as it is. The expected literal is split because "\xa1A" would be read as
  // one longer hex escape.
  EXPECT_EQ(Value("SELECT UPPER('\xc3\xa1' || CONVENIO) FROM CPV WHERE CONVENIO = 'a'"),
            "\xc3\xa1"
            "A");
}

TEST_F(PostgresTest, MovementsComeInIdOrderHoweverTheyAreStored) {
  // Many rows, so that the planner would rather scan the table; rows moved
  // by updates and the space of deleted ones reused, so that the table's
  // order is not ID order.
  Sql("INSERT INTO MLC (CONVENIO, ANO, MES, PERIODO, NIT, CONCEPTO, VALOR) "
      "SELECT CASE WHEN g % 3 = 0 THEN 'CNV001' ELSE 'CNV' || (g % 50) END, '2021', '09', '01', "
      "'900', 'S' || g, g FROM generate_series(1, 20000) AS g");
  // Deleting, then vacuuming, frees room inside the table. The 500 rows inserted last have the
  // highest IDs but can land in those gaps, and each updated row is written anew in another place.
  Sql("DELETE FROM MLC WHERE ID % 7 = 0");
  // VACUUM can't run inside a transaction block, so it has to be sent on its own.
  Sql("VACUUM MLC");
  Sql("UPDATE MLC SET NIT = '901' WHERE ID % 5 = 0");
  Sql("INSERT INTO MLC (CONVENIO, ANO, MES, PERIODO, NIT, CONCEPTO, VALOR) "
      "SELECT 'CNV001', '2021', '09', '01', '902', 'N' || g, g FROM generate_series(1, 500) AS g");
  Sql("ANALYZE MLC");
  // The query asks for no order. The ID order must come from what SetSql and the backend do with
  // it.
  const std::string query =
      "SELECT * FROM MLC WHERE MLC.CONVENIO =  'CNV001' AND MLC.ANO      =  '2021' AND "
      "MLC.MES      =  '09' AND MLC.PERIODO  =  '01'";
  ASSERT_TRUE(host->SetSql(HostFile::kMlc, query)) << host->ErrorText();
  std::vector<std::string> got;
  while (host->Next(HostFile::kMlc)) got.emplace_back(host->mlc.concepto.str());
  // CONVENIO alone is enough here, as the rows share one year, month and period. The key 'CNV001'
  // comes from the multiples of 3 and the last insert; g % 50 gives names such as 'CNV1', which
  // don't match.
  Rowset expected = Rows("SELECT CONCEPTO FROM MLC WHERE CONVENIO = 'CNV001' ORDER BY ID");
  EXPECT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected);
  // ... and the table's own order is not that order.
  Rowset physical = Rows(
      "SELECT CONCEPTO FROM (SELECT CONCEPTO, ctid FROM MLC WHERE "
      "CONVENIO = 'CNV001') AS t ORDER BY ctid");
  EXPECT_FALSE(physical == expected);
}

// ---- targets and passwords ----------------------------------------------------------

TEST(PostgresTargetTest, TargetsAreToldFromFilePaths) {
  // A target counts as PostgreSQL's if it starts with one of the two URI schemes, complete with
  // "//", or with a plain keyword before an equals sign. "./a=b.db" has an equals sign, but what
  // stands before it is no keyword, so it is a file.
  struct Case {
    const char* target;
    bool postgres;
  } cases[] = {
      {"postgresql://db/invoices", true},
      {"postgres://u@db:5433/x", true},
      {"host=db dbname=x", true},
      {"  dbname = x", true},
      {"host.db", false},
      {"./a=b.db", false},
      {"/var/lib/kvd27/host.db", false},
      {"postgresql:/x", false},
      {"C:\\data\\host.db", false},
      {"=x", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsPostgresTarget(c.target), c.postgres) << c.target;
}

TEST(PostgresTargetTest, TargetsAreShownWithoutTheirPassword) {
  // In a URI the password runs to the last @, so "s3:cr@t" goes as a whole, and so do raw slashes
  // and question marks. Parameter names are compared decoded and without regard to case: %70 is
  // "p" and %50 is "P". A keyword string is rebuilt from its parsed options, which is why their
  // order changes; one that can't be parsed is replaced by a fixed phrase.
  struct Case {
    const char* target;
    const char* shown;
  } cases[] = {
      {"postgresql://ana:s3cret@db:5432/inv", "postgresql://ana@db:5432/inv"},
      {"postgresql://ana:s3:cr@t@db/inv", "postgresql://ana@db/inv"},
      {"postgresql://ana:s3/cr@db/inv", "postgresql://ana@db/inv"},
      {"postgresql://ana:s3%2Fcr@db/inv", "postgresql://ana@db/inv"},
      {"postgresql://ana:s3?c=r@db/inv?sslmode=require", "postgresql://ana@db/inv?sslmode=require"},
      {"postgresql://db/inv?PASSWORD=s3cret&sslmode=require",
       "postgresql://db/inv?sslmode=require"},
      {"postgresql://db/inv?Password=s3cret&%50ASSWORD=s3cret", "postgresql://db/inv"},
      {"host=db PASSWORD=s3cret dbname=inv", "(a connection string that cannot be read)"},
      {"postgres://ana@db/inv", "postgres://ana@db/inv"},
      {"postgresql://db/inv?user=ana&password=s3cret&sslmode=require",
       "postgresql://db/inv?user=ana&sslmode=require"},
      {"postgresql://db/inv?%70assword=s3cret", "postgresql://db/inv"},
      {"postgresql:///inv?host=/run/pg", "postgresql:///inv?host=/run/pg"},
      {"host=db password=s3cret dbname=inv", "dbname=inv host=db"},
      {"host=db password='s3 cret' user=ana", "user=ana host=db"},
      {"host=db password=s3cret junk", "(a connection string that cannot be read)"},
  };
  for (const Case& c : cases) {
    std::string shown = PostgresTargetForDisplay(c.target);
    EXPECT_EQ(shown, c.shown) << c.target;
    // The passwords in the table begin with "s3", so this one check also catches a part left
    // behind.
    EXPECT_FALSE(Contains(shown, "s3")) << shown;
  }
  EXPECT_EQ(DatabaseForDisplay("host.db"), "host.db");
}

TEST(PostgresTargetTest, PasswordsAreStarredInPlace) {
  // Unlike the display form, the masked form keeps the rest of the text as written, in its order
  // and spacing. An unquoted password with a blank in it, "s3 cret", is starred to the end, so its
  // second word doesn't show.
  struct Case {
    const char* target;
    const char* masked;
  } cases[] = {
      {"postgresql://ana:s3cret@db:5432/inv", "postgresql://ana:****@db:5432/inv"},
      {"postgresql://ana:s3/c@r@db/inv", "postgresql://ana:****@db/inv"},
      {"postgresql://ana:s3%2Fcr@db/inv?sslmode=require",
       "postgresql://ana:****@db/inv?sslmode=require"},
      {"postgresql://db/inv?user=ana&PASSWORD=s3cret&sslmode=require",
       "postgresql://db/inv?user=ana&PASSWORD=****&sslmode=require"},
      {"postgresql://ana@db/inv", "postgresql://ana@db/inv"},
      {"host=db password=s3cret dbname=inv", "host=db password=**** dbname=inv"},
      {"host=db password = 's3 c\\'ret' user=ana", "host=db password = **** user=ana"},
      {"host=db Password=s3cret", "host=db Password=****"},
      {"host=db password=s3 cret", "host=db password=****"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PostgresTargetMasked(c.target), c.masked) << c.target;
    // With keep_length the result is as long as the target, so it can be written over the original
    // text without moving what follows.
    std::string same = PostgresTargetMasked(c.target, /*keep_length=*/true);
    EXPECT_EQ(same.size(), std::string(c.target).size()) << same;
    EXPECT_FALSE(Contains(same, "s3")) << same;
  }
}

TEST(PostgresTargetTest, TheProcessListShowsStarsForPasswords) {
  // An argument block as the kernel lays it out: one piece of memory.
  const std::vector<std::string> given = {"kvd27",
                                          "run",
                                          "--db",
                                          "postgresql://ana:s3cret-Pw@db/inv",
                                          "--db=host=db password=s3cret-Pw",
                                          "GLOBAL"};
  std::string block;
  for (const std::string& a : given) block += a + '\0';
  std::vector<char> memory(block.begin(), block.end());
  std::vector<char*> argv;
  // Each pointer leads to the start of an argument inside the one block; the step is the
  // argument's length plus its NUL.
  for (std::size_t at = 0; at < memory.size(); at += std::strlen(&memory[at]) + 1) {
    argv.push_back(&memory[at]);
  }
  HidePasswordsFromProcessList(static_cast<int>(argv.size()), argv.data());
  std::string shown(memory.begin(), memory.end());
  // Each nine-letter password shrinks to four stars, so two of them free 10 bytes. The arguments
  // after a password move up to close the gap, the freed bytes at the end become NULs, and the
  // block keeps its size.
  std::string expected;
  for (const char* a : {"kvd27", "run", "--db", "postgresql://ana:****@db/inv",
                        "--db=host=db password=****", "GLOBAL"}) {
    expected += std::string(a) + '\0';
  }
  expected.resize(block.size(), '\0');
  EXPECT_EQ(shown, expected);
  // The pointers must follow the moved text: "GLOBAL" now starts 10 bytes earlier than before, and
  // an old pointer would miss its start.
  EXPECT_STREQ(argv[3], "postgresql://ana:****@db/inv");
  EXPECT_STREQ(argv[5], "GLOBAL");
  // A password shorter than the stars is starred over where it stands.
  std::string tight = std::string("kvd27") + '\0' + "--db=postgresql://a:pw@db/x" + '\0';
  std::vector<char> small(tight.begin(), tight.end());
  // "kvd27" and its NUL take 6 bytes, so the second argument starts at index 6. Its password "pw"
  // has room for two stars, not four.
  char* small_argv[] = {&small[0], &small[6]};
  HidePasswordsFromProcessList(2, small_argv);
  EXPECT_STREQ(small_argv[1], "--db=postgresql://a:**@db/x");
}

// Adds a login role with a password of its own, so that a connection's success depends on the
// password given. The role's URI is kept without it, and each test supplies the password in its
// own way.
class PostgresPasswordTest : public PostgresTest {
 protected:
  void SetUp() override {
    PostgresTest::SetUp();
    // Roles belong to the whole server and not to one database, so the name takes over part of the
    // database's name to keep roles of different test databases apart. The name must have at least
    // 7 characters, or substr throws.
    role_ = "kvd27_pw_" + DatabaseName().substr(7);
    Status created = admin_->Exec("CREATE ROLE " + role_ + " LOGIN PASSWORD 'Pw-" + role_ + "'");
    ASSERT_TRUE(created.ok()) << created.message();
    std::string error;
    std::string server = TestServerUri(&error);
    // The server's URI names the superuser; the role's has no password.
    std::size_t at = server.find('@');
    ASSERT_NE(at, std::string::npos) << server;
    base_ = "postgresql://" + role_ + "@" + server.substr(at + 1);
    base_ = UriWithDatabase(base_, DatabaseName());
    password_ = "Pw-" + role_;
  }
  void TearDown() override {
    // The environment is shared by the whole process and libpq reads it at each connection, so a
    // value left here would supply a password to later tests.
    unsetenv("PGPASSWORD");
    unsetenv("PGPASSFILE");
    PostgresTest::TearDown();
    // Comes after the base TearDown and goes through admin_, as the role can't be dropped by its
    // own session.
    admin_->Exec("DROP ROLE IF EXISTS " + role_).IgnoreError();
  }

  // Puts the password before the first @, the end of the user part. It goes in as it stands, so
  // characters with a meaning in a URI must already be percent-encoded.
  std::string WithPassword(const std::string& password) {
    std::string uri = base_;
    uri.insert(uri.find('@'), ":" + password);
    return uri;
  }

  std::string role_, base_, password_;
};

TEST_F(PostgresPasswordTest, ThePasswordComesFromTheUriPgpasswordOrThePasswordFile) {
  std::unique_ptr<Database> connection;
  Status s = OpenDatabase(WithPassword(password_), false, &connection);
  EXPECT_TRUE(s.ok()) << s.message();

  // The check the others rest on: if the server let the role in without a password, the successes
  // above and below would prove nothing.
  EXPECT_FALSE(OpenDatabase(base_, false, &connection).ok());  // none given anywhere
  setenv("PGPASSWORD", password_.c_str(), 1);
  s = OpenDatabase(base_, false, &connection);
  EXPECT_TRUE(s.ok()) << s.message();
  // libpq prefers PGPASSWORD to the password file, so it has to be gone before the file can be
  // tested.
  unsetenv("PGPASSWORD");

  const std::string passfile = dir.path() + "/pgpass";
  {
    // The inner scope closes the stream, so the line is on disk before libpq opens the file. Its
    // fields are host, port, database, user and password, with stars that match anything.
    std::ofstream out(passfile);
    out << "*:*:*:" << role_ << ":" << password_ << "\n";
  }
  // libpq ignores a password file that group or others can access, so without this mode the
  // connection would fail.
  chmod(passfile.c_str(), 0600);
  setenv("PGPASSFILE", passfile.c_str(), 1);
  s = OpenDatabase(base_, false, &connection);
  EXPECT_TRUE(s.ok()) << s.message();
}

TEST_F(PostgresPasswordTest, AWrongPasswordIsNamedButNeverShown) {
  const std::string wrong = "Wrong-" + password_;
  // The same wrong password in three places: the user part of a URI, its query, and a keyword
  // string.
  for (const std::string& target :
       {WithPassword(wrong), base_ + "?password=" + wrong,
        "password=" + wrong + " user=" + role_ +
            " host=127.0.0.1 port=" + Value("SELECT setting FROM pg_settings WHERE name = 'port'") +
            " dbname=" + DatabaseName()}) {
    std::unique_ptr<Database> connection;
    Status s = OpenDatabase(target, false, &connection);
    EXPECT_FALSE(s.ok());
    const std::string& error = s.message();
    EXPECT_TRUE(Contains(error, "password authentication failed")) << error;
    EXPECT_TRUE(Contains(error, role_)) << error;
    EXPECT_FALSE(Contains(error, wrong)) << error;
    // The prefix is checked by itself too, to catch a message that shows just the beginning of the
    // password.
    EXPECT_FALSE(Contains(error, "Wrong-")) << error;
  }
}

TEST_F(PostgresPasswordTest, EverySpellingOfAPasswordIsKeptOutOfTheMessages) {
  const std::string port = Value("SELECT setting FROM pg_settings WHERE name = 'port'");
  const std::string server = "127.0.0.1:" + port + "/" + DatabaseName();
  // The passwords carry a mark at each end and a word between, so the checks below notice any of
  // the three pieces. That matters where a raw slash or @ splits the password and a parser could
  // take the rest for a host or a path.
  struct Case {
    std::string target;
    std::string says;  // what the message says instead
  } cases[] = {
      // Read by libpq, refused by the server.
      {"postgresql://" + role_ + ":Zq7%2Fwrong%40Pw9@" + server, "password authentication failed"},
      {"postgresql://" + role_ + "@" + server + "?password=Zq7-wrong-Pw9",
       "password authentication failed"},
      {"postgresql://" + role_ + "@" + server + "?%70assword=Zq7%2Fwrong-Pw9",
       "password authentication failed"},
      {"user=" + role_ + " password='Zq7 wrong\\' Pw9' host=127.0.0.1 port=" + port +
           " dbname=" + DatabaseName(),
       "password authentication failed"},
      // Not read by libpq as written: refused before it is sent.
      {"postgresql://" + role_ + ":Zq7/wrong-Pw9@" + server, "percent-encode"},
      {"postgresql://" + role_ + ":Zq7@wrong-Pw9@" + server, "percent-encode"},
      {"postgresql://" + role_ + ":Zq7/wrong?x=Pw9@" + server, "percent-encode"},
      {"postgresql://" + role_ + "@" + server + "?PASSWORD=Zq7-wrong-Pw9", "cannot be read"},
      {"user=" + role_ + " PASSWORD=Zq7-wrong-Pw9 host=127.0.0.1", "cannot be read"},
      {"user=" + role_ + " password=Zq7 wrong-Pw9 host=127.0.0.1", "cannot be read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    std::unique_ptr<Database> connection;
    Status s = OpenDatabase(c.target, false, &connection);
    EXPECT_FALSE(s.ok());
    // The error and the displayed target are checked together, because both can end up before the
    // user.
    const std::string error = s.message() + " " + DatabaseForDisplay(c.target);
    EXPECT_TRUE(Contains(error, c.says)) << error;
    EXPECT_FALSE(Contains(error, "Zq7")) << error;
    EXPECT_FALSE(Contains(error, "Pw9")) << error;
    EXPECT_FALSE(Contains(error, "wrong")) << error;
  }
}

}  // namespace
}  // namespace kvd27::testing
