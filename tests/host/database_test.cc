// The database layer: opening the SQLite file, statements, transactions and
// the host schema.
#include "db/database.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli/open_database.h"
#include "host/local/local_host.h"
#include "db/sqlite/sqlite_database.h"
#include "tests/host/host_fixture.h"

namespace kvd27::testing {
namespace {

using Rowset = std::vector<std::string>;

TEST(OpenDatabaseTest, RefusesAMissingFileAndDoesNotCreateIt) {
  TempDir dir;
  std::string path = dir.path() + "/missing.db";
  std::string error;
  EXPECT_EQ(OpenDatabase(path, /*create=*/false, &error), nullptr);
  EXPECT_NE(error.find("missing.db"), std::string::npos) << error;
  EXPECT_NE(error.find("does not exist"), std::string::npos) << error;
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(OpenDatabaseTest, CreatesTheFileWhenAsked) {
  TempDir dir;
  std::string path = dir.path() + "/new.db";
  std::string error;
  EXPECT_NE(OpenDatabase(path, /*create=*/true, &error), nullptr) << error;
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_NE(OpenDatabase(path, /*create=*/false, &error), nullptr) << error;
}

TEST(OpenDatabaseTest, RefusesAFileThatIsNotADatabase) {
  TempDir dir;
  std::string path = dir.path() + "/text.db";
  std::ofstream(path) << "this is no database, only a text of some length to be read\n";
  std::string error;
  EXPECT_EQ(OpenDatabase(path, /*create=*/false, &error), nullptr);
  EXPECT_NE(error.find("not a database"), std::string::npos) << error;
}

TEST(OpenDatabaseTest, RefusesAnEmptyName) {
  std::string error;
  EXPECT_EQ(OpenDatabase("", /*create=*/true, &error), nullptr);
  EXPECT_FALSE(error.empty());
}

class DatabaseTest : public HostTest {};

TEST_F(DatabaseTest, RunsInWalModeAndLeavesSyncingTheLogToTheHost) {
  EXPECT_EQ(Value("PRAGMA journal_mode"), "wal");
  EXPECT_EQ(Value("PRAGMA synchronous"), "1");  // NORMAL
  EXPECT_TRUE(db->CommitsNeedSync());
  EXPECT_EQ(Value("PRAGMA busy_timeout"), std::to_string(kSqliteBusyTimeoutMs));
}

TEST_F(DatabaseTest, BindsValuesAndReadsColumnsByIndexAndName) {
  auto s = db->Prepare("SELECT ? AS Texto, ? AS Entero, ? AS Real, ? AS Nada, ? AS Vacio");
  ASSERT_TRUE(s) << db->LastError();
  EXPECT_TRUE(s->BindText(1, "O'Brien"));
  EXPECT_TRUE(s->BindInt(2, 9007199254740993LL));
  EXPECT_TRUE(s->BindReal(3, 0.5));
  EXPECT_TRUE(s->BindNull(4));
  EXPECT_TRUE(s->BindText(5, ""));
  EXPECT_FALSE(s->BindText(6, "no such parameter"));
  ASSERT_EQ(s->Step(), Statement::StepResult::kRow);
  EXPECT_EQ(s->ColumnCount(), 5);
  EXPECT_EQ(s->ColumnName(0), "Texto");
  EXPECT_EQ(s->ColumnIndex("TEXTO"), 0);
  EXPECT_EQ(s->ColumnIndex("real"), 2);
  EXPECT_EQ(s->ColumnIndex("missing"), -1);
  EXPECT_EQ(s->ColumnText(0), "O'Brien");
  EXPECT_EQ(s->ColumnInt(1), 9007199254740993LL);
  EXPECT_EQ(s->ColumnReal(2), 0.5);
  EXPECT_TRUE(s->ColumnIsNull(3));
  EXPECT_EQ(s->ColumnText(3), "");
  EXPECT_FALSE(s->ColumnIsNull(4));  // '' is a text, not NULL
  EXPECT_EQ(s->Step(), Statement::StepResult::kDone);
  // Reset keeps the bindings.
  s->Reset();
  ASSERT_EQ(s->Step(), Statement::StepResult::kRow);
  EXPECT_EQ(s->ColumnText(0), "O'Brien");
}

TEST_F(DatabaseTest, PrepareRefusesEmptyTextsAndSecondStatements) {
  EXPECT_EQ(db->Prepare("   "), nullptr);
  EXPECT_FALSE(db->LastError().empty());
  EXPECT_EQ(db->Prepare("SELECT 1; DELETE FROM MLC"), nullptr);
  EXPECT_NE(db->LastError().find("more than one statement"), std::string::npos);
  EXPECT_NE(db->Prepare("SELECT 1;  -- done\n"), nullptr) << db->LastError();
  EXPECT_EQ(db->Prepare("SELEC 1"), nullptr);
  EXPECT_NE(db->LastError().find("syntax error"), std::string::npos) << db->LastError();
  EXPECT_NE(db->LastErrorCode().find("SQLite error 1"), std::string::npos) << db->LastErrorCode();
}

TEST_F(DatabaseTest, RollbackUndoesAndCommitKeeps) {
  EXPECT_FALSE(db->InTransaction());
  EXPECT_TRUE(db->Rollback());  // nothing open: harmless
  ASSERT_TRUE(db->Begin()) << db->LastError();
  EXPECT_TRUE(db->InTransaction());
  Sql("INSERT INTO LGJ (INFORME) VALUES ('A')");
  ASSERT_TRUE(db->Rollback()) << db->LastError();
  EXPECT_FALSE(db->InTransaction());
  EXPECT_EQ(Value("SELECT COUNT(*) FROM LGJ"), "0");
  ASSERT_TRUE(db->Begin()) << db->LastError();
  Sql("INSERT INTO LGJ (INFORME) VALUES ('B')");
  ASSERT_TRUE(db->Commit()) << db->LastError();
  EXPECT_EQ(Value("SELECT INFORME FROM LGJ"), "B");
}

TEST_F(DatabaseTest, BeginWaitsNoLongerThanTheBusyTimeout) {
  std::string error;
  auto other = OpenDatabase(db_path, false, &error);
  ASSERT_TRUE(other) << error;
  ASSERT_TRUE(other->Begin());
  db->SetBusyTimeout(50);
  EXPECT_FALSE(db->Begin());
  EXPECT_NE(db->LastError().find("locked"), std::string::npos) << db->LastError();
  EXPECT_NE(db->LastErrorCode().find("SQLite error 5"), std::string::npos) << db->LastErrorCode();
  ASSERT_TRUE(other->Commit());
  EXPECT_TRUE(db->Begin()) << db->LastError();
  EXPECT_TRUE(db->Rollback());
}

// ---- the schema -------------------------------------------------------------

std::vector<std::string> Columns(Database& db, const std::string& table) {
  std::vector<std::string> names;
  auto s = db.Prepare("SELECT * FROM " + table);
  EXPECT_TRUE(s) << table << ": " << db.LastError();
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
  };
  for (const auto& [table, columns] : tables) EXPECT_EQ(Columns(*db, table), columns) << table;
  EXPECT_EQ(Value("SELECT COUNT(*) FROM sqlite_schema WHERE type = 'table'"),
            std::to_string(tables.size()));
}

TEST_F(DatabaseTest, SchemaColumnTypesAndKeys) {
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
  EXPECT_EQ(Rows("SELECT name FROM pragma_index_info('MLC_PERIODO')"),
            (Rowset{"CONVENIO", "ANO", "MES", "PERIODO"}));
  EXPECT_EQ(Rows("SELECT name, type FROM pragma_table_info('FCT') WHERE name LIKE 'FECHA%'"),
            (Rowset{"FECHA|INTEGER", "FECHA_VEN|INTEGER"}));
}

TEST_F(DatabaseTest, SchemaCreationIsIdempotentAndKeepsRows) {
  Sql("INSERT INTO LGJ (INFORME) VALUES ('F1')");
  std::string error;
  ASSERT_TRUE(CreateSchema(*db, &error)) << error;
  EXPECT_EQ(Value("SELECT INFORME FROM LGJ"), "F1");
}

TEST_F(DatabaseTest, TextsThatLookLikeNumbersStayTexts) {
  Sql("INSERT INTO MLC (CONVENIO, ANO, MES, PERIODO) VALUES ('1', 2021, '09', 1)");
  EXPECT_EQ(Value("SELECT typeof(ANO) || ' ' || ANO || ' ' || typeof(PERIODO) FROM MLC"),
            "text 2021 text");
}

TEST_F(DatabaseTest, CreateSchemaReportsAFailure) {
  std::string error;
  auto other = OpenDatabase(db_path, false, &error);
  ASSERT_TRUE(other) << error;
  ASSERT_TRUE(other->Begin());
  db->SetBusyTimeout(20);
  EXPECT_FALSE(CreateSchema(*db, &error));
  EXPECT_NE(error.find("cannot create the host tables: database is locked"), std::string::npos)
      << error;
  EXPECT_FALSE(db->InTransaction());
}

TEST(HostSchemaTest, TheSchemaIsBuiltIntoTheProgram) {
  std::string_view sql = HostSchemaSql();
  EXPECT_NE(sql.find("CREATE TABLE IF NOT EXISTS MLC"), std::string_view::npos);
  EXPECT_NE(sql.find("CREATE INDEX IF NOT EXISTS MLC_PERIODO ON MLC (CONVENIO, ANO, MES, PERIODO)"),
            std::string_view::npos);
  EXPECT_NE(sql.find("CREATE TABLE IF NOT EXISTS RRU"), std::string_view::npos);
}

}  // namespace
}  // namespace kvd27::testing
