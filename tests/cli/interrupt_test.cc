// A run stopped by its operator, on a pseudo-terminal as a person runs it:
// Ctrl-C typed at the terminal, SIGTERM and SIGHUP sent by another process.
// The run is caught where it waits for a person (a message box waits for
// Enter on a terminal), so that every test stops it at one known point:
// the demonstration queue is ASE001, CAF003, LOG005, MAN004, VIG002, and
// CAF003's client is taken away, so its "Tercero No Encontrado" box holds
// the run after ASE001 is registered.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/cli/files.h"
#include "tests/cli/process.h"
#include "tests/cli/pty.h"
#include "tests/support/sqlite_file.h"
#include "tests/support/text.h"

namespace kvd27::test {
namespace {

using testing::Sql;

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

using testing::Contains;

std::vector<std::string> PageFolders(const fs::path& tmp) {
  std::vector<std::string> found;
  for (const auto& e : fs::directory_iterator(tmp)) {
    if (e.path().filename().string().rfind("kvd27-pages-", 0) == 0) found.push_back(e.path());
  }
  return found;
}

constexpr char kHeldBox[] = "CAF003&2026&11&01, NIT 890987654: Tercero No Encontrado \n[Enter] ";
constexpr char kLastFinished[] =
    "stopped after CAF003&2026&11&01, NIT 890987654, the last invoice finished";

class Interrupt : public ::testing::Test {
 protected:
  void SetUp() override { Fresh(); }

  // A new demonstration database, its client taken away, and empty folders.
  void Fresh() {
    for (const char* name : {"out", "tmp", "demo.db", "contabilidad.txt"}) {
      fs::remove_all(dir_ / name);
    }
    ASSERT_EQ(RunKvd27({"init", "--db", "demo.db", "--demo"}, dir_.path()).status, 0);
    Sql(dir_ / "demo.db", "DELETE FROM PRO WHERE NIT = '890987654'");
    fs::create_directory(dir_ / "out");
    fs::create_directory(dir_ / "tmp");
  }

  PtyProcess* Start(const std::string& destination, const Args& more = {}) {
    Args argv = {KVD27_BINARY, "run",      "--db",          "demo.db",   "--date",    "2026-11-30",
                 "--file",     "out/FACT", "--destination", destination, "--preview", "none"};
    argv.insert(argv.end(), more.begin(), more.end());
    argv.push_back("GLOBAL");
    run_ = std::make_unique<PtyProcess>(
        argv, dir_.path(),
        std::vector<std::pair<std::string, std::string>>{{"TMPDIR", (dir_ / "tmp").string()}});
    return run_.get();
  }

  // The export file that the one invoice finished and registered (ASE001,
  // number 1) gets from an uninterrupted run of it alone.
  std::string ExportOfAse001Alone() {
    TempDir other;
    EXPECT_EQ(RunKvd27({"init", "--db", "demo.db", "--demo"}, other.path()).status, 0);
    ProcessResult r = RunKvd27({"run", "--db", "demo.db", "--date", "2026-11-30", "--destination",
                                "Pantalla", "--preview", "none", "ASE001&2026&11&01"},
                               other.path());
    EXPECT_EQ(r.status, 0) << r.err;
    return ReadFile(other / "contabilidad.txt");
  }

  std::string Registered() {
    std::string rows;
    Sql(dir_ / "demo.db", "SELECT N_FACTURA || ' ' || CNSFCT FROM FCT ORDER BY N_FACTURA", &rows);
    return rows;
  }

  TempDir dir_;
  std::unique_ptr<PtyProcess> run_;
};

TEST_F(Interrupt, StopsAfterTheInvoiceInHandAndKeepsEveryFinishedOne) {
  struct Case {
    const char* name;
    int signal;  // 0: Ctrl-C typed at the terminal
    const char* destination;
  };
  const Case cases[] = {
      {"Ctrl-C", 0, "MetaFile"},
      {"SIGTERM", SIGTERM, "Disco"},
      {"SIGHUP", SIGHUP, "MetaFile"},
  };
  const std::string want_export = ExportOfAse001Alone();
  ASSERT_FALSE(want_export.empty());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (&c != cases) Fresh();
    PtyProcess* p = Start(c.destination, {"--png", "out/page"});
    ASSERT_TRUE(p->Expect(kHeldBox)) << p->transcript();
    ASSERT_TRUE(p->WaitUntilReading()) << p->transcript();
    if (c.signal == 0) {
      p->SendInterrupt();
    } else {
      p->Kill(c.signal);
    }
    EXPECT_EQ(p->Wait(), 3) << p->transcript();
    const std::string t = p->transcript();
    EXPECT_TRUE(Contains(
        t, "kvd27 run: interrupted (" + std::string(c.name) + "): " + kLastFinished + "\n"))
        << t;
    // ASE001 is registered and exported as a run of it alone does it; CAF003
    // (no client: no number) is on a page; nothing after it was started.
    EXPECT_EQ(Registered(), "        1 #ASE001#2026#11#01\n");
    EXPECT_EQ(ReadFile(dir_ / "contabilidad.txt"), want_export);
    EXPECT_TRUE(Contains(t, "invoices: 2\ninvoices registered: 1 (1)\npages: 2\n")) << t;
    EXPECT_TRUE(fs::exists(dir_ / "out/page002.png"));
    EXPECT_FALSE(fs::exists(dir_ / "out/page003.png"));
    if (std::string(c.destination) == "MetaFile") {
      EXPECT_TRUE(fs::exists(dir_ / "out/FACT002.wmf"));
      EXPECT_FALSE(fs::exists(dir_ / "out/FACT003.wmf"));
      EXPECT_EQ(ReadFile(dir_ / "out/FACT.wsy").substr(70),
                "out/FACT001.wmf\r\nout/FACT002.wmf\r\n");
      EXPECT_TRUE(Contains(t, "not printed: --preview none without --print\n")) << t;
    } else {
      // The PDF of Disco is a file of the run's, like its page copies.
      EXPECT_TRUE(Contains(t, "printed to file: out/FACT.pdf\n")) << t;
      EXPECT_EQ(ReadFile(dir_ / "out/FACT.pdf").substr(0, 5), "%PDF-");
    }
    EXPECT_EQ(PageFolders(dir_ / "tmp"), std::vector<std::string>{});
  }
}

TEST_F(Interrupt, ASecondCtrlCStopsAtOnceAndLeavesNoInvoiceHalfDone) {
  const std::string want_export = ExportOfAse001Alone();
  PtyProcess* p = Start("MetaFile");
  ASSERT_TRUE(p->Expect(kHeldBox)) << p->transcript();
  ASSERT_TRUE(p->WaitUntilReading()) << p->transcript();
  // Without its folder the page copies fail, and their message box holds
  // the run again after the first Ctrl-C.
  fs::remove_all(dir_ / "out");
  p->SendInterrupt();
  ASSERT_TRUE(p->Expect("No se pudo copiar la página")) << p->transcript();
  ASSERT_TRUE(p->Expect("[Enter] ")) << p->transcript();
  ASSERT_TRUE(p->WaitUntilReading()) << p->transcript();
  p->SendInterrupt();
  EXPECT_EQ(p->Wait(), 3) << p->transcript();
  const std::string t = p->transcript();
  EXPECT_TRUE(Contains(t,
                       "kvd27 run: stopped at once (second interrupt); 'kvd27 check --db "
                       "demo.db' names the invoices missing from the export file\n"))
      << t;
  EXPECT_FALSE(Contains(t, "response")) << t;
  EXPECT_EQ(Registered(), "        1 #ASE001#2026#11#01\n");
  EXPECT_EQ(ReadFile(dir_ / "contabilidad.txt"), want_export);
}

TEST_F(Interrupt, AnOutputFolderRemovedMidRunEndsWithStatus4AndItsCount) {
  PtyProcess* p = Start("MetaFile");
  ASSERT_TRUE(p->Expect(kHeldBox)) << p->transcript();
  ASSERT_TRUE(p->WaitUntilReading()) << p->transcript();
  fs::remove_all(dir_ / "out");
  p->SendLine("");
  int boxes = 0;
  while (boxes < 10 && p->Expect("No se pudo copiar la página")) {
    ASSERT_TRUE(p->Expect("[Enter] ")) << p->transcript();
    p->SendLine("");
    ++boxes;
  }
  EXPECT_EQ(boxes, 5);
  EXPECT_EQ(p->Wait(), 4) << p->transcript();
  const std::string t = p->transcript();
  EXPECT_TRUE(Contains(t, "invoices: 5\ninvoices registered: 4 (1\u20134)\npages: 5\n")) << t;
  EXPECT_TRUE(Contains(t, "failed: 5 page copies\nresponse 1 (completed)\n")) << t;
  EXPECT_FALSE(Contains(t, "page list:")) << t;
}

}  // namespace
}  // namespace kvd27::test
