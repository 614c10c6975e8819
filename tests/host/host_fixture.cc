/*
 * Builds the database that each host test runs on, takes it down again, and gives the tests short
 * ways to query it. SetUp creates the database, opens db on it, makes the host tables and puts a
 * LocalHost over that connection and glo. Sql, Rows and Value go through db too, so they take part
 * in a transaction the test has open there, while Other opens a second connection that stands
 * outside it. Problems are recorded as test failures and not returned.
 */
#include "tests/host/host_fixture.h"

#include <stdlib.h>

#include <filesystem>
#include <system_error>

#include "cli/open_database.h"

namespace kvd27::testing {

void HostTest::SetUp() {
  ASSERT_FALSE(dir.path().empty());
  std::string error;
  ASSERT_TRUE(database.Create(dir.path(), &error)) << error;
  db_path = database.target();
  Status s = OpenDatabase(db_path, /*create=*/true, &db);
  ASSERT_TRUE(s.ok()) << s.message();
  s = CreateSchema(*db);
  ASSERT_TRUE(s.ok()) << s.message();
  host = std::make_unique<LocalHost>(*db, glo, nullptr);
}

void HostTest::TearDown() {
  // The host works on *db and must go before it, and the connection must be closed before its
  // database is dropped.
  host.reset();
  db.reset();
  database.Drop();
}

void HostTest::RefuseInserts(const std::string& table, const std::string& condition,
                             const std::string& message) {
  Sql(RefuseInsertsSql(*db, table, condition, message));
}

std::unique_ptr<Database> HostTest::Other() {
  std::unique_ptr<Database> other;
  Status s = OpenDatabase(db_path, false, &other);
  EXPECT_TRUE(s.ok()) << s.message();
  return other;
}

void HostTest::Sql(const std::string& script) {
  Status s = db->Exec(script);
  // A failed ASSERT leaves only this helper; the test that called it is marked as failed but runs
  // on.
  ASSERT_TRUE(s.ok()) << s.message();
}

std::vector<std::string> HostTest::Rows(const std::string& query) {
  std::vector<std::string> rows;
  std::unique_ptr<Statement> s;
  Status prepared = db->Prepare(query, &s);
  EXPECT_TRUE(prepared.ok()) << prepared.message();
  if (!s) return rows;
  Statement::StepResult r;
  while ((r = s->Step()) == Statement::StepResult::kRow) {
    std::string row;
    for (int c = 0; c < s->ColumnCount(); ++c) {
      if (c) row += '|';
      // NULL reads as an empty text here, so a row's text does not tell NULL from ''.
      row += s->ColumnText(c);
    }
    rows.push_back(row);
  }
  EXPECT_EQ(r, Statement::StepResult::kDone) << s->status().message();
  return rows;
}

std::string HostTest::Value(const std::string& query) {
  std::vector<std::string> rows = Rows(query);
  EXPECT_EQ(rows.size(), 1u) << query;
  // The marker keeps a query without rows apart from one whose value is an empty text.
  return rows.empty() ? "<no row>" : rows[0];
}

}  // namespace kvd27::testing
