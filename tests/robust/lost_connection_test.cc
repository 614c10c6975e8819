// The PostgreSQL server ends the run's session in the middle of a run:
// between two movement queries, and inside the numbering transaction. The
// run ends with a message naming the cause and response 2; the server
// undid the open transaction, so the number drawn for the lost invoice is
// not kept.
#include <gtest/gtest.h>

#include <string>

#include "tests/host/test_database.h"
#include "tests/run/fixture.h"

namespace kvd27::testing {
namespace {

using Rowset = std::vector<std::string>;

bool Contains(const std::string& haystack, const std::string& needle) {
  return haystack.find(needle) != std::string::npos;
}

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
