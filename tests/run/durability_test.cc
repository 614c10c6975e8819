// Registrations reach the disk in groups: one sync of the database log
// makes a group of invoices survive a power loss, and no export line
// carries an invoice's number before its group is synced. Reads share a
// snapshot, which never outlives a wait for a person. Watched through a
// file layer between SQLite and the disk, so only on SQLite.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "cli/open_database.h"
#include "db/database.h"
#include "host/local/durability_group.h"
#include "host/local/local_host.h"
#include "run/kvd27.h"
#include "tests/run/fixture.h"
#include "tests/support/sync_watch_vfs.h"

namespace kvd27::testing {
namespace {

using Rowset = std::vector<std::string>;

class DurabilityTest : public RunTest {
 protected:
  void SetUp() override {
    RunTest::SetUp();
    if (HasFatalFailure()) return;
    if (db->Backend() != "sqlite") GTEST_SKIP() << "the log is SQLite's";
    LoadExample();
    // The run's connection is opened through the watching layer.
    vfs = std::make_unique<SyncWatchVfs>();
    Status s = OpenDatabase(db_path, /*create=*/false, &db);
    ASSERT_TRUE(s.ok()) << s.message();
  }
  void TearDown() override {
    db.reset();  // its files go through the layer until they are closed
    vfs.reset();
    RunTest::TearDown();
  }

  // Draws a number, registers an invoice for it and keeps both.
  static bool Register(LocalHost& host, int n) {
    host.glo().modulo = "KVD27";
    if (!host.Ogencns()) return false;
    host.fct = FctRecord{};
    host.fct.cnsfct = "01#CNV" + std::to_string(n) + "#2021#09#01";
    host.fct.n_factura = std::to_string(host.cns.consecutivo);
    return host.AppendFCT() && host.CommitInvoice("");
  }

  std::unique_ptr<SyncWatchVfs> vfs;
};

TEST_F(DurabilityTest, RegistrationsAreSyncedOnceAGroupIsDueOrWhenAsked) {
  LocalHost host(*db, glo, {});
  const int before = vfs->wal_syncs();
  for (int n = 1; n <= 3; ++n) ASSERT_TRUE(Register(host, n)) << host.ErrorText();
  EXPECT_EQ(vfs->wal_syncs(), before) << "a commit synced the log by itself";
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM FCT"), Rowset{"3"});  // committed all the same

  EXPECT_TRUE(host.RegistrationsDurable(/*now=*/true));
  EXPECT_EQ(vfs->wal_syncs(), before + 1);
  EXPECT_TRUE(host.RegistrationsDurable(true));
  EXPECT_EQ(vfs->wal_syncs(), before + 1) << "nothing new to sync";

  // Asked without `now`, a group is synced when it is due: at the latest
  // after its size in registrations, however fast they come.
  constexpr int kGroup = DurabilityGroup::kSize, kMany = 3 * kGroup + 8;
  int waiting = 0, longest_wait = 0;
  for (int n = 4; n < 4 + kMany; ++n) {
    ASSERT_TRUE(Register(host, n)) << host.ErrorText();
    waiting = host.RegistrationsDurable(false) ? 0 : waiting + 1;
    longest_wait = std::max(longest_wait, waiting);
  }
  EXPECT_LT(longest_wait, kGroup);
  EXPECT_GE(vfs->wal_syncs(), before + 1 + kMany / kGroup);
}

TEST_F(DurabilityTest, ClosingTheConnectionSyncsWhatItCommitted) {
  // While another connection is open, closing one does not checkpoint the
  // log: only the connection's own sync makes its change durable.
  std::unique_ptr<Database> other;
  Status s = OpenDatabase(db_path, false, &other);
  ASSERT_TRUE(s.ok()) << s.message();
  ASSERT_TRUE(db->Exec("UPDATE VSV SET VALOR = 'X' WHERE CLAVE = 'KVD27:Debug'").ok());
  int before = vfs->wal_syncs();
  db.reset();
  EXPECT_EQ(vfs->wal_syncs(), before + 1);
  before = vfs->wal_syncs();
  other.reset();  // it changed nothing (SQLite's own checkpoint syncs the log)
  s = OpenDatabase(db_path, false, &db);
  ASSERT_TRUE(s.ok()) << s.message();
  EXPECT_EQ(Rows("SELECT VALOR FROM VSV WHERE CLAVE = 'KVD27:Debug'"), Rowset{"X"});
}

TEST_F(DurabilityTest, ACompleteRunLeavesEveryInvoiceSyncedAndExported) {
  const int before = vfs->wal_syncs();
  ASSERT_EQ(RunRequest("CNV001&2021&09&01"), 1);
  EXPECT_EQ(vfs->wal_syncs(), before + 1);
  EXPECT_EQ(ExportLines().size(), 10u);
  EXPECT_TRUE(platform.messages.empty());
}

TEST_F(DurabilityTest, AFailedSyncKeepsTheInvoicesOutOfTheExportFile) {
  vfs->FailWalSyncs(true);
  glo.qcnv = {QueueEntry("CNV001")};
  EXPECT_EQ(RunRequest("GLOBAL"), 2);
  ASSERT_EQ(platform.messages.size(), 1u);
  EXPECT_EQ(platform.messages[0].text.rfind("Error de la base de datos: ", 0), 0u)
      << platform.messages[0].text;
  EXPECT_NE(platform.messages[0].text.find("durable"), std::string::npos);
  // The invoice is committed, but the disk did not confirm it: its number
  // must not reach the ledger, nor any page.
  EXPECT_TRUE(ExportLines().empty());
  EXPECT_EQ(platform.previews, 0);
}

TEST_F(DurabilityTest, NoSnapshotIsHeldWhileAPersonReadsAMessage) {
  Sql("INSERT INTO MLC (CONVENIO, ANO, MES, PERIODO, NIT, CONCEPTO, VALOR) VALUES "
      "('CNV002','2021','09','01','999','S1',500);"
      "INSERT INTO CPV VALUES ('CNV002','2021','09','01','OTRO',80631);");
  glo.qcnv = {QueueEntry("CNV001"), QueueEntry("CNV002"), QueueEntry("CNV001")};
  std::unique_ptr<Database> other;
  Status opened = OpenDatabase(db_path, false, &other);
  ASSERT_TRUE(opened.ok()) << opened.message();
  std::string checkpoint;
  platform.on_message = [&] {
    // Someone renames the client meanwhile, and the log is checkpointed to
    // its end: no reader of the run may hold it back.
    ASSERT_TRUE(other->Exec("UPDATE PRO SET NOMBRE = 'CLIENTE RENOMBRADO' WHERE NIT = '900'").ok());
    std::unique_ptr<Statement> s;
    Status prepared = other->Prepare("PRAGMA wal_checkpoint(TRUNCATE)", &s);
    ASSERT_TRUE(prepared.ok()) << prepared.message();
    ASSERT_EQ(s->Step(), Statement::StepResult::kRow) << s->status().message();
    checkpoint = std::string(s->ColumnText(0));  // 1 when a reader blocked it
  };
  ASSERT_EQ(RunRequest("GLOBAL"), 1);
  ASSERT_EQ(platform.messages.size(), 1u);
  EXPECT_EQ(checkpoint, "0");
  ASSERT_EQ(platform.previewed_pages.size(), 3u);
  EXPECT_EQ(PageText(1, kEmppro), "CLIENTE UNO S.A.S.");
  EXPECT_EQ(PageText(3, kEmppro), "CLIENTE RENOMBRADO");
}

}  // namespace
}  // namespace kvd27::testing
