// `kvd27 run` printing through a private CUPS scheduler: the printer is
// checked before any number is drawn, a run without a preview prints on a
// printer destination, and a run stopped by its operator prints nothing.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "platform/cups/printing.h"
#include "tests/cli/files.h"
#include "tests/cli/pty.h"
#include "tests/cups/cups_server.h"
#include "tests/support/sqlite_file.h"
#include "tests/support/text.h"

namespace kvd27::test {
namespace {

using testing::Sql;

using Args = std::vector<std::string>;

using testing::Contains;

class RunPrinting : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string missing = CupsServer::MissingPrograms(); !missing.empty()) {
      GTEST_SKIP() << "CUPS is not installed (missing " << missing << ")";
    }
    server_ = std::make_unique<CupsServer>();
    server_->AddFilePrinter("Oficina");
    cups::SetServer(server_->address());
    // The runs started from here find the test's server.
    setenv("CUPS_SERVER", server_->address().c_str(), 1);
    db_ = (dir_ / "demo.db").string();
    ASSERT_EQ(RunTool({KVD27_BINARY, "init", "--db", db_, "--demo"}), 0);
    // The runs work in the test program's folder, shared with other tests:
    // the export file goes to this test's own.
    Sql(db_, "UPDATE VSV SET VALOR = '" + (dir_ / "contabilidad.txt").string() +
                 "' WHERE CLAVE = 'KVD27:Archivo'");
  }
  void TearDown() override {
    unsetenv("CUPS_SERVER");
    cups::SetServer("");
    server_.reset();
  }

  // A run in the test's folder; its standard output and error together.
  int Run(const Args& args, std::string* out) {
    Args argv = {KVD27_BINARY, "run", "--db", db_, "--date", "2026-11-30"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunTool(argv, out, /*with_stderr=*/true);
  }

  TempDir dir_;
  std::string db_;
  std::unique_ptr<CupsServer> server_;
};

TEST_F(RunPrinting, APrinterTheServerLacksIsRefusedBeforeAnyNumberIsDrawn) {
  struct Case {
    Args printer;
    std::string error;
  };
  const Case cases[] = {
      {{"--printer", "Nadie"},
       "kvd27 run: printer 'Nadie' is not known to the print server " + server_->address()},
      {{},
       "kvd27 run: no --printer, and the print server " + server_->address() +
           " has no default printer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    const std::string before = ReadFile(db_);
    Args args = {"--destination", "Impresora", "--preview", "none"};
    args.insert(args.end(), c.printer.begin(), c.printer.end());
    args.push_back("GLOBAL");
    std::string out;
    EXPECT_EQ(Run(args, &out), 1) << out;
    EXPECT_TRUE(Contains(out, c.error)) << out;
    EXPECT_FALSE(Contains(out, "invoices")) << out;
    EXPECT_TRUE(ReadFile(db_) == before) << "the database changed";
  }
  EXPECT_EQ(ReadFile(server_->PageLog()), "");
}

TEST_F(RunPrinting, WithoutAPreviewImpresoraPrintsUnlessToldNotTo) {
  std::string out;
  ASSERT_EQ(Run({"--destination", "Impresora", "--printer", "Oficina", "--copies", "2", "--preview",
                 "none", "--no-print", "GLOBAL"},
                &out),
            0)
      << out;
  EXPECT_TRUE(Contains(out, "not printed: --no-print\n")) << out;
  EXPECT_EQ(ReadFile(server_->PageLog()), "");

  // The same month again, as the first run printed nothing.
  ASSERT_EQ(Run({"--destination", "Impresora", "--printer", "Oficina", "--copies", "2", "--preview",
                 "none", "--again", "GLOBAL"},
                &out),
            0)
      << out;
  std::smatch job;
  ASSERT_TRUE(
      std::regex_search(out, job, std::regex("printed on Oficina \\(job (\\d+)\\): 2 copies\n")))
      << out;
  cups::JobStatus status;
  ASSERT_TRUE(cups::WaitForJob(std::stoi(job[1]), std::chrono::seconds(30), &status).ok());
  EXPECT_EQ(status.state, cups::JobState::kCompleted) << status.reasons;
  EXPECT_EQ(status.copies, 2);
  EXPECT_FALSE(Contains(out, "not printed")) << out;
}

TEST_F(RunPrinting, ARunStoppedByCtrlCSendsNothingToThePrinter) {
  // CAF003 without its client: its message box holds the run on the
  // terminal until Ctrl-C comes.
  Sql(db_, "DELETE FROM PRO WHERE NIT = '890987654'");
  PtyProcess p({KVD27_BINARY, "run", "--db", db_, "--date", "2026-11-30", "--destination",
                "Impresora", "--printer", "Oficina", "--preview", "none", "GLOBAL"},
               dir_.path(), {{"CUPS_SERVER", server_->address()}});
  ASSERT_TRUE(p.Expect("Tercero No Encontrado \n[Enter] ")) << p.transcript();
  ASSERT_TRUE(p.WaitUntilReading()) << p.transcript();
  p.SendInterrupt();
  EXPECT_EQ(p.Wait(), 3) << p.transcript();
  EXPECT_TRUE(Contains(p.transcript(), "not printed: the run was interrupted\n")) << p.transcript();
  EXPECT_EQ(ReadFile(server_->PageLog()), "");
  EXPECT_FALSE(std::filesystem::exists(server_->JobFile("Oficina")));
}

}  // namespace
}  // namespace kvd27::test
