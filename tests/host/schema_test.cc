// The two schemas describe one database: created on SQLite and on the
// PostgreSQL test server, each database's own catalogue lists the same
// tables, with the same columns in the same order, and the same indexes by
// name. Types, collations and the columns an index covers are each
// backend's own and are not compared.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/open_database.h"
#include "db/database.h"
#include "host/local/local_host.h"
#include "tests/host/test_database.h"
#include "tests/support/temp_dir.h"

namespace kvd27::testing {
namespace {

// One line per table ("table MLC"), per column in its place ("column MLC 1
// ID") and per index made by CREATE INDEX ("index MLC MLC_PERIODO"), names
// in upper case: PostgreSQL folds unquoted names to lower case. Tables and
// indexes come in name order, columns in table order.
using Catalogue = std::vector<std::string>;

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// The rows of a query, each row's columns upper-cased and joined by ' '.
std::vector<std::string> Rows(Database& db, const std::string& sql) {
  std::vector<std::string> rows;
  std::unique_ptr<Statement> s;
  Status prepared = db.Prepare(sql, &s);
  EXPECT_TRUE(prepared.ok()) << sql << ": " << prepared.message();
  if (!s) return rows;
  Statement::StepResult r;
  while ((r = s->Step()) == Statement::StepResult::kRow) {
    std::string row;
    for (int i = 0; i < s->ColumnCount(); ++i) {
      if (i > 0) row += ' ';
      row += Upper(s->ColumnText(i));
    }
    rows.push_back(row);
  }
  EXPECT_EQ(r, Statement::StepResult::kDone) << sql << ": " << s->status().message();
  return rows;
}

void Append(const std::string& kind, const std::vector<std::string>& rows, Catalogue* out) {
  for (const std::string& row : rows) out->push_back(kind + " " + row);
}

Catalogue SqliteCatalogue(Database& db) {
  Catalogue c;
  std::vector<std::string> tables =
      Rows(db,
           "SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE 'sqlite%' "
           "ORDER BY upper(name)");
  Append("table", tables, &c);
  for (const std::string& t : tables) {
    Append("column",
           Rows(db, "SELECT '" + t + "', cid + 1, name FROM pragma_table_info('" + t +
                        "') ORDER BY cid"),
           &c);
  }
  // origin 'c': made by CREATE INDEX, not for a key or a UNIQUE constraint.
  Append("index",
         Rows(db,
              "SELECT t.name, i.name FROM sqlite_schema t, pragma_index_list(t.name) i "
              "WHERE t.type = 'table' AND t.name NOT LIKE 'sqlite%' AND i.origin = 'c' "
              "ORDER BY upper(i.name)"),
         &c);
  return c;
}

Catalogue PostgresCatalogue(Database& db) {
  Catalogue c;
  Append("table",
         Rows(db,
              "SELECT table_name FROM information_schema.tables WHERE table_schema = "
              "current_schema() AND table_type = 'BASE TABLE' ORDER BY upper(table_name)"),
         &c);
  Append("column",
         Rows(db,
              // A dropped column leaves a gap in ordinal_position: count instead.
              "SELECT table_name, row_number() OVER (PARTITION BY table_name ORDER BY "
              "ordinal_position), column_name FROM information_schema.columns "
              "WHERE table_schema = current_schema() ORDER BY upper(table_name), "
              "ordinal_position"),
         &c);
  // Without the indexes that back a primary key or a UNIQUE constraint.
  Append("index",
         Rows(db,
              "SELECT tablename, indexname FROM pg_indexes WHERE schemaname = current_schema() "
              "AND indexname NOT IN (SELECT conname FROM pg_constraint) "
              "ORDER BY upper(indexname)"),
         &c);
  return c;
}

class SchemaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(OnPostgres()) << "run with KVD27_TEST_BACKEND=postgresql";
    ASSERT_FALSE(dir.path().empty());
    std::string error;
    Status s = OpenDatabase(dir.File("host.db"), true, &sqlite);
    ASSERT_TRUE(s.ok()) << s.message();
    ASSERT_EQ(sqlite->Backend(), "sqlite");
    s = CreateSchema(*sqlite);
    ASSERT_TRUE(s.ok()) << s.message();
    ASSERT_TRUE(database.Create(dir.path(), &error)) << error;
    postgres = database.Connect(&error);
    ASSERT_TRUE(postgres) << error;
    ASSERT_EQ(postgres->Backend(), "postgresql");
    s = CreateSchema(*postgres);
    ASSERT_TRUE(s.ok()) << s.message();
  }

  TempDir dir;
  TestDatabase database;
  std::unique_ptr<Database> sqlite, postgres;
};

bool Has(const Catalogue& c, const std::string& line) {
  return std::find(c.begin(), c.end(), line) != c.end();
}

// "" when both list the same lines in the same order, else what differs.
std::string Differences(const Catalogue& on_sqlite, const Catalogue& on_postgres) {
  std::string out;
  for (const std::string& line : on_sqlite) {
    if (!Has(on_postgres, line)) out += "only on SQLite: " + line + "\n";
  }
  for (const std::string& line : on_postgres) {
    if (!Has(on_sqlite, line)) out += "only on PostgreSQL: " + line + "\n";
  }
  if (out.empty() && on_sqlite != on_postgres) {
    auto [a, b] = std::mismatch(on_sqlite.begin(), on_sqlite.end(), on_postgres.begin());
    out = "in another order from: " + *a + " (SQLite), " + *b + " (PostgreSQL)\n";
  }
  return out;
}

std::size_t Count(const Catalogue& c, const std::string& kind) {
  return std::count_if(c.begin(), c.end(),
                       [&](const std::string& line) { return line.rfind(kind + " ", 0) == 0; });
}

// How often `what` starts a line of a schema script.
std::size_t Statements(std::string_view script, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t at = 0; (at = script.find(what, at)) != std::string_view::npos; ++at) {
    if (at == 0 || script[at - 1] == '\n') ++n;
  }
  return n;
}

TEST_F(SchemaTest, BothDatabasesHoldTheSameTablesColumnsAndIndexes) {
  Catalogue on_sqlite = SqliteCatalogue(*sqlite);
  Catalogue on_postgres = PostgresCatalogue(*postgres);
  EXPECT_EQ(Differences(on_sqlite, on_postgres), "");
  // Every table and index the scripts create was read back, with columns.
  EXPECT_EQ(Count(on_sqlite, "table"), Statements(HostSchemaSql(), "CREATE TABLE "));
  EXPECT_EQ(Count(on_postgres, "table"), Statements(PostgresSchemaSql(), "CREATE TABLE "));
  EXPECT_EQ(Count(on_sqlite, "index"), Statements(HostSchemaSql(), "CREATE INDEX ") +
                                           Statements(HostSchemaSql(), "CREATE UNIQUE INDEX "));
  EXPECT_EQ(Count(on_postgres, "index"),
            Statements(PostgresSchemaSql(), "CREATE INDEX ") +
                Statements(PostgresSchemaSql(), "CREATE UNIQUE INDEX "));
  EXPECT_GT(Count(on_sqlite, "column"), Count(on_sqlite, "table"));
  EXPECT_TRUE(Has(on_sqlite, "column MLC 2 CONVENIO"));
}

// A change made to one of the two databases only is seen, as the one
// catalogue line it adds; undone, the two agree again.
TEST_F(SchemaTest, AChangeToOneSchemaOnlyIsSeen) {
  struct Case {
    bool on_sqlite;
    const char* change;
    const char* undo;
    std::vector<std::string> lines;  // what the catalogue gains
  };
  const Case cases[] = {
      {true,
       "ALTER TABLE MLC ADD COLUMN EXTRA TEXT",
       "ALTER TABLE MLC DROP COLUMN EXTRA",
       {"column MLC 9 EXTRA"}},
      {false,
       "ALTER TABLE CRG ADD COLUMN EXTRA TEXT",
       "ALTER TABLE CRG DROP COLUMN EXTRA",
       {"column CRG 10 EXTRA"}},
      {true, "CREATE INDEX MLC_NIT ON MLC (NIT)", "DROP INDEX MLC_NIT", {"index MLC MLC_NIT"}},
      {false,
       "CREATE INDEX CRG_CUENTA ON CRG (CUENTA)",
       "DROP INDEX CRG_CUENTA",
       {"index CRG CRG_CUENTA"}},
      {true,
       "CREATE TABLE EXTRA (A TEXT)",
       "DROP TABLE EXTRA",
       {"table EXTRA", "column EXTRA 1 A"}},
      {false,
       "CREATE TABLE EXTRA (A TEXT)",
       "DROP TABLE EXTRA",
       {"table EXTRA", "column EXTRA 1 A"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.on_sqlite ? "SQLite: " : "PostgreSQL: ") + k.change);
    Database& db = k.on_sqlite ? *sqlite : *postgres;
    Status changed = db.Exec(k.change);
    ASSERT_TRUE(changed.ok()) << changed.message();
    Catalogue on_sqlite = SqliteCatalogue(*sqlite);
    Catalogue on_postgres = PostgresCatalogue(*postgres);
    std::string expected;
    for (const std::string& line : k.lines) {
      expected += (k.on_sqlite ? "only on SQLite: " : "only on PostgreSQL: ") + line + "\n";
    }
    EXPECT_EQ(Differences(on_sqlite, on_postgres), expected);
    Status undone = db.Exec(k.undo);
    ASSERT_TRUE(undone.ok()) << undone.message();
    EXPECT_EQ(Differences(SqliteCatalogue(*sqlite), PostgresCatalogue(*postgres)), "");
  }
}

}  // namespace
}  // namespace kvd27::testing
