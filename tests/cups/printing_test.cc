// Printing through a real CUPS scheduler that each test starts for itself
// (cupsd on a loopback port, a printer whose device is a file), checked
// with the scheduler's own logs and tools and with pdftotext.
#include "platform/cups/printing.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cli/dialog_support.h"
#include "tests/cli/files.h"
#include "tests/cli/pty.h"
#include "tests/cups/cups_server.h"

namespace kvd27::test {
namespace {

// Exercises listing, choosing and printing on CUPS queues, with a fresh scheduler for each fixture
// test. The fixture starts the server, points the cups:: calls at it and writes a PDF. Tests that
// print add a queue, send that PDF, wait for the job to end and only then read the device file,
// page log or job status. The dialog test drives a child process on a pseudo-terminal, which finds
// the server through its environment. The last two tests put a closed port and a socket that never
// answers in the scheduler's place.
constexpr auto kJobLimit = std::chrono::seconds(30);

// Read in binary so that PDFs compare byte for byte. A file that cannot be opened gives "", the
// same as an empty one.
std::string Slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// UTF-8 to Latin-1, which WinAnsi agrees with for the letters used here.
std::string Latin1(std::string_view utf8) {
  // Lead bytes C2 and C3 cover U+0080 to U+00FF: their low two bits become the top two of the
  // result, and the next byte gives the other six. "ñ" is C3 B1, so 0xC0 | 0x31 gives 0xF1. Other
  // bytes are copied as they are.
  std::string r;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    if ((c == 0xC2 || c == 0xC3) && i + 1 < utf8.size()) {
      r.push_back(static_cast<char>(((c & 0x03) << 6) | (utf8[++i] & 0x3F)));
    } else {
      r.push_back(static_cast<char>(c));
    }
  }
  return r;
}

// A one-page PDF showing `lines`, written out here so that the document
// does not come from the code under test.
std::string MakePdf(const std::vector<std::string>& lines) {
  // Text starts at (72, 720) with a leading of 18. The ' operator that ends each string moves down
  // one leading before it shows the text, so the first line sits at 702 and the second at 684.
  std::string content = "BT /F1 14 Tf 72 720 Td 18 TL\n";
  for (const std::string& line : lines) {
    content += "(";
    for (char c : Latin1(line)) {
      // Parentheses delimit a PDF string and the backslash escapes, so these three need a
      // backslash in front to show as text.
      if (c == '(' || c == ')' || c == '\\') content += '\\';
      content += c;
    }
    content += ") '\n";
  }
  content += "ET\n";
  // Order matters: element i is written as object i + 1, and references such as "4 0 R" count on
  // that. /Length covers the content up to its final newline, just before "endstream".
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
      "/Resources << /Font << /F1 5 0 R >> >> >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
  };
  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    // Taken before the object is appended, so it is the offset of its "N 0 obj" line. The header
    // is 9 bytes long, which puts object 1 at offset 9.
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t off : offsets) {
    char entry[32];
    // A cross-reference entry must be exactly 20 bytes, hence the padding to ten digits and the
    // blank before the newline: object 1 gives "0000000009 00000 n ". With the closing null it
    // fits the buffer.
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", off);
    pdf += entry;
  }
  // /Size counts the free entry 0 as well, so five objects give 6.
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
         " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

// The page log's line for a job: "ID COPIES NAME".
std::map<int, std::string> PageLogByJob(const std::filesystem::path& log) {
  std::map<int, std::string> by_job;
  std::istringstream in(Slurp(log));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    int id = 0;
    // Lines that do not start with a number are skipped. If a job had several lines, the last
    // would win.
    if (words >> id) by_job[id] = line;
  }
  return by_job;
}

// Holds the scheduler, the PDF to print and the temporary folder for one test. Queues are not
// added here, because some tests need a server that starts without printers.
class CupsPrinting : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp and the test body does not run, but TearDown still does;
    // server_ is null then, and resetting it does nothing.
    if (std::string missing = CupsServer::MissingPrograms(); !missing.empty()) {
      GTEST_SKIP() << "CUPS is not installed (missing " << missing
                   << "; Debian cups-daemon, cups-client): no private scheduler can run";
    }
    // The constructor returns once the scheduler takes connections, so the address can be used
    // right away.
    server_ = std::make_unique<CupsServer>();
    cups::SetServer(server_->address());
    pdf_ = dir_ / "invoice.pdf";
    WriteFile(pdf_, MakePdf({"FACTURA 0001", "Señor Núñez Ibáñez", "Total 1.234,50"}));
  }
  void TearDown() override {
    // The override outlives the fixture object, so it is cleared before the server it names goes
    // away; otherwise a later test could be sent to a dead port.
    cups::SetServer("");
    server_.reset();
  }

  // Prints and waits for the job to finish; its number.
  int PrintAndWait(const std::string& printer, int copies, const std::string& title) {
    // EXPECT and not ASSERT throughout, since ASSERT needs a function returning void. After a
    // failure the caller still gets a number, possibly 0.
    int id = 0;
    const Status printed = cups::PrintFile(printer, pdf_.string(), title, copies, &id);
    EXPECT_TRUE(printed.ok()) << printed.message();
    EXPECT_GT(id, 0);
    cups::JobStatus status;
    // PrintFile only hands the job over. The device file and page log can be relied on after this
    // wait, which kJobLimit bounds.
    const Status waited = cups::WaitForJob(id, kJobLimit, &status);
    EXPECT_TRUE(waited.ok()) << waited.message();
    EXPECT_EQ(status.state, cups::JobState::kCompleted) << status.reasons << "\n"
                                                        << server_->ErrorLog();
    return id;
  }

  TempDir dir_;
  std::filesystem::path pdf_;
  std::unique_ptr<CupsServer> server_;
};

TEST_F(CupsPrinting, ListsThePrintersOfTheServer) {
  // The leftover entry shows that the list is replaced, not appended to, even when the server has
  // no printers.
  std::vector<std::string> names = {"not cleared"};
  Status listed = cups::ListPrinters(&names);
  EXPECT_TRUE(names.empty());
  EXPECT_TRUE(listed.ok()) << "a server without printers still answers: " << listed.message();

  server_->AddFilePrinter("Oficina");
  server_->AddFilePrinter("Caja-2");
  listed = cups::ListPrinters(&names);
  EXPECT_TRUE(listed.ok()) << listed.message();
  // Sorted here so that the test does not depend on the order the server answers in.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Caja-2", "Oficina"}));
}

TEST_F(CupsPrinting, DefaultPrinterIsTheServers) {
  server_->AddFilePrinter("Oficina");
  server_->AddFilePrinter("Caja-2");
  std::string name;
  // With two queues and no default set, the call must report an error and not pick one of them.
  Status found = cups::DefaultPrinter(&name);
  EXPECT_EQ(name, "");
  EXPECT_FALSE(found.ok());
  EXPECT_FALSE(found.message().empty());
  server_->SetDefault("Oficina");
  found = cups::DefaultPrinter(&name);
  EXPECT_EQ(name, "Oficina");
  EXPECT_TRUE(found.ok()) << found.message();
}

TEST_F(CupsPrinting, UsualServerRulesApplyWithoutAnOverride) {
  server_->AddFilePrinter("Oficina");
  cups::SetServer("");
  const char* saved = getenv("CUPS_SERVER");
  // Copied, because the pointer from getenv may not survive the setenv below.
  std::string saved_value = saved ? saved : "";
  setenv("CUPS_SERVER", server_->address().c_str(), 1);
  std::vector<std::string> names;
  const Status listed = cups::ListPrinters(&names);
  // Read while CUPS_SERVER still names the test's server; the checks come after the environment is
  // restored.
  std::string where = cups::ServerName();
  // An unset variable is removed again, not left set to an empty value, as the two can mean
  // different things to a reader of the environment.
  if (saved) {
    setenv("CUPS_SERVER", saved_value.c_str(), 1);
  } else {
    unsetenv("CUPS_SERVER");
  }
  EXPECT_EQ(where, server_->address());
  EXPECT_EQ(names, std::vector<std::string>{"Oficina"}) << listed.message();
}

TEST_F(CupsPrinting, PrintedJobIsThePdfWithItsText) {
  server_->AddFilePrinter("Oficina");
  PrintAndWait("Oficina", 1, "Factura 0001");
  const std::string job = Slurp(server_->JobFile("Oficina"));
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  ASSERT_EQ(job.rfind("%PDF-", 0), 0u) << "the device got no PDF";

  const std::string pdftotext = FindProgram("pdftotext");
  ASSERT_FALSE(pdftotext.empty()) << "pdftotext (Debian poppler-utils) is needed";
  std::string text;
  // The final "-" sends the text to standard output, where RunTool captures it.
  ASSERT_EQ(RunTool({pdftotext, "-layout", server_->JobFile("Oficina").string(), "-"}, &text), 0);
  for (const char* want : {"FACTURA 0001", "Señor Núñez Ibáñez", "Total 1.234,50"}) {
    EXPECT_NE(text.find(want), std::string::npos) << want << " not in:\n" << text;
  }
}

TEST_F(CupsPrinting, CopiesTravelWithTheJob) {
  // The queue hands the document to the device once; the number of copies
  // is the job's "copies" attribute, which the device acts on. The page
  // log is the scheduler's own record of it.
  server_->AddFilePrinter("Oficina");
  for (int copies : {1, 2, 7}) {
    SCOPED_TRACE(copies);
    const int id = PrintAndWait("Oficina", copies, "Copias " + std::to_string(copies));
    cups::JobStatus status;
    const Status read = cups::GetJob(id, &status);
    ASSERT_TRUE(read.ok()) << read.message();
    EXPECT_EQ(status.copies, copies);
    // For 2 copies the line must be the job number followed by "2 Copias 2". A job without a line
    // gives "" from the map and fails the comparison.
    EXPECT_EQ(
        PageLogByJob(server_->PageLog())[id],
        std::to_string(id) + " " + std::to_string(copies) + " Copias " + std::to_string(copies));
    // The whole file must equal the PDF on each round, so neither repeated copies nor output left
    // from the previous job would pass.
    EXPECT_EQ(Slurp(server_->JobFile("Oficina")), Slurp(pdf_));
  }
}

TEST_F(CupsPrinting, RefusedJobsSayWhyAndLeaveNoJob) {
  server_->AddFilePrinter("Oficina");
  struct Case {
    const char* name;
    std::string printer;
    std::string path;
    int copies;
    const char* error_has;
  };
  const Case cases[] = {
      {"printer the server does not have", "Nadie", pdf_.string(), 1, "Nadie"},
      {"blank in the name", "Ofi cina", pdf_.string(), 1, "not a printer name"},
      {"path in the name", "../admin", pdf_.string(), 1, "not a printer name"},
      {"empty name", "", pdf_.string(), 1, "not a printer name"},
      {"no copies", "Oficina", pdf_.string(), 0, "copies"},
      {"missing file", "Oficina", (dir_ / "none.pdf").string(), 1, "none.pdf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts at -1 so that the 0 expected below can only have been written by PrintFile.
    int id = -1;
    const Status printed = cups::PrintFile(c.printer, c.path, "x", c.copies, &id);
    EXPECT_FALSE(printed.ok());
    EXPECT_EQ(id, 0);
    EXPECT_NE(printed.message().find(c.error_has), std::string::npos) << printed.message();
  }
  std::string jobs = "unread";
  // "-W all" includes finished and cancelled jobs, so one created and then dropped would show too.
  // It has to come before "-o" to take effect.
  ASSERT_EQ(RunTool({FindProgram("lpstat"), "-h", server_->address(), "-W", "all", "-o"}, &jobs),
            0);
  EXPECT_EQ(jobs, "");
}

TEST_F(CupsPrinting, DialogOffersTheServersPrinters) {
  server_->AddFilePrinter("Oficina");
  server_->AddFilePrinter("Caja-2");
  // The child is a separate process that SetServer does not reach, so it gets the address through
  // its environment.
  const std::vector<std::pair<std::string, std::string>> env = {
      {"CUPS_SERVER", server_->address()}};
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::vector<Step> printer_steps;
    const char* device;
    const char* server_default = nullptr;  // set before this case and those after
  };
  // Order matters: the first four cases run with no server default, where the dialog offers
  // Caja-2, first in its list. The fifth sets Oficina as default, and the sixth shows that
  // --printer still wins over it. "3" is past the end of a list of two, so the dialog takes it as
  // a name and refuses it.
  const Case cases[] = {
      {"by number", {}, {Type("Impresora (número o nombre) [Caja-2]: ", "2")}, "Oficina"},
      {"by name, after one the server lacks",
       {},
       {Type("Impresora (número o nombre) [Caja-2]: ", "Nadie"),
        See("el servidor no tiene la impresora 'Nadie'"), Type("Impresora", "3"),
        See("el servidor no tiene la impresora '3'"), Type("Impresora", "Oficina")},
       "Oficina"},
      {"the command line's printer is the default",
       {"--printer", "Oficina"},
       {Type("Impresora (número o nombre) [Oficina]: ", "")},
       "Oficina"},
      {"a command-line printer the server lacks is not offered",
       {"--printer", "Nadie"},
       {Type("Impresora (número o nombre) [Caja-2]: ", "")},
       "Caja-2"},
      {"the server's default printer is the default",
       {},
       {Type("Impresora (número o nombre) [Oficina]: ", "")},
       "Oficina",
       "Oficina"},
      {"the command line's printer comes before the server's default",
       {"--printer", "Caja-2"},
       {Type("Impresora (número o nombre) [Caja-2]: ", "")},
       "Caja-2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.server_default) server_->SetDefault(c.server_default);
    std::vector<std::string> argv = {KVD27_DIALOG_DRIVER, "--db", "unused.db"};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    argv.push_back("GLOBAL");
    PtyProcess p(argv, dir_.path(), env);
    // Shared by all cases up to the printer question. The list is expected in name order although
    // Oficina was added first, which is why answering 2 means Oficina.
    std::vector<Step> steps = {
        Type("Destino (número o nombre) [Pantalla]: ", "Impresora"), Type("Copias [1]: ", ""),
        See("Impresoras de " + server_->address() + ":\n"), See("  1 Caja-2\n  2 Oficina\n")};
    steps.insert(steps.end(), c.printer_steps.begin(), c.printer_steps.end());
    for (const char* rest : {"¿Otra fuente", "¿Apaisada", "¿Correcto?"}) {
      steps.push_back(Type(rest, ""));
    }
    Play(p, steps);
    // A fatal failure inside a helper returns only from that helper, so the test has to stop
    // itself here.
    if (HasFatalFailure()) return;
    ASSERT_EQ(p.Wait(), 0) << p.transcript();
    auto globals = ParseGlobals(p.transcript());
    EXPECT_EQ(globals["DESTINO"], "Impresora");
    EXPECT_EQ(globals["DEVICE"], c.device) << p.transcript();
  }
}

// No scheduler at all: these need no CUPS installed.
TEST(CupsWithoutServer, ClosedPortGivesTheCupsError) {
  ClosedPort closed;
  cups::SetServer(closed.server());
  TempDir dir;
  WriteFile(dir / "a.pdf", MakePdf({"x"}));
  std::vector<std::string> names;
  const Status listed = cups::ListPrinters(&names);
  const std::string& error = listed.message();
  EXPECT_TRUE(names.empty());
  EXPECT_FALSE(listed.ok());
  EXPECT_NE(error.find("no answer from the CUPS server " + closed.server() + ": "),
            std::string::npos)
      << error;
  // Some text has to follow the colon and blank after the server's name; a message that ends there
  // would hide the cause.
  EXPECT_GT(error.size(), error.find(": ") + 2) << "no CUPS error text: " << error;

  int id = -1;
  // The file exists, so the refusal can only come from the connection, and the message must name
  // the server.
  const Status printed = cups::PrintFile("Oficina", (dir / "a.pdf").string(), "x", 1, &id);
  EXPECT_FALSE(printed.ok());
  EXPECT_EQ(id, 0);
  EXPECT_NE(printed.message().find(closed.server()), std::string::npos) << printed.message();

  cups::JobStatus status;
  const Status read = cups::GetJob(1, &status);
  EXPECT_FALSE(read.ok());
  EXPECT_FALSE(read.message().empty());
  cups::SetServer("");
}

TEST(CupsWithoutServer, SilentServerEndsTheListWithAnError) {
  // Takes connections (the kernel completes them) but never answers: the
  // dialog must get an error, not wait forever.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // The port in the zeroed address is 0, so the kernel picks a free one; getsockname below reads
  // which.
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(fd, 4), 0);
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
  cups::SetServer("127.0.0.1:" + std::to_string(ntohs(a.sin_port)));
  std::vector<std::string> names;
  // Nothing here accepts or closes the connection, so this returns only if the call gives up by
  // itself.
  const Status listed = cups::ListPrinters(&names);
  EXPECT_TRUE(names.empty());
  EXPECT_FALSE(listed.ok());
  EXPECT_FALSE(listed.message().empty());
  cups::SetServer("");
  close(fd);
}

}  // namespace
}  // namespace kvd27::test
