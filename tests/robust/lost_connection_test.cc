// The PostgreSQL server ends the run's session in the middle of a run:
// between two movement queries, and inside the numbering transaction. The
// run ends with a message naming the cause and response 2; the server
// undid the open transaction, so the number drawn for the lost invoice is
// not kept.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "cli/open_database.h"
#include "tests/host/test_database.h"
#include "tests/robust/workload.h"
#include "tests/run/fixture.h"

namespace kvd27::testing {
namespace {

using Rowset = std::vector<std::string>;

bool LostConnection(const std::string& text) {
  return Contains(text, "terminating connection") ||
         Contains(text, "server closed the connection") || Contains(text, "no connection");
}

class LostConnectionTest : public RunTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(OnPostgres()) << "run with KVD27_TEST_BACKEND=postgresql";
    RunTest::SetUp();
    LoadExample();
    Sql("INSERT INTO MLC (CONVENIO, ANO, MES, PERIODO, NIT, CONCEPTO, VALOR) "
        "SELECT 'CNV002', ANO, MES, PERIODO, '901', CONCEPTO, VALOR FROM MLC;"
        "INSERT INTO PRO VALUES ('901','CLIENTE DOS','800999888','1','CALLE 2','601');"
        "INSERT INTO CPV VALUES ('CNV002','2021','09','01','SEGUNDO',80631);");
    glo.qcnv = {QueueEntry("CNV001"), QueueEntry("CNV002")};
  }

  // What another session sees.
  std::vector<std::string> Seen(const std::string& query) {
    std::string error;
    auto other = database.Connect(&error);
    EXPECT_TRUE(other) << error;
    std::vector<std::string> rows;
    if (!other) return rows;
    std::unique_ptr<Statement> s;
    Status prepared = other->Prepare(query, &s);
    EXPECT_TRUE(prepared.ok()) << prepared.message();
    while (s && s->Step() == Statement::StepResult::kRow) rows.emplace_back(s->ColumnText(0));
    return rows;
  }
};

TEST_F(LostConnectionTest, BetweenQueriesTheRunEndsWithTheCause) {
  const std::string pid = Rows("SELECT pg_backend_pid()")[0];
  on_dialog = [&] {
    std::string error;
    auto admin = database.Connect(&error);
    ASSERT_TRUE(admin) << error;
    Status killed = admin->Exec("SELECT pg_terminate_backend(" + pid + ")");
    ASSERT_TRUE(killed.ok()) << killed.message();
  };
  EXPECT_EQ(RunRequest("GLOBAL"), 2);
  ASSERT_EQ(platform.messages.size(), 1u);
  EXPECT_TRUE(Contains(platform.messages[0].text, "Error de la base de datos: MLC"))
      << platform.messages[0].text;
  EXPECT_TRUE(LostConnection(platform.messages[0].text)) << platform.messages[0].text;
  EXPECT_TRUE(platform.stops.empty());  // not taken for a refused request
  EXPECT_EQ(platform.previews, 0);
  EXPECT_EQ(Seen("SELECT COUNT(*) FROM FCT"), Rowset{"0"});
  EXPECT_EQ(Seen("SELECT COUNT(*) FROM CNS"), Rowset{"0"});
}

TEST_F(LostConnectionTest, BetweenTheDrawAndTheInvoiceRowTheNumberIsNotKept) {
  // The second invoice's row takes the session down with it.
  Sql("CREATE FUNCTION lose_session() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
      "IF NEW.NIT = '800999888' THEN PERFORM pg_terminate_backend(pg_backend_pid()); "
      "PERFORM pg_sleep(10); END IF; RETURN NEW; END $$;"
      "CREATE TRIGGER lose_session BEFORE INSERT ON FCT FOR EACH ROW "
      "EXECUTE FUNCTION lose_session();");
  EXPECT_EQ(RunRequest("GLOBAL"), 2);
  ASSERT_EQ(platform.messages.size(), 1u);
  EXPECT_TRUE(Contains(platform.messages[0].text, "No se pudo registrar la factura 2"))
      << platform.messages[0].text;
  EXPECT_TRUE(LostConnection(platform.messages[0].text)) << platform.messages[0].text;
  EXPECT_EQ(Seen("SELECT N_FACTURA FROM FCT"), Rowset{"        1"});
  EXPECT_EQ(Seen("SELECT CONSECUTIVO FROM CNS"), Rowset{"1"});
}

}  // namespace
}  // namespace kvd27::testing

namespace kvd27::testing {
namespace {

// The second invoice's commit waits at the server (a deferred trigger)
// while another session acts on the run's session: the commit is in flight
// when the connection goes. What the run then says is checked against FCT.
class LostCommitTest : public LostConnectionTest {
 protected:
  void SetUp() override {
    LostConnectionTest::SetUp();
    Sql("CREATE FUNCTION slow_commit() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
        "IF NEW.CONSECUTIVO = 2 THEN PERFORM pg_sleep(30); END IF; RETURN NULL; END $$;"
        "CREATE CONSTRAINT TRIGGER slow_commit AFTER INSERT ON KVD27_ARC "
        "DEFERRABLE INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION slow_commit();");
    pid = Rows("SELECT pg_backend_pid()")[0];
    const std::string target = database.target();
    dbname = target.substr(target.rfind('/') + 1);
  }

  // Once the run's session sleeps in its commit, runs `sql` from another.
  std::thread ActInCommit(const std::string& sql) {
    return std::thread([this, sql] {
      std::string error;
      auto admin = database.Connect(&error);
      ASSERT_TRUE(admin) << error;
      for (int i = 0; i < 3000; ++i) {
        std::unique_ptr<Statement> s;
        ASSERT_TRUE(admin
                        ->Prepare("SELECT COUNT(*) FROM pg_stat_activity WHERE pid = " + pid +
                                      " AND wait_event = 'PgSleep'",
                                  &s)
                        .ok());
        if (s->Step() == Statement::StepResult::kRow && s->ColumnInt(0) == 1) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      // From the server's own database, which outlives a ban on this one.
      std::unique_ptr<Database> server;
      ASSERT_TRUE(OpenDatabase(TestServerUri(&error), false, &server).ok()) << error;
      Status done = server->Exec(sql);
      EXPECT_TRUE(done.ok()) << done.message();
    });
  }

  std::string pid, dbname;
};

TEST_F(LostCommitTest, ACommitCutOffIsReadBackAndTheMessageSaysItWasNotKept) {
  std::thread act = ActInCommit("SELECT pg_terminate_backend(" + pid + ")");
  EXPECT_EQ(RunRequest("GLOBAL"), 2);
  act.join();
  ASSERT_EQ(platform.messages.size(), 1u);
  const std::string& text = platform.messages[0].text;
  EXPECT_TRUE(Contains(text, "invoice 2 (")) << text;
  EXPECT_TRUE(Contains(text, "read back once connected again, it is not registered")) << text;
  // As FCT has it: the first invoice only, and its number the last drawn.
  EXPECT_EQ(Seen("SELECT N_FACTURA FROM FCT ORDER BY ID"), Rowset{"        1"});
  EXPECT_EQ(Seen("SELECT CONSECUTIVO FROM CNS"), Rowset{"1"});
  EXPECT_EQ(ExportLines().size(), 10u);  // the first invoice's records
}

TEST_F(LostCommitTest, ACommitThatCannotBeReadBackIsUnknownAndNamedForCheck) {
  std::thread act =
      ActInCommit("ALTER DATABASE " + dbname +
                  " WITH ALLOW_CONNECTIONS false; SELECT pg_terminate_backend(" + pid + ")");
  EXPECT_EQ(RunRequest("GLOBAL"), 2);
  act.join();
  std::string error;
  std::unique_ptr<Database> server;
  ASSERT_TRUE(OpenDatabase(TestServerUri(&error), false, &server).ok()) << error;
  ASSERT_TRUE(server->Exec("ALTER DATABASE " + dbname + " WITH ALLOW_CONNECTIONS true").ok());
  ASSERT_EQ(platform.messages.size(), 1u);
  const std::string& text = platform.messages[0].text;
  EXPECT_TRUE(Contains(text, "invoice 2 (")) << text;
  EXPECT_TRUE(Contains(text, "whether it is registered is unknown")) << text;
  EXPECT_TRUE(Contains(text, "'kvd27 check'")) << text;
  EXPECT_EQ(Seen("SELECT N_FACTURA FROM FCT ORDER BY ID"), Rowset{"        1"});
}

}  // namespace
}  // namespace kvd27::testing
