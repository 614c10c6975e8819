// Failures that are reported instead of passing silently, and the disk
// output of page copies with their page list.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/run/fixture.h"

namespace kvd27::testing {
namespace {

using Rowset = std::vector<std::string>;

TEST_F(RunTest, ExportFileNameIsUsedAsConfigured) {
  LoadExample();
  // Mixed case and longer than 60 characters.
  std::string sub = dir + "/Contabilidad-" + std::string(60, 'x');
  std::filesystem::create_directory(sub);
  export_path = sub + "/Export.Txt";
  Setting("KVD27:Archivo", export_path + "   ");
  ASSERT_EQ(RunRequest("CNV001&2021&09&01"), 1);
  EXPECT_EQ(ExportLines().size(), 10u);
}

// The empty FCT and the dialog count of 0 fix the order of steps: the export file is tried before
// an invoice is registered and before the operator is asked for a destination.
TEST_F(RunTest, ExportFileThatCannotBeCreatedEndsTheRunBeforeNumbering) {
  LoadExample();
  Setting("KVD27:Archivo", dir + "/no-such-folder/export.txt");
  EXPECT_EQ(RunRequest("CNV001&2021&09&01"), 2);
  ASSERT_EQ(platform.messages.size(), 1u);
  EXPECT_NE(platform.messages[0].text.find("no-such-folder/export.txt"), std::string::npos);
  EXPECT_NE(platform.messages[0].text.find("No such file or directory"), std::string::npos);
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM FCT"), Rowset{"0"});
  EXPECT_EQ(dialogs, 0);
}

// Only a regular file is an export file: a device or a FIFO there ends the
// run before any number is drawn, without waiting on it (a FIFO without a
// reader would hold an open for writing for ever).
TEST_F(RunTest, ExportFileThatIsNoRegularFileEndsTheRunAtOnce) {
  LoadExample();
  const std::string fifo = dir + "/fifo.txt";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& name : {std::string("/dev/full"), fifo, dir}) {
    SCOPED_TRACE(name);
    // The platform keeps its messages from call to call, so they are emptied here to make the
    // count of one below speak of this name alone.
    platform.messages.clear();
    Setting("KVD27:Archivo", name);
    EXPECT_EQ(RunRequest("CNV001&2021&09&01"), 2);
    ASSERT_EQ(platform.messages.size(), 1u);
    EXPECT_NE(platform.messages[0].text.find(name + ": not a regular file"), std::string::npos)
        << platform.messages[0].text;
    EXPECT_EQ(platform.previews, 0);
    EXPECT_EQ(Rows("SELECT COUNT(*) FROM FCT"), Rowset{"0"});
  }
  EXPECT_TRUE(std::filesystem::exists("/dev/full"));  // a device is never removed
  // lstat looks at the name without opening it, so it cannot block on the FIFO, and S_ISFIFO shows
  // that the run neither removed it nor put a regular file in its place.
  struct stat st {};
  EXPECT_TRUE(lstat(fifo.c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
}

TEST_F(RunTest, ExportFileHeldByAnotherRunIsNeitherDeletedNorWritten) {
  LoadExample();
  { std::ofstream(export_path) << "records of the other run\r\n"; }
  // The other run holds the lock file beside the export file.
  int fd = open(FileLock::LockName(export_path).c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  // An flock lock belongs to the open file description, not to the process, so this one conflicts
  // with a lock taken through another open, and a single process can play both runs.
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(RunRequest("CNV001&2021&09&01"), 2);
  // Closing the descriptor releases the lock. It comes before the assertions, so a failing one
  // cannot leave the lock held.
  close(fd);
  ASSERT_EQ(platform.messages.size(), 1u);
  EXPECT_NE(platform.messages[0].text.find("in use"), std::string::npos);
  EXPECT_EQ(ReadFile(export_path), "records of the other run\r\n");
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM FCT"), Rowset{"0"});
  // Once released, the next run re-creates it with its own records only.
  platform.messages.clear();
  EXPECT_EQ(RunRequest("CNV001&2021&09&01"), 1);
  EXPECT_EQ(ExportLines().size(), 10u);
}

// The counter starts at 41 and the insert into FCT is refused. The number drawn for the invoice
// must be undone with it, so CNS still shows 41. No dialog has opened, because an individual run
// registers its invoice before it asks for the destination.
TEST_F(RunTest, FailedRegistrationEndsTheRunAndKeepsNoNumber) {
  LoadExample();
  Sql("INSERT INTO CNS (MODULO, CONSECUTIVO) VALUES ('KVD27', 41);");
  RefuseInserts("FCT", "", "refused");
  EXPECT_EQ(RunRequest("CNV001&2021&09&01"), 2);
  ASSERT_EQ(platform.messages.size(), 1u);
  EXPECT_NE(platform.messages[0].text.find("refused"), std::string::npos);
  EXPECT_EQ(Rows("SELECT CONSECUTIVO FROM CNS"), Rowset{"41"});
  EXPECT_EQ(dialogs, 0);
}

// CNV002 moves 500 for NIT 999, which has no row in PRO. Its place between two good invoices tests
// both directions: page 2 must not keep the client of page 1, and page 3 must find that client
// again. The run still ends with 1.
TEST_F(RunTest, MissingThirdPartyClearsTheHeaderAndWritesNoRecords) {
  LoadExample();
  Sql("INSERT INTO MLC (CONVENIO, ANO, MES, PERIODO, NIT, CONCEPTO, VALOR) VALUES "
      "('CNV002','2021','09','01','999','S1',500);"
      "INSERT INTO CPV VALUES ('CNV002','2021','09','01','OTRO',80631);");
  glo.qcnv = {QueueEntry("CNV001"), QueueEntry("CNV002"), QueueEntry("CNV001")};
  ASSERT_EQ(RunRequest("GLOBAL"), 1);
  ASSERT_EQ(platform.messages.size(), 1u);
  EXPECT_EQ(platform.messages[0].text, "Tercero No Encontrado ");
  EXPECT_TRUE(platform.messages[0].info);
  ASSERT_EQ(platform.previewed_pages.size(), 3u);
  for (int c : {kEmppro, kNit, kDir, kTel, kCcosto, kFFactura, kMensaje}) {
    EXPECT_EQ(TrimRight(PageText(2, c)), "") << c;
  }
  EXPECT_EQ(PageText(2, GrvControl(1)), "500");  // still valued and printed
  EXPECT_EQ(PageText(3, kEmppro), "CLIENTE UNO S.A.S.");
  EXPECT_EQ(ExportLines().size(), 20u);  // the first and third invoices only
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM FCT"), Rowset{"2"});
}

// The net total of 3,000,000,000 is above the signed 32-bit maximum of 2,147,483,647; cut to 32
// bits it would read -1,294,967,296. Removing the CPTV rows and the other movements leaves S1 as
// the sole amount, so the figure and its words can be checked exactly.
TEST_F(RunTest, NetTotalsBeyondThirtyTwoBitsGetTheirWords) {
  LoadExample();
  Sql("DELETE FROM CPTV; UPDATE MLC SET VALOR = 3000000000 WHERE CONCEPTO = 'S1';"
      "DELETE FROM MLC WHERE CONCEPTO <> 'S1';");
  ASSERT_EQ(RunRequest("CNV001&2021&09&01"), 1);
  EXPECT_EQ(PageText(1, kTotalNeto), "3,000,000,000");
  EXPECT_EQ(PageText(1, kLinmnt1), "TRES MIL MILLONES DE PESOS");
}

TEST_F(RunTest, AMovementRequestTheDatabaseRefusesIsADatabaseFault) {
  LoadExample();
  Sql("DROP TABLE MLC;");
  EXPECT_EQ(RunRequest("CNV001&2021&09&01"), 2);
  // Not a request refused for its text, nor "no movement": the table is gone.
  EXPECT_TRUE(platform.stops.empty());
  ASSERT_EQ(platform.messages.size(), 1u);
  const std::string& text = platform.messages[0].text;
  // With position 0, rfind matches at the start of the text or not at all, so this is a prefix
  // test.
  EXPECT_EQ(text.rfind("Error de la base de datos: MLC: SQL request refused: ", 0), 0u) << text;
  // PostgreSQL folds unquoted names to lower case, so its message says mlc where SQLite repeats
  // MLC as written.
  EXPECT_NE(text.find(OnPostgres() ? "relation \"mlc\" does not exist" : "no such table: MLC"),
            std::string::npos)
      << text;
  EXPECT_EQ(dialogs, 0);
}

// Four queued invoices give four pages. Page 2 is empty and page 3 cannot be opened, so pages 1
// and 4 are copied, as 001 and 002: the number counts copies made, not pages.
TEST_F(RunTest, MetaFileDestinationCopiesPagesAndWritesThePageList) {
  LoadExample();
  Sql("INSERT INTO MLC (CONVENIO, ANO, MES, PERIODO, NIT, CONCEPTO, VALOR) "
      "SELECT 'CNV002', ANO, MES, PERIODO, NIT, CONCEPTO, VALOR FROM MLC;"
      "INSERT INTO CPV VALUES ('CNV002','2021','09','01','SEGUNDO',80631);");
  glo.qcnv = {QueueEntry("CNV001"), QueueEntry("CNV002"), QueueEntry("CNV001"),
              QueueEntry("CNV002")};
  std::filesystem::create_directory(dir + "/pages");
  platform.capture_dir = dir + "/pages";
  platform.empty_pages = {2};
  platform.unopenable_pages = {3};
  destination = "metafile";  // any case
  ASSERT_EQ(RunRequest("GLOBAL"), 1);
  const std::string base = dir + "/FACT";
  EXPECT_TRUE(std::filesystem::exists(base + "001.wmf"));
  EXPECT_TRUE(std::filesystem::exists(base + "002.wmf"));
  EXPECT_FALSE(std::filesystem::exists(base + "003.wmf"));
  EXPECT_EQ(ReadFile(base + "001.wmf"), ReadFile(dir + "/pages/page001.txt"));
  EXPECT_EQ(ReadFile(base + "002.wmf"), ReadFile(dir + "/pages/page004.txt"));
  // The list shares the prefix that RunRequest hands over as tmpfile. It holds one header line and
  // then the path of each copy, with CRLF after every line including the last.
  EXPECT_EQ(ReadFile(base + ".wsy"),
            "#REPORT,AT(10,0,8500,10990),PAPER(256,8500,11000)#DETAIL,AT(,,,3650)\r\n" + base +
                "001.wmf\r\n" + base + "002.wmf\r\n");
}

// The copy of page 1 fails on reading, so page 2 takes number 001. The failure costs one message
// but not the run, which still answers 1.
TEST_F(RunTest, FailedPageCopyIsReportedTakesNoNumberAndIsNotListed) {
  LoadExample();
  glo.qcnv = {QueueEntry("CNV001"), QueueEntry("CNV001")};
  std::filesystem::create_directory(dir + "/pages");
  platform.capture_dir = dir + "/pages";
  platform.directory_pages = {1};  // opens, has a size, but cannot be read
  destination = "MetaFile";
  ASSERT_EQ(RunRequest("GLOBAL"), 1);
  ASSERT_EQ(platform.messages.size(), 1u);
  EXPECT_NE(platform.messages[0].text.find("page001.txt"), std::string::npos);
  EXPECT_NE(platform.messages[0].text.find("Is a directory"), std::string::npos);
  const std::string base = dir + "/FACT";
  EXPECT_EQ(ReadFile(base + "001.wmf"), ReadFile(dir + "/pages/page002.txt"));
  EXPECT_FALSE(std::filesystem::exists(base + "002.wmf"));
  EXPECT_EQ(ReadFile(base + ".wsy"),
            "#REPORT,AT(10,0,8500,10990),PAPER(256,8500,11000)#DETAIL,AT(,,,3650)\r\n" + base +
                "001.wmf\r\n");
}

// The printer is back to its old state when the run returns, so its setting during the preview has
// to be read from print_to_file_at_preview, recorded at that moment.
TEST_F(RunTest, DiscoSetsUpTheGenericPrinterAndRestoresIt) {
  LoadExample();
  platform.printer.device = "Oficina";
  destination = "Disco";
  platform.print_decision = true;
  ASSERT_EQ(RunRequest("CNV001&2021&09&01"), 1);
  EXPECT_TRUE(platform.print_to_file_at_preview);
  EXPECT_EQ(platform.flushes, 1);
  EXPECT_FALSE(platform.printer.print_to_file);
  EXPECT_EQ(platform.printer.device, "Oficina");
  EXPECT_EQ(glo.prt.savprinter.trimmed(), "Oficina");

  // Lower-case disco is not the generic printer; no print chosen, no flush.
  platform = TestPlatform{};
  destination = "disco";
  ASSERT_EQ(RunRequest("CNV001&2021&09&01"), 1);
  EXPECT_FALSE(platform.print_to_file_at_preview);
  EXPECT_EQ(platform.flushes, 0);
}

}  // namespace
}  // namespace kvd27::testing
