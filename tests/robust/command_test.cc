// The kvd27 command on both backends: `init` makes the tables (and the
// demonstration data) in a file or a server's database, `settings` lists,
// reads and writes them, a global run works on what init made, and no
// message ever shows a password.
#include <gtest/gtest.h>

#include <string>

#include "tests/host/host_fixture.h"
#include "tests/host/test_database.h"
#include "tests/robust/workload.h"

namespace kvd27::testing {
namespace {

class CommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(database_.Create(dir_.path(), &error)) << error;
    target_ = database_.target();
  }
  Finished Run(const std::vector<std::string>& args) { return RunKvd27(args, dir_.path()); }

  TempDir dir_;
  TestDatabase database_;
  std::string target_;
};

TEST_F(CommandTest, InitSettingsAndAGlobalRunOnTheDemonstrationData) {
  Finished f = Run({"init", "--db", target_, "--demo"});
  ASSERT_EQ(f.status, 0) << f.err;
  EXPECT_TRUE(Contains(f.out, "ready with the demonstration data")) << f.out;
  f = Run({"init", "--db", target_});  // again: the tables are kept
  ASSERT_EQ(f.status, 0) << f.err;

  f = Run({"settings", "--db", target_});
  ASSERT_EQ(f.status, 0) << f.err;
  EXPECT_TRUE(Contains(f.out, "KVD27:Archivo")) << f.out;
  ASSERT_EQ(Run({"settings", "--db", target_, "KVD27:Debug", "1"}).status, 0);
  f = Run({"settings", "--db", target_, "KVD27:Debug"});
  EXPECT_EQ(f.status, 0) << f.err;
  EXPECT_EQ(f.out, "1\n");
  f = Run({"settings", "--db", target_, "KVD27:Nada"});
  EXPECT_EQ(f.status, 1);
  EXPECT_TRUE(Contains(f.err, "no setting 'KVD27:Nada'")) << f.err;

  f = Run({"run", "--db", target_, "--date", "2026-11-30", "--user", "demo", "--company", "01",
           "--group", "ADM", "--destination", "Pantalla", "--preview", "none", "--no-print",
           "GLOBAL"});
  EXPECT_EQ(f.status, 0) << f.err;
  EXPECT_TRUE(Contains(f.out, "invoices registered: 5")) << f.out;
  EXPECT_TRUE(Contains(f.out, "response 1 (completed)")) << f.out;
}

TEST(CommandPasswordTest, APasswordIsNeverPrinted) {
  // A server that is not there, so that every command fails and says so.
  const std::string secret = "Zq7-secret-Pw";
  struct Case {
    std::string target;
    std::string shown;  // what the message names instead
  } cases[] = {
      {"postgresql://ana:" + secret + "@127.0.0.1:1/inv", "postgresql://ana@127.0.0.1:1/inv"},
      {"postgresql://ana@127.0.0.1:1/inv?password=" + secret + "&connect_timeout=2",
       "postgresql://ana@127.0.0.1:1/inv?connect_timeout=2"},
      {"host=127.0.0.1 port=1 user=ana password=" + secret + " dbname=inv",
       "user=ana dbname=inv host=127.0.0.1 port=1"},
      // Spellings libpq reads otherwise, or not at all.
      {"postgresql://ana:Zq7/secret-Pw@127.0.0.1:1/inv", "postgresql://ana@127.0.0.1:1/inv"},
      {"postgresql://ana:Zq7@secret-Pw@127.0.0.1:1/inv", "postgresql://ana@127.0.0.1:1/inv"},
      {"postgresql://ana:Zq7%2Fsecret-Pw@127.0.0.1:1/inv?connect_timeout=2",
       "postgresql://ana@127.0.0.1:1/inv?connect_timeout=2"},
      {"postgresql://ana@127.0.0.1:1/inv?PASSWORD=" + secret, "postgresql://ana@127.0.0.1:1/inv"},
      {"host=127.0.0.1 port=1 PASSWORD=" + secret, "(a connection string that cannot be read)"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"init", "--db", c.target},
          std::vector<std::string>{"settings", "--db", c.target},
          std::vector<std::string>{"run", "--db", c.target, "--destination", "Pantalla",
                                   "GLOBAL"}}) {
      SCOPED_TRACE(args[0] + " " + c.target);
      Finished f = RunKvd27(args, dir.path());
      EXPECT_EQ(f.status, 1);
      EXPECT_FALSE(Contains(f.err + f.out, secret)) << f.err;
      EXPECT_FALSE(Contains(f.err + f.out, "Zq7")) << f.err;
      EXPECT_FALSE(Contains(f.err + f.out, "secret")) << f.err;
      EXPECT_TRUE(Contains(f.err, c.shown)) << f.err;
    }
  }
}

}  // namespace
}  // namespace kvd27::testing
