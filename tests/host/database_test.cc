// The database layer: opening the SQLite file, statements, transactions and
// the host schema.
#include "db/database.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli/open_database.h"
#include "db/sqlite/sqlite_database.h"
#include "host/local/local_host.h"
#include "tests/host/host_fixture.h"

namespace kvd27::testing {
namespace {

using Rowset = std::vector<std::string>;

// SQLite can create a file merely by opening it, so a refusal has to come without that side
// effect: an empty missing.db left behind would count as an existing database the next time.
TEST(OpenDatabaseTest, RefusesAMissingFileAndDoesNotCreateIt) {
  TempDir dir;
  std::string path = dir.path() + "/missing.db";
  std::unique_ptr<Database> db;
  Status s = OpenDatabase(path, /*create=*/false, &db);
  EXPECT_EQ(db, nullptr);
  EXPECT_NE(s.message().find("missing.db"), std::string::npos) << s.message();
  EXPECT_NE(s.message().find("does not exist"), std::string::npos) << s.message();
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(OpenDatabaseTest, CreatesTheFileWhenAsked) {
  TempDir dir;
  std::string path = dir.path() + "/new.db";
  std::unique_ptr<Database> db;
  Status s = OpenDatabase(path, /*create=*/true, &db);
  EXPECT_NE(db, nullptr) << s.message();
  EXPECT_TRUE(std::filesystem::exists(path));
  // The second call may not create anything, so it succeeds only because the first one left a file
  // that opens as a database.
  s = OpenDatabase(path, /*create=*/false, &db);
  EXPECT_NE(db, nullptr) << s.message();
}

TEST(OpenDatabaseTest, RefusesAFileThatIsNotADatabase) {
  TempDir dir;
  std::string path = dir.path() + "/text.db";
  // The stream is a temporary, closed and flushed at the end of this statement, before the file is
  // opened as a database. The text must not be empty, since SQLite takes a file of zero bytes for
  // a new database.
  std::ofstream(path) << "this is no database, only a text of some length to be read\n";
  std::unique_ptr<Database> db;
  Status s = OpenDatabase(path, /*create=*/false, &db);
  EXPECT_EQ(db, nullptr);
  EXPECT_NE(s.message().find("not a database"), std::string::npos) << s.message();
}

// To SQLite an empty name means a private temporary database that vanishes on closing. It is
// refused even with create set, so that data cannot go into a store nobody can open again.
TEST(OpenDatabaseTest, RefusesAnEmptyName) {
  std::unique_ptr<Database> db;
  Status s = OpenDatabase("", /*create=*/true, &db);
  EXPECT_EQ(db, nullptr);
  EXPECT_FALSE(s.message().empty());
}

// A run commits for minutes on end: its log must still be copied into the
// database file and start over, though the copies are made on a thread of
// their own. 8,000 commits of a new page each make about 16,000 frames.
TEST(SqliteLogTest, TheLogIsCheckpointedAndStartsOverWhileItsWriterWritesOn) {
  TempDir dir;
  const std::string path = dir.path() + "/log.db";
  std::unique_ptr<Database> db;
  ASSERT_TRUE(OpenDatabase(path, /*create=*/true, &db).ok());
  ASSERT_TRUE(db->Exec("CREATE TABLE T (ID INTEGER PRIMARY KEY, B TEXT)").ok());
  std::unique_ptr<Statement> insert;
  ASSERT_TRUE(db->Prepare("INSERT INTO T (B) VALUES (?)", &insert).ok());
  // With pages of 4,096 bytes one row of 3,000 fits and two do not, so every insert needs a new
  // page of the table.
  const std::string row(3000, 'x');
  constexpr int kRows = 8000;
  std::uintmax_t longest_log = 0;
  for (int i = 0; i < kRows; ++i) {
    // Each row gets a transaction of its own, because SQLite can start the log over only between
    // write transactions. One long transaction would keep all its frames in the log until the end.
    ASSERT_TRUE(db->Begin().ok());
    insert->BindText(1, row);
    ASSERT_EQ(insert->Step(), Statement::StepResult::kDone) << insert->status().message();
    // A statement that has been stepped must be reset before SQLite accepts new bindings, so this
    // has to come before the next turn's BindText.
    insert->Reset();
    ASSERT_TRUE(db->Commit().ok());
    std::error_code ec;
    // SQLite starts over by writing from the front of the same file without shortening it, so the
    // size shows the longest the log has been. Without a log file this overload of file_size gives
    // the largest possible number, which would fail the bound below.
    longest_log = std::max(longest_log, std::filesystem::file_size(path + "-wal", ec));
  }
  // Frames of a page and a header each: without starting over the log
  // would hold all 16,000; it starts over by 4,000 and the frames written
  // while the thread's last checkpoint went on.
  EXPECT_LT(longest_log, 10000u * (4096 + 24)) << "the log never started over";
  // Measured while the connection is still open, since closing it copies the rest of the log
  // anyway. Of 8,000 * 3,000 = 24,000,000 bytes of rows at least half must have arrived; the other
  // half allows for commits not yet copied.
  EXPECT_GT(std::filesystem::file_size(path), std::uintmax_t{kRows} * 3000 / 2)
      << "the rows were not copied into the database file";
  // The statement belongs to the connection and is released first. When the last connection
  // closes, SQLite copies what remains of the log and deletes it, which the next check relies on.
  insert.reset();
  db.reset();
  EXPECT_FALSE(std::filesystem::exists(path + "-wal"));
  ASSERT_TRUE(OpenDatabase(path, /*create=*/false, &db).ok());
  std::unique_ptr<Statement> count;
  ASSERT_TRUE(db->Prepare("SELECT COUNT(*) FROM T", &count).ok());
  // The log is gone by now, so all 8,000 rows must come from the database file alone.
  ASSERT_EQ(count->Step(), Statement::StepResult::kRow);
  EXPECT_EQ(count->ColumnInt(0), kRows);
}

// Adds nothing to the fixture; the derived name gives these tests a suite of their own, each test
// still starting from a new database with empty host tables.
class DatabaseTest : public HostTest {};

TEST_F(DatabaseTest, RunsInWalModeAndLeavesSyncingTheLogToTheHost) {
  EXPECT_EQ(Value("PRAGMA journal_mode"), "wal");
  EXPECT_EQ(Value("PRAGMA synchronous"), "1");  // NORMAL
  // In WAL mode NORMAL syncs the log at checkpoints and not at each commit, so a commit can be
  // lost in a power cut until somebody syncs the log. This answer tells the host that the duty is
  // its own.
  EXPECT_TRUE(db->CommitsNeedSync());
  // The wait for another connection's lock is the connection's own
  // (NumberingTest.ADrawWaitsForAnotherConnectionsInvoice), not SQLite's.
}

TEST_F(DatabaseTest, BindsValuesAndReadsColumnsByIndexAndName) {
  std::unique_ptr<Statement> s;
  Status prepared =
      db->Prepare("SELECT ? AS Texto, ? AS Entero, ? AS Real, ? AS Nada, ? AS Vacio", &s);
  ASSERT_TRUE(prepared.ok()) << prepared.message();
  EXPECT_TRUE(s->BindText(1, "O'Brien"));
  // This is 2^53 + 1, which a double cannot hold: passed through one it would come back as
  // 9007199254740992. The check on column 1 thus shows that integers stay integers all the way.
  EXPECT_TRUE(s->BindInt(2, 9007199254740993LL));
  EXPECT_TRUE(s->BindReal(3, 0.5));
  EXPECT_TRUE(s->BindNull(4));
  EXPECT_TRUE(s->BindText(5, ""));
  // Parameters count from 1 and columns from 0. With five question marks 6 is the first index out
  // of range, and the bind reports it by returning false, leaving the statement usable.
  EXPECT_FALSE(s->BindText(6, "no such parameter"));
  ASSERT_EQ(s->Step(), Statement::StepResult::kRow);
  EXPECT_EQ(s->ColumnCount(), 5);
  EXPECT_EQ(s->ColumnName(0), "Texto");
  // Names are matched without regard to case, and a name that is not in the result gives -1 and
  // not an error.
  EXPECT_EQ(s->ColumnIndex("TEXTO"), 0);
  EXPECT_EQ(s->ColumnIndex("real"), 2);
  EXPECT_EQ(s->ColumnIndex("missing"), -1);
  EXPECT_EQ(s->ColumnText(0), "O'Brien");
  EXPECT_EQ(s->ColumnInt(1), 9007199254740993LL);
  EXPECT_EQ(s->ColumnReal(2), 0.5);
  EXPECT_TRUE(s->ColumnIsNull(3));
  // NULL reads as an empty text, the same as '' in the next column; ColumnIsNull is what tells the
  // two apart.
  EXPECT_EQ(s->ColumnText(3), "");
  EXPECT_FALSE(s->ColumnIsNull(4));  // '' is a text, not NULL
  EXPECT_EQ(s->Step(), Statement::StepResult::kDone);
  // Reset keeps the bindings.
  s->Reset();
  ASSERT_EQ(s->Step(), Statement::StepResult::kRow);
  EXPECT_EQ(s->ColumnText(0), "O'Brien");
}

TEST_F(DatabaseTest, PrepareRefusesEmptyTextsAndSecondStatements) {
  std::unique_ptr<Statement> s;
  Status prepared = db->Prepare("   ", &s);
  EXPECT_EQ(s, nullptr);
  EXPECT_FALSE(prepared.message().empty());
  // SQLite compiles the first statement of a text and hands back the rest. Ignoring that rest
  // would silently drop the DELETE, so the whole text is refused.
  prepared = db->Prepare("SELECT 1; DELETE FROM MLC", &s);
  EXPECT_EQ(s, nullptr);
  EXPECT_NE(prepared.message().find("more than one statement"), std::string::npos);
  // What follows the semicolon here is blanks and a comment, nothing that could run, so it does
  // not count as a second statement.
  prepared = db->Prepare("SELECT 1;  -- done\n", &s);
  EXPECT_NE(s, nullptr) << prepared.message();
  // The pointer still holds the statement prepared just before; a failed Prepare has to clear it,
  // or the caller would go on with the old statement.
  prepared = db->Prepare("SELEC 1", &s);
  EXPECT_EQ(s, nullptr);
  EXPECT_NE(prepared.message().find("syntax error"), std::string::npos) << prepared.message();
  EXPECT_NE(db->LastErrorCode().find("SQLite error 1"), std::string::npos) << db->LastErrorCode();
}

TEST_F(DatabaseTest, RollbackUndoesAndCommitKeeps) {
  EXPECT_FALSE(db->InTransaction());
  EXPECT_TRUE(db->Rollback().ok());  // nothing open: harmless
  Status s = db->Begin();
  ASSERT_TRUE(s.ok()) << s.message();
  EXPECT_TRUE(db->InTransaction());
  // Sql runs on the same connection, so the insert is part of the transaction opened above and
  // goes with it.
  Sql("INSERT INTO LGJ (INFORME) VALUES ('A')");
  s = db->Rollback();
  ASSERT_TRUE(s.ok()) << s.message();
  EXPECT_FALSE(db->InTransaction());
  EXPECT_EQ(Value("SELECT COUNT(*) FROM LGJ"), "0");
  s = db->Begin();
  ASSERT_TRUE(s.ok()) << s.message();
  Sql("INSERT INTO LGJ (INFORME) VALUES ('B')");
  s = db->Commit();
  ASSERT_TRUE(s.ok()) << s.message();
  EXPECT_EQ(Value("SELECT INFORME FROM LGJ"), "B");
}

TEST_F(DatabaseTest, BeginWaitsNoLongerThanTheBusyTimeout) {
  std::unique_ptr<Database> other;
  Status s = OpenDatabase(db_path, false, &other);
  ASSERT_TRUE(s.ok()) << s.message();
  // This connection begins but writes nothing, and the other's Begin below still fails: Begin
  // takes the write lock at once and does not wait for the first write.
  ASSERT_TRUE(other->Begin().ok());
  db->SetBusyTimeout(50);
  s = db->Begin();
  EXPECT_FALSE(s.ok());
  EXPECT_NE(s.message().find("locked"), std::string::npos) << s.message();
  // Error 5 is SQLite's code for a database busy with another connection.
  EXPECT_NE(db->LastErrorCode().find("SQLite error 5"), std::string::npos) << db->LastErrorCode();
  ASSERT_TRUE(other->Commit().ok());
  // The Begin that failed left nothing open, so the same connection can begin again as soon as the
  // lock is free.
  s = db->Begin();
  EXPECT_TRUE(s.ok()) << s.message();
  EXPECT_TRUE(db->Rollback().ok());
}

// ---- the schema -------------------------------------------------------------

std::vector<std::string> Columns(Database& db, const std::string& table) {
  std::vector<std::string> names;
  std::unique_ptr<Statement> s;
  // The statement is prepared but not stepped: the column names are known from then on, so this
  // works on empty tables and gives the declared order.
  Status prepared = db.Prepare("SELECT * FROM " + table, &s);
  EXPECT_TRUE(prepared.ok()) << table << ": " << prepared.message();
  // A table that is missing yields an empty list, which the caller's comparison then reports by
  // name.
  if (!s) return names;
  for (int i = 0; i < s->ColumnCount(); ++i) names.push_back(s->ColumnName(i));
  return names;
}

TEST_F(DatabaseTest, SchemaHasEveryTableWithItsColumns) {
  const std::vector<std::pair<std::string, Rowset>> tables = {
      {"MLC", {"ID", "CONVENIO", "ANO", "MES", "PERIODO", "NIT", "CONCEPTO", "VALOR"}},
      {"CRG",
       {"ID", "INFORME", "RENGLON", "AGRNGR", "AGRGRV", "DESCRIPCION", "CUENTA", "IND_NETO",
        "NATURALEZA"}},
      {"CAD", {"ID", "AGRUPACION", "CONCEPTO", "SIGNO", "PORCENTAJE"}},
      {"CPTV", {"CONCEPTO", "CONVENIO"}},
      {"VCP", {"CONVENIO", "CONCEPTO", "VARIABLE", "VALOR"}},
      {"CPV", {"CONVENIO", "ANO", "MES", "PRD", "MENSAJE", "FECHA"}},
      {"PRO", {"NIT", "NOMBRE", "NITNUM", "DV", "DIRECCION", "TELEFONO"}},
      {"DTS", {"TIPO", "CODIGO", "DESCRIPCION"}},
      {"CNV", {"CONVENIO", "NOMBRE"}},
      {"CPR", {"CODIGO", "DESCRIPCION"}},
      {"CPT", {"CODIGO", "DESCRIPCION"}},
      {"FCT",
       {"ID", "CNSFCT", "CIA", "TIPO", "NIT", "N_FACTURA", "FECHA", "FECHA_VEN", "DIAS", "USUARIO",
        "GRUPO", "ANO", "MES", "PRD"}},
      {"CNS", {"MODULO", "CONSECUTIVO"}},
      {"LGJ", {"INFORME"}},
      {"VSV", {"CLAVE", "VALOR", "DESCRIPCION", "TIPO"}},
      {"RRU", {"ID", "TEXTO"}},
      {"KVD27_VERSION", {"TABLA", "VERSION"}},
      {"KVD27_CORRIDA", {"ID", "CORRIDA", "ARCHIVO", "INICIO"}},
      {"KVD27_ARC", {"ID", "CONSECUTIVO", "CNSFCT", "CORRIDA", "REGISTROS", "TEXTO"}},
      {"KVD27_DISENO", {"CLAVE", "TEXTO"}},
      {"KVD27_PAGINA", {"ID", "CONSECUTIVO", "CNSFCT", "DISENO", "TEXTOS", "NETO"}},
  };
  for (const auto& [table, columns] : tables) EXPECT_EQ(Columns(*db, table), columns) << table;
  // Counts the tables the other way round: one added to the schema but not to the list above fails
  // here. SQLite's own tables would count too, such as the one AUTOINCREMENT makes.
  EXPECT_EQ(Value("SELECT COUNT(*) FROM sqlite_schema WHERE type = 'table'"),
            std::to_string(tables.size()));
}

TEST_F(DatabaseTest, SchemaColumnTypesAndKeys) {
  // pk is 0 for a column outside the primary key, otherwise its place in the key counted from 1.
  EXPECT_EQ(Rows("SELECT name, type, pk FROM pragma_table_info('MLC')"),
            (Rowset{"ID|INTEGER|1", "CONVENIO|TEXT|0", "ANO|TEXT|0", "MES|TEXT|0", "PERIODO|TEXT|0",
                    "NIT|TEXT|0", "CONCEPTO|TEXT|0", "VALOR|REAL|0"}));
  EXPECT_EQ(Rows("SELECT name, pk FROM pragma_table_info('CPTV') WHERE pk > 0"),
            (Rowset{"CONCEPTO|1", "CONVENIO|2"}));
  EXPECT_EQ(Rows("SELECT name, pk FROM pragma_table_info('VCP') WHERE pk > 0"),
            (Rowset{"CONVENIO|1", "CONCEPTO|2", "VARIABLE|3"}));
  EXPECT_EQ(Rows("SELECT name, pk FROM pragma_table_info('CPV') WHERE pk > 0"),
            (Rowset{"CONVENIO|1", "ANO|2", "MES|3", "PRD|4"}));
  EXPECT_EQ(Rows("SELECT name, pk FROM pragma_table_info('DTS') WHERE pk > 0"),
            (Rowset{"TIPO|1", "CODIGO|2"}));
  // The order matters as much as the columns: a search can use this index from its first column
  // onwards.
  EXPECT_EQ(Rows("SELECT name FROM pragma_index_info('MLC_PERIODO')"),
            (Rowset{"CONVENIO", "ANO", "MES", "PERIODO"}));
  EXPECT_EQ(Rows("SELECT name, type FROM pragma_table_info('FCT') WHERE name LIKE 'FECHA%'"),
            (Rowset{"FECHA|INTEGER", "FECHA_VEN|INTEGER"}));
}

TEST_F(DatabaseTest, SchemaCreationIsIdempotentAndKeepsRows) {
  Sql("INSERT INTO LGJ (INFORME) VALUES ('F1')");
  // SetUp has created the schema already, so this is the second run over the same tables.
  Status s = CreateSchema(*db);
  ASSERT_TRUE(s.ok()) << s.message();
  EXPECT_EQ(Value("SELECT INFORME FROM LGJ"), "F1");
}

TEST_F(DatabaseTest, TextsThatLookLikeNumbersStayTexts) {
  // ANO and PERIODO are given as the numbers 2021 and 1. The TEXT columns turn them into texts on
  // storing, which also keeps the leading zero of a month such as '09'.
  Sql("INSERT INTO MLC (CONVENIO, ANO, MES, PERIODO) VALUES ('1', 2021, '09', 1)");
  EXPECT_EQ(Value("SELECT typeof(ANO) || ' ' || ANO || ' ' || typeof(PERIODO) FROM MLC"),
            "text 2021 text");
}

TEST_F(DatabaseTest, CreateSchemaReportsAFailure) {
  std::unique_ptr<Database> other;
  Status s = OpenDatabase(db_path, false, &other);
  ASSERT_TRUE(s.ok()) << s.message();
  ASSERT_TRUE(other->Begin().ok());
  db->SetBusyTimeout(20);
  s = CreateSchema(*db);
  EXPECT_FALSE(s.ok());
  EXPECT_NE(s.message().find("cannot create the host tables: database is locked"),
            std::string::npos)
      << s.message();
  // A creation that fails must not leave a transaction open, or the next Begin on this connection
  // would fail as well.
  EXPECT_FALSE(db->InTransaction());
}

TEST(HostSchemaTest, TheSchemaIsBuiltIntoTheProgram) {
  // No database is opened: the script is read from the program itself. Its IF NOT EXISTS clauses
  // are what let CreateSchema run again over existing tables.
  std::string_view sql = HostSchemaSql();
  EXPECT_NE(sql.find("CREATE TABLE IF NOT EXISTS MLC"), std::string_view::npos);
  EXPECT_NE(sql.find("CREATE INDEX IF NOT EXISTS MLC_PERIODO ON MLC (CONVENIO, ANO, MES, PERIODO)"),
            std::string_view::npos);
  EXPECT_NE(sql.find("CREATE TABLE IF NOT EXISTS RRU"), std::string_view::npos);
}

}  // namespace
}  // namespace kvd27::testing
