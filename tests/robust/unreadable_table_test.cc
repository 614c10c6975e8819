// A host table the run cannot use: dropped (SQLite) or out of reach of the
// desk's role (PostgreSQL: a second role without rights on it). The real
// kvd27 command ends without exit 0, names the table with the database's
// own words, and registers nothing: the numbers already registered stay
// gapless, the counter stays on the last of them and the export file keeps
// its records. Never "no rows", never "completed".
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "cli/open_database.h"
#include "db/database.h"
#include "tests/host/test_database.h"
#include "tests/robust/workload.h"
#include "tests/support/temp_dir.h"

namespace kvd27::testing {
namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return s;
}

// A role of its own for each test process: roles belong to the whole
// server, which other tests share.
std::string DeskRole() { return "kvd27_desk_" + std::to_string(getpid()); }
constexpr const char* kDeskPassword = "desk-Pw-7";

void Exec(Database& db, const std::string& sql) {
  Status done = db.Exec(sql);
  ASSERT_TRUE(done.ok()) << sql << ": " << done.message();
}

class UnreadableTableTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (!OnPostgres()) return;
    std::string error;
    std::unique_ptr<Database> admin;
    if (OpenDatabase(TestServerUri(&error), false, &admin).ok()) {
      admin->Exec("DROP ROLE IF EXISTS " + DeskRole()).IgnoreError();
    }
  }

  // The target the run is given: the database itself on SQLite, the desk's
  // role on PostgreSQL (its password from PGPASSWORD, as a desk's would be
  // from its password file).
  std::string DeskTarget(const TestDatabase& database) {
    if (!OnPostgres()) return database.target();
    std::string target = database.target();
    const std::size_t at = target.find("postgres@");
    EXPECT_NE(at, std::string::npos) << target;
    if (at == std::string::npos) return target;
    return target.replace(at, 8, DeskRole());
  }
};

TEST_F(UnreadableTableTest, EachTableTheRunNeedsEndsItNamedAndRegistersNothing) {
  if (OnPostgres()) {
    std::string error;
    std::unique_ptr<Database> admin;
    Status opened = OpenDatabase(TestServerUri(&error), false, &admin);
    ASSERT_TRUE(opened.ok()) << error << opened.message();
    admin->Exec("DROP ROLE IF EXISTS " + DeskRole()).IgnoreError();
    ASSERT_NO_FATAL_FAILURE(
        Exec(*admin, "CREATE ROLE " + DeskRole() + " LOGIN PASSWORD '" + kDeskPassword + "'"));
    ASSERT_EQ(setenv("PGPASSWORD", kDeskPassword, 1), 0);
  }
  // The tables each invoice reads or writes, and the settings and trace
  // the run keeps (KVD27:Debug on, so that the trace is written).
  for (const char* table :
       {"CAD", "CRG", "MLC", "CPTV", "VCP", "CPV", "PRO", "DTS", "CNS", "FCT", "VSV", "RRU"}) {
    SCOPED_TRACE(table);
    TempDir dir;
    TestDatabase database;
    ASSERT_NO_FATAL_FAILURE(MakeLoadedDatabase(database, dir.path(), 4, "export.txt"));
    std::unique_ptr<Database> db;
    ASSERT_TRUE(OpenDatabase(database.target(), false, &db).ok());
    { std::ofstream(dir.path() + "/first.txt") << QueueText(1, 2); }
    { std::ofstream(dir.path() + "/second.txt") << QueueText(3, 2); }
    const std::vector<std::string> run = {
        "run",       "--db", DeskTarget(database), "--date",        "2021-09-30", "--company", "01",
        "--preview", "none", "--no-print",         "--destination", "Pantalla",   "--queue"};
    std::vector<std::string> first = run;
    first.insert(first.end(), {"first.txt", "GLOBAL"});
    std::vector<std::string> second = run;
    second.insert(second.end(), {"second.txt", "GLOBAL"});

    if (OnPostgres()) {
      ASSERT_NO_FATAL_FAILURE(Exec(*db, "GRANT USAGE ON SCHEMA public TO " + DeskRole() +
                                            "; GRANT SELECT, INSERT, UPDATE, DELETE ON ALL "
                                            "TABLES IN SCHEMA public TO " +
                                            DeskRole() +
                                            "; GRANT USAGE ON ALL SEQUENCES IN SCHEMA public TO " +
                                            DeskRole()));
    }
    // The desk invoices the first two agreements while it can.
    Finished f = RunKvd27(first, dir.path());
    ASSERT_EQ(f.status, 0) << f.err;
    ASSERT_TRUE(Contains(f.out, "invoices registered: 2 (1–2)")) << f.out;
    const std::string exported = ReadBytes(dir.path() + "/export.txt");
    ASSERT_FALSE(exported.empty());

    ASSERT_NO_FATAL_FAILURE(Exec(*db, "UPDATE VSV SET VALOR = '1' WHERE CLAVE = 'KVD27:Debug'"));
    std::string words;  // what the database says of the table
    if (OnPostgres()) {
      ASSERT_NO_FATAL_FAILURE(
          Exec(*db, std::string("REVOKE ALL ON ") + table + " FROM " + DeskRole()));
      words = "permission denied for table " + Lower(table);
    } else {
      ASSERT_NO_FATAL_FAILURE(Exec(*db, std::string("DROP TABLE ") + table));
      words = std::string("no such table: ") + table;
    }

    f = RunKvd27(second, dir.path());
    EXPECT_NE(f.status, 0) << f.out << f.err;
    EXPECT_FALSE(Contains(f.out, "completed")) << f.out;
    EXPECT_TRUE(Contains(f.err, table)) << f.err;
    EXPECT_TRUE(Contains(f.err, words)) << f.err;

    // Nothing registered, nothing exported, the numbers as they were.
    EXPECT_EQ(ReadBytes(dir.path() + "/export.txt"), exported);
    const bool gone = !OnPostgres() && (std::string(table) == "FCT" || table == std::string("CNS"));
    if (!gone) {
      const Registered r = ReadRegistered(*db);
      ExpectConsistent(r);
      EXPECT_EQ(r.numbers, (std::vector<long>{1, 2}));
    } else {
      // One of the two is left to tell.
      std::unique_ptr<Statement> s;
      ASSERT_TRUE(db->Prepare(std::string(table) == "FCT"
                                  ? "SELECT CONSECUTIVO FROM CNS"
                                  : "SELECT MAX(CAST(TRIM(N_FACTURA) AS INTEGER)) FROM FCT",
                              &s)
                      .ok());
      ASSERT_EQ(s->Step(), Statement::StepResult::kRow);
      EXPECT_EQ(s->ColumnInt(0), 2);
    }
    if (OnPostgres()) {
      db->Exec("DROP OWNED BY " + DeskRole()).IgnoreError();
    }
  }
}

}  // namespace
}  // namespace kvd27::testing
