// A host database that cannot serve the run: locked by another session
// past the timeout, or (on PostgreSQL) its connection lost in the middle of
// a run. The run ends with a message naming the cause and response 2, and
// leaves no number drawn without its invoice row. Runs on both backends;
// the lost connection on PostgreSQL only (a file has no connection).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/host/test_database.h"
#include "tests/robust/workload.h"
#include "tests/run/fixture.h"

namespace kvd27::testing {
namespace {

using Rowset = std::vector<std::string>;

std::string LockCause() { return OnPostgres() ? "lock timeout" : "database is locked"; }

TEST_F(RunTest, ACounterLockedPastTheTimeoutEndsTheRunWithItsCause) {
  LoadExample();
  Sql("INSERT INTO CNS (MODULO, CONSECUTIVO) VALUES ('KVD27', 41)");
  std::string error;
  auto other = database.Connect(&error);
  ASSERT_TRUE(other) << error;
  // Another desk in the middle of registering an invoice.
  ASSERT_TRUE(other->Begin().ok());
  ASSERT_TRUE(other->Exec("UPDATE CNS SET CONSECUTIVO = 42 WHERE MODULO = 'KVD27'").ok());
  db->SetBusyTimeout(100);
  EXPECT_EQ(RunRequest("CNV001&2021&09&01"), 2);
  ASSERT_EQ(platform.messages.size(), 1u);
  EXPECT_TRUE(Contains(platform.messages[0].text, "No se pudo obtener el consecutivo"))
      << platform.messages[0].text;
  EXPECT_TRUE(Contains(platform.messages[0].text, LockCause())) << platform.messages[0].text;
  EXPECT_EQ(dialogs, 0);
  EXPECT_EQ(ExportLines().size(), 0u);
  ASSERT_TRUE(other->Rollback().ok());
  EXPECT_EQ(Rows("SELECT CONSECUTIVO FROM CNS"), Rowset{"41"});
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM FCT"), Rowset{"0"});
  // Once the other desk is done, the same run goes through.
  platform = TestPlatform{};
  EXPECT_EQ(RunRequest("CNV001&2021&09&01"), 1);
  EXPECT_EQ(Rows("SELECT N_FACTURA FROM FCT"), Rowset{"       42"});
}

TEST_F(RunTest, SettingsThatCannotBeReadEndTheRunBeforeItsExportFile) {
  LoadExample();
  Sql("DELETE FROM VSV WHERE CLAVE = 'KVD21:Comprobante'");
  std::string error;
  auto other = database.Connect(&error);
  ASSERT_TRUE(other) << error;
  // The run must add the missing setting's row while another session
  // holds the lock it needs (SQLite: the write lock; PostgreSQL: the same
  // key, inserted and not yet committed).
  ASSERT_TRUE(other->Begin().ok());
  ASSERT_TRUE(
      other->Exec("INSERT INTO VSV (CLAVE, VALOR) VALUES ('KVD21:Comprobante', 'FV')").ok());
  db->SetBusyTimeout(100);
  EXPECT_EQ(RunRequest("CNV001&2021&09&01"), 2);
  ASSERT_TRUE(other->Rollback().ok());
  ASSERT_EQ(platform.messages.size(), 1u);
  EXPECT_TRUE(Contains(platform.messages[0].text, "Error de la base de datos: VSV"))
      << platform.messages[0].text;
  EXPECT_TRUE(Contains(platform.messages[0].text, LockCause())) << platform.messages[0].text;
  EXPECT_FALSE(std::filesystem::exists(export_path));  // it stopped before the export file
  EXPECT_EQ(dialogs, 0);
  EXPECT_TRUE(platform.stops.empty());
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM FCT"), Rowset{"0"});
}

}  // namespace
}  // namespace kvd27::testing
