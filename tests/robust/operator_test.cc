// The operator's commands around the run, on both backends, with the real
// kvd27 command: a draft leaves the database as it was, byte for byte, and
// stamps its pages; a reprint draws a run's pages again byte for byte; the
// lists print what the database holds as a table, CSV and JSON.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/host/test_database.h"
#include "tests/robust/workload.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace kvd27::testing {
namespace {

// Counts occurrences that do not overlap, since each search resumes past the whole match: "aaaa"
// holds "aa" twice. The needle must not be empty, or the search would never advance.
int Count(const std::string& haystack, const std::string& needle) {
  int n = 0;
  for (std::size_t at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + needle.size())) {
    ++n;
  }
  return n;
}

// The program `name` as PATH finds it.
std::string OnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  // Without a PATH in the environment the two usual system folders stand in for it.
  std::string dirs = path ? path : "/usr/bin:/bin";
  // The bound includes dirs.size() so the last entry, which has no colon after it, goes through
  // the same steps; its end is set to dirs.size(), and at then becomes one more, which ends the
  // loop.
  for (std::size_t at = 0; at <= dirs.size();) {
    std::size_t colon = dirs.find(':', at);
    if (colon == std::string::npos) colon = dirs.size();
    const std::string candidate = dirs.substr(at, colon - at) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    at = colon + 1;
  }
  // Nothing executable was found: the bare name goes back, and starting it is left to report the
  // failure through Tool's status.
  return name;
}

// Runs a program to its end in `cwd`: its standard output, and its status.
std::string Tool(std::vector<std::string> argv, const std::string& cwd, int* status) {
  // Both files stay behind in `cwd`, so a folder whose exact contents a test checks must not be
  // the one a tool runs in.
  const std::string out = cwd + "/tool.out", err = cwd + "/tool.err";
  argv[0] = OnPath(argv[0]);
  *status = WaitForProcess(StartProcess(argv, cwd, out, err));
  // Standard error is added only on failure. A successful result is therefore pure output that can
  // be compared or parsed, while a failed one carries the cause into the assertion's message.
  return ReadBytes(out) + (*status == 0 ? "" : ReadBytes(err));
}

// The texts of a metafile as wmf2svg reads it, in drawing order. The page
// writes a text a character at a time, so consecutive characters of one
// text follow one another.
std::string WmfTexts(const std::string& wmf, const std::string& cwd) {
  int status = 0;
  const std::string svg = Tool({"wmf2svg", wmf}, cwd, &status);
  EXPECT_EQ(status, 0) << svg;
  // Joining the element contents without a separator is what lets a caller look for a whole phrase
  // such as "Factura No. 2", though each of its characters may sit in an element of its own.
  std::string texts;
  for (std::size_t at = svg.find("<text"); at != std::string::npos; at = svg.find("<text", at)) {
    const std::size_t open = svg.find('>', at), close = svg.find("</text>", open);
    if (open == std::string::npos || close == std::string::npos) break;
    texts += svg.substr(open + 1, close - open - 1);
    // Resumes at the closing tag, which "<text" does not match, so the next hit is the following
    // element.
    at = close;
  }
  return texts;
}

// Splits at line feeds and drops one carriage return before each, so CSV with CRLF ends and plain
// output read alike. A final line end adds no empty line, but blank lines in between are kept:
// "a\r\n\r\nb\n" gives "a", "" and "b". Tests count on this when they compare the number of lines
// with rows plus one header.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    std::string line = text.substr(start, nl - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = nl + 1;
  }
  return lines;
}

// Gives each test its own folder and its own database, filled by the real init command with the
// demonstration data. The tests then act through the command line with Run and RunMonth, and check
// the outcome independently: Snapshot for the state as a whole, Query for single rows read over a
// separate connection.
class OperatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(database_.Create(dir_.path(), &error)) << error;
    target_ = database_.target();
    ASSERT_EQ(Run({"init", "--db", target_, "--demo"}).status, 0);
  }

  // An empty `cwd` means the test's folder, which is why relative names such as "borrador" and
  // contabilidad.txt are looked for under dir_.
  Finished Run(const std::vector<std::string>& args, const std::string& cwd = "") {
    return RunKvd27(args, cwd.empty() ? dir_.path() : cwd);
  }
  // Runs the month with a fixed date, so numbers, dates and totals can be written out as constants
  // in the tests. The extra options go in before GLOBAL, which stays the last argument.
  Finished RunMonth(const std::vector<std::string>& extra, const std::string& cwd = "") {
    std::vector<std::string> args = {"run",        "--db",      target_, "--date",
                                     "2026-11-30", "--preview", "none"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back("GLOBAL");
    return Run(args, cwd);
  }

  // The database as it stands, byte for byte: the SQLite file, or a
  // PostgreSQL dump of the test's database.
  std::string Snapshot() {
    // For SQLite the target is itself the path of the database file, so its bytes are the
    // snapshot.
    if (!OnPostgres()) return ReadBytes(target_);
    int status = 0;
    std::string dump = Tool({"pg_dump", "--no-owner", "--dbname=" + target_}, dir_.path(), &status);
    EXPECT_EQ(status, 0) << dump;
    // pg_dump fences its output with a key of its own, new each time.
    std::string kept;
    for (const std::string& line : Lines(dump)) {
      // rfind with position 0 matches only at the start of the line. Left in, these two lines
      // would make two dumps of an unchanged database differ.
      if (line.rfind("\\restrict ", 0) == 0 || line.rfind("\\unrestrict ", 0) == 0) continue;
      kept += line + "\n";
    }
    return kept;
  }

  // Opens a new connection for each call. The check is an EXPECT, since ASSERT needs a function
  // returning void; callers must therefore handle a null result themselves.
  std::unique_ptr<Database> Connect() {
    std::string error;
    std::unique_ptr<Database> db = database_.Connect(&error);
    EXPECT_TRUE(db) << error;
    return db;
  }

  // Rows of `sql`, each column as text, joined with "|".
  std::vector<std::string> Query(const std::string& sql) {
    // Declared before the statement, so the statement is destroyed first, while its connection is
    // still open.
    std::unique_ptr<Database> db = Connect();
    std::vector<std::string> rows;
    if (!db) return rows;
    std::unique_ptr<Statement> s;
    Status prepared = db->Prepare(sql, &s);
    EXPECT_TRUE(prepared.ok()) << prepared.message();
    if (!s) return rows;
    while (s->Step() == Statement::StepResult::kRow) {
      std::string row;
      for (int c = 0; c < s->ColumnCount(); ++c) {
        if (c) row += "|";
        row += std::string(s->ColumnText(c));
      }
      rows.push_back(row);
    }
    return rows;
  }

  std::string Folder(const std::string& name) {
    const std::string path = dir_.path() + "/" + name;
    std::filesystem::create_directories(path);
    return path;
  }

  // The folder comes before the database on purpose of order: members are destroyed in reverse, so
  // the database object goes while the folder it was created in still exists.
  TempDir dir_;
  TestDatabase database_;
  std::string target_;
};

// Takes a snapshot, drafts the month, and compares, in two passes over one database. The first
// pass has no export file and the counter at its start; the second follows a real run, so there is
// a file to preserve and the numbers begin at 6. Snapshots are compared inside EXPECT_TRUE, which
// keeps a failure from printing two whole databases.
TEST_F(OperatorTest, ADraftLeavesTheDatabaseAndTheExportFileAsTheyWereAndStampsItsPages) {
  // On the fresh demonstration database (no setting the run reads added
  // yet), and again after a real run, with an export file to leave alone.
  for (bool after_a_run : {false, true}) {
    SCOPED_TRACE(after_a_run ? "after a run" : "fresh");
    if (after_a_run) {
      // A real run changes what the snapshot sees, so an equal one means
      // something.
      const std::string fresh = Snapshot();
      ASSERT_EQ(RunMonth({"--destination", "Pantalla", "--no-print"}).status, 0);
      EXPECT_FALSE(Snapshot() == fresh);
    }
    const std::string exported = dir_.path() + "/contabilidad.txt";
    const bool had_export = std::filesystem::exists(exported);
    // Ties the two conditions together: the export file must be missing in the first pass and
    // present in the second, or the checks below would be testing the wrong case.
    ASSERT_EQ(had_export, after_a_run);
    struct stat before_stat {};
    if (had_export) {
      ASSERT_EQ(stat(exported.c_str(), &before_stat), 0);
    }
    const std::string export_before = had_export ? ReadBytes(exported) : "";
    const std::string before = Snapshot();

    const std::string out = Folder(after_a_run ? "draft2" : "draft1");
    Finished f =
        RunMonth({"--draft", "--again", "--destination", "MetaFile", "--file", out + "/B"});
    ASSERT_EQ(f.status, 0) << f.err;
    EXPECT_TRUE(Snapshot() == before) << "the database changed";
    EXPECT_EQ(std::filesystem::exists(exported), had_export);
    if (had_export) {
      struct stat after_stat {};
      ASSERT_EQ(stat(exported.c_str(), &after_stat), 0);
      EXPECT_EQ(ReadBytes(exported), export_before);
      EXPECT_EQ(after_stat.st_mtim.tv_sec, before_stat.st_mtim.tv_sec);
      // Equal bytes alone would not show a file rewritten with the same content; the modification
      // time, down to nanoseconds, does.
      EXPECT_EQ(after_stat.st_mtim.tv_nsec, before_stat.st_mtim.tv_nsec);
    }
    // Nothing kept beside it either.
    int exports = 0;
    // Counts by prefix, so a sibling such as a temporary or backup copy whose name starts with
    // "contabilidad" is caught too. Each comparison adds 0 or 1.
    for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
      exports += e.path().filename().string().rfind("contabilidad", 0) == 0;
    }
    EXPECT_EQ(exports, had_export ? 1 : 0);

    // What a run would register: the numbers the counter would give now.
    const std::string numbers = after_a_run ? "6\u201310" : "1\u20135";
    EXPECT_TRUE(Contains(f.out, "a run would register: 5 invoices (" + numbers)) << f.out;
    EXPECT_TRUE(Contains(f.out, "net total: 74394526.00")) << f.out;
    EXPECT_TRUE(Contains(f.out, "a run would export: 45 records to contabilidad.txt")) << f.out;
    EXPECT_FALSE(Contains(f.out, "invoices registered")) << f.out;
    for (int page = 1; page <= 5; ++page) {
      // Page files count from 1 in each draft, whatever the invoice numbers are: in the second
      // pass B003.wmf shows invoice 3 + 5 = 8.
      const std::string texts = WmfTexts(out + "/B00" + std::to_string(page) + ".wmf", out);
      EXPECT_EQ(Count(texts, "BORRADOR"), 2) << page;  // across each half
      EXPECT_TRUE(Contains(texts, "Factura No. " + std::to_string(page + (after_a_run ? 5 : 0))));
    }
  }
}

TEST_F(OperatorTest, ADraftPdfCarriesTheStampOnEveryHalf) {
  const std::string before = Snapshot();
  Finished f = RunMonth({"--draft", "--destination", "Disco", "--file", "borrador"});
  ASSERT_EQ(f.status, 0) << f.err;
  EXPECT_TRUE(Snapshot() == before) << "the database changed";
  int status = 0;
  const std::string text =
      Tool({"pdftotext", "-raw", dir_.path() + "/borrador.pdf", "-"}, dir_.path(), &status);
  ASSERT_EQ(status, 0) << text;
  // Five invoices, one page each, with two halves to a page: 5 x 2 = 10 stamps.
  EXPECT_EQ(Count(text, "BORRADOR"), 10) << text;
  // With no invoice registered the list is still a valid CSV: the header line alone.
  EXPECT_EQ(Run({"invoices", "--db", target_, "--csv"}).out,
            "NUMBER,DATE,AGREEMENT,PERIOD,NIT,NAME,NET\r\n");
}

// Makes real runs and reprints their invoices into another folder, then compares the files. The
// steps build on one another: the first run registers invoices 1 to 5 and the second, with
// --again, 6 to 10, so the ranges asked for later depend on both having happened in this order.
TEST_F(OperatorTest, AReprintDrawsTheRunsPagesByteForByte) {
  const std::string run = Folder("run"), again = Folder("again");
  ASSERT_EQ(RunMonth({"--destination", "MetaFile", "--file", run + "/FACT"}).status, 0);
  const std::string before = Snapshot();
  Finished f = Run({"reprint", "--db", target_, "--destination", "MetaFile", "--file",
                    again + "/FACT", "--preview", "none", "1-5"});
  ASSERT_EQ(f.status, 0) << f.err;
  EXPECT_TRUE(Contains(f.out, "reprinted: 5 invoices (1\u20135)")) << f.out;
  EXPECT_TRUE(Snapshot() == before) << "the database changed";
  for (const char* name :
       {"FACT001.wmf", "FACT002.wmf", "FACT003.wmf", "FACT004.wmf", "FACT005.wmf"}) {
    const std::string ours = ReadBytes(again + "/" + name);
    EXPECT_FALSE(ours.empty()) << name;
    EXPECT_EQ(ours, ReadBytes(run + "/" + name)) << name;
  }
  // The page list names the reprint's copies as the run's names its own.
  std::string list = ReadBytes(again + "/FACT.wsy"), run_list = ReadBytes(run + "/FACT.wsy");
  // The lists hold full paths, and the two folders differ. Erasing from the test's folder up to
  // "/FACT" turns both .../run/FACT001.wmf and .../again/FACT001.wmf into /FACT001.wmf. Each erase
  // removes the match itself, so the search can start over from the beginning and still end.
  for (std::string* l : {&list, &run_list}) {
    for (std::size_t at; (at = l->find(dir_.path())) != std::string::npos;) {
      l->erase(at, l->find("/FACT", at) - at);
    }
  }
  EXPECT_EQ(list, run_list);

  // The same month again to a PDF, and its reprint.
  ASSERT_EQ(RunMonth({"--again", "--destination", "Disco", "--file", run + "/facturas"}).status, 0);
  // The second run changed the database, so the earlier snapshot no longer serves; this one covers
  // the PDF reprint and the marked one below.
  const std::string after_second_run = Snapshot();
  f = Run({"reprint", "--db", target_, "--destination", "Disco", "--file", again + "/facturas",
           "--preview", "none", "6-10"});
  ASSERT_EQ(f.status, 0) << f.err;
  // Cuts the creation date, which depends on the clock, out of the PDF before the comparison;
  // everything else must match to the byte.
  auto masked = [](std::string pdf) {
    const std::size_t at = pdf.find("/CreationDate (");
    if (at != std::string::npos) pdf.erase(at, pdf.find(')', at) - at);
    return pdf;
  };
  const std::string pdf = ReadBytes(again + "/facturas.pdf");
  ASSERT_FALSE(pdf.empty());
  EXPECT_EQ(masked(pdf), masked(ReadBytes(run + "/facturas.pdf")));

  // --mark stamps the same pages; nothing is registered by any reprint.
  const std::string marked = Folder("marked");
  f = Run({"reprint", "--db", target_, "--destination", "MetaFile", "--file", marked + "/C",
           "--preview", "none", "--mark", "COPIA", "2"});
  ASSERT_EQ(f.status, 0) << f.err;
  // Invoice 2 is the only one asked for, so it lands in the first page file, C001.
  const std::string texts = WmfTexts(marked + "/C001.wmf", marked);
  EXPECT_EQ(Count(texts, "COPIA"), 2) << texts;
  EXPECT_TRUE(Contains(texts, "Factura No. 2")) << texts;
  EXPECT_TRUE(Snapshot() == after_second_run) << "the database changed";

  // A number without a kept page draws nothing.
  const std::string none = Folder("none");
  // Invoices 9 and 10 have kept pages, 11 and 12 do not. One missing number refuses the whole
  // request: the message names just the missing ones, and not even the pages for 9 and 10 are
  // drawn.
  f = Run({"reprint", "--db", target_, "--destination", "MetaFile", "--file", none + "/X",
           "--preview", "none", "9-12"});
  EXPECT_EQ(f.status, 1);
  EXPECT_TRUE(Contains(f.err, "no page kept for invoice 11-12")) << f.err;
  EXPECT_TRUE(std::filesystem::is_empty(none));
}

// The JSON a list printed, read by Python's parser and printed back one
// object a line as KEY=VALUE pairs in the order given.
std::vector<std::string> JsonRows(const std::string& json, const std::vector<std::string>& keys,
                                  const std::string& cwd) {
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before Python opens it.
  std::ofstream(cwd + "/list.json") << json;
  std::string program =
      "import json,sys\nfor o in json.load(open('list.json')):\n  print('|'.join(";
  program += "str(o[k]) for k in [";
  // Builds the key list in Python's syntax, for example ['id','text']. Keys go in between single
  // quotes unescaped, so they must not contain one.
  for (std::size_t i = 0; i < keys.size(); ++i) program += (i ? ",'" : "'") + keys[i] + "'";
  program += "]))\n";
  int status = 0;
  const std::string out = Tool({"python3", "-c", program}, cwd, &status);
  EXPECT_EQ(status, 0) << out << json;
  return Lines(out);
}

// Checks each list against rows read straight from the tables, so the expected values do not come
// from the command under test. The pending list is checked before the run, which empties it; the
// invoices and the trace are checked after it.
TEST_F(OperatorTest, TheListsPrintWhatTheDatabaseHolds) {
  // Before the run every period of the queue is pending, with its movements.
  Finished f = Run({"pending", "--db", target_, "--json"});
  ASSERT_EQ(f.status, 0) << f.err;
  // The date parts are joined with dashes so the row has the same shape as one from JsonRows:
  // agreement|period|movements|total. The order matters, as rows are compared index by index.
  const std::vector<std::string> movements = Query(
      "SELECT CONVENIO, ANO || '-' || MES || '-' || PERIODO, COUNT(*), SUM(VALOR) FROM MLC "
      "GROUP BY CONVENIO, ANO, MES, PERIODO ORDER BY CONVENIO");
  const std::vector<std::string> got =
      JsonRows(f.out, {"agreement", "period", "movements", "total"}, dir_.path());
  ASSERT_EQ(got.size(), movements.size()) << f.out;
  ASSERT_EQ(got.size(), 5u);
  for (std::size_t i = 0; i < got.size(); ++i) {
    const std::string& m = movements[i];
    // The last bar splits off the total. It is compared as a number because its text depends on
    // who prints it: Python writes 6325500.0, while a database may show the same sum with other
    // decimals.
    const std::size_t bar = m.rfind('|'), g = got[i].rfind('|');
    EXPECT_EQ(got[i].substr(0, g), m.substr(0, bar));  // agreement, period, movements
    EXPECT_DOUBLE_EQ(std::stod(got[i].substr(g + 1)), std::stod(m.substr(bar + 1)));
  }
  f = Run({"pending", "--db", target_, "--period", "2026-11", "--agreement", "CAF003"});
  ASSERT_EQ(f.status, 0) << f.err;
  EXPECT_EQ(Lines(f.out),
            (std::vector<std::string>{"AGREEMENT  PERIOD      MOVEMENTS       TOTAL",
                                      "CAF003     2026-11-01          9  6325500.00"}));

  ASSERT_EQ(Run({"settings", "--db", target_, "KVD27:Debug", "1"}).status, 0);
  ASSERT_EQ(RunMonth({"--destination", "Pantalla", "--no-print"}).status, 0);
  f = Run({"pending", "--db", target_, "--csv"});
  // The run has billed all five periods, so nothing is pending and only the header remains.
  EXPECT_EQ(f.out, "AGREEMENT,PERIOD,MOVEMENTS,TOTAL\r\n");

  // The invoices: every FCT row with its client, in all three formats.
  std::vector<std::string> registered;
  for (const std::string& row : Query("SELECT F.N_FACTURA, F.CNSFCT, F.NIT, P.NOMBRE FROM FCT F "
                                      "JOIN PRO P ON P.NIT = F.NIT ORDER BY F.ID")) {
    registered.push_back(row);
  }
  ASSERT_EQ(registered.size(), 5u);
  f = Run({"invoices", "--db", target_, "--json"});
  ASSERT_EQ(f.status, 0) << f.err;
  const std::vector<std::string> json =
      JsonRows(f.out, {"number", "date", "agreement", "period", "nit", "name", "net"}, dir_.path());
  f = Run({"invoices", "--db", target_, "--csv"});
  ASSERT_EQ(f.status, 0) << f.err;
  const std::vector<std::string> csv = Lines(f.out);
  f = Run({"invoices", "--db", target_});
  ASSERT_EQ(f.status, 0) << f.err;
  const std::vector<std::string> table = Lines(f.out);
  ASSERT_EQ(json.size(), 5u);
  ASSERT_EQ(csv.size(), 6u);
  ASSERT_EQ(table.size(), 6u);
  EXPECT_EQ(csv[0], "NUMBER,DATE,AGREEMENT,PERIOD,NIT,NAME,NET");
  // Net amounts by agreement for the demonstration month. They add up to 74394526.00, the net
  // total the draft test expects, so a change in the demonstration data touches both places.
  const std::map<std::string, std::string> nets = {{"ASE001", "31768555.00"},
                                                   {"CAF003", "7011701.00"},
                                                   {"LOG005", "12235715.00"},
                                                   {"MAN004", "2265982.00"},
                                                   {"VIG002", "21112573.00"}};
  for (std::size_t i = 0; i < registered.size(); ++i) {
    const std::string& r = registered[i];
    const std::size_t b1 = r.find('|'), b2 = r.find('|', b1 + 1), b3 = r.find('|', b2 + 1);
    // N_FACTURA is stored padded with blanks on the left; stol skips them, so "        1" becomes
    // "1" as the lists print it.
    const std::string number = std::to_string(std::stol(r.substr(0, b1)));
    const std::string key = r.substr(b1 + 1, b2 - b1 - 1);  // #AGREEMENT#2026#11#01
    // Skips the leading # and stops before the next: in "#ASE001#2026#11#01" that one is at 7, so
    // six characters from position 1 give ASE001.
    const std::string agreement = key.substr(1, key.find('#', 1) - 1);
    const std::string nit = r.substr(b2 + 1, b3 - b2 - 1), name = r.substr(b3 + 1);
    const std::string row = number + "|2026-11-30|" + agreement + "|2026-11-01|" + nit + "|" +
                            name + "|" + nets.at(agreement);
    // Python prints a parsed number 31768555.00 as 31768555.0, so the expected row is cut at its
    // last dot and given one zero. A net sent as a quoted string would keep both zeros and fail
    // here.
    EXPECT_EQ(json[i], row.substr(0, row.rfind('.')) + ".0") << "JSON numbers are numbers";
    std::string as_csv = row;
    // Turning bars into commas gives the expected CSV only while no cell needs quoting, so client
    // names in the demonstration data must stay free of commas and quotes.
    for (char& c : as_csv) c = c == '|' ? ',' : c;
    EXPECT_EQ(csv[i + 1], as_csv);
    // The table: the same cells, each column aligned at its header.
    EXPECT_TRUE(table[i + 1].rfind(std::string(6 - number.size(), ' ') + number, 0) == 0)
        << table[i + 1];
    EXPECT_EQ(table[i + 1].find(agreement), table[0].find("AGREEMENT")) << table[i + 1];
    EXPECT_EQ(table[i + 1].find(nit), table[0].find("NIT")) << table[i + 1];
    EXPECT_TRUE(Contains(table[i + 1], name)) << table[i + 1];
  }
  // Both bounds count: invoices 2 and 3, plus the header, make three lines.
  f = Run({"invoices", "--db", target_, "--from", "2", "--to", "3", "--csv"});
  EXPECT_EQ(Lines(f.out).size(), 3u) << f.out;
  f = Run(
      {"invoices", "--db", target_, "--agreement", "LOG005", "--period", "2026-11-01", "--csv"});
  ASSERT_EQ(Lines(f.out).size(), 2u) << f.out;
  EXPECT_EQ(Lines(f.out)[1].substr(0, 9), "3,2026-11");
  // A period without invoices is an empty list, not a message: the header is the only line.
  f = Run({"invoices", "--db", target_, "--period", "2026-12", "--csv"});
  EXPECT_EQ(Lines(f.out).size(), 1u) << f.out;

  // The trace: the last lines of RRU as they stand.
  const std::vector<std::string> rru = Query("SELECT ID, TEXTO FROM RRU ORDER BY ID");
  // More than three rows are needed so that --last 3 has something to leave out.
  ASSERT_GT(rru.size(), 3u);
  f = Run({"trace", "--db", target_, "--last", "3", "--json"});
  ASSERT_EQ(f.status, 0) << f.err;
  // The last three come in ascending order of ID, as in the table, not newest first.
  EXPECT_EQ(JsonRows(f.out, {"id", "text"}, dir_.path()),
            std::vector<std::string>(rru.end() - 3, rru.end()));
  f = Run({"trace", "--db", target_, "--csv"});
  EXPECT_EQ(Lines(f.out).size(), rru.size() + 1);
  f = Run({"trace", "--db", target_, "--last", "1"});
  const std::vector<std::string> last = Lines(f.out);
  ASSERT_EQ(last.size(), 2u);
  // Splits at the first bar only, since the trace text may contain bars of its own.
  const std::string id = rru.back().substr(0, rru.back().find('|'));
  const std::string text = rru.back().substr(rru.back().find('|') + 1);
  // Rebuilds the table line: the ID aligned right to at least the two letters of its header, two
  // blanks, then the text. Blanks at the end are trimmed because the table does not print them.
  std::string expected_line =
      std::string(id.size() < 2 ? 2 - id.size() : 0, ' ') + id + "  " + text;
  while (!expected_line.empty() && expected_line.back() == ' ') expected_line.pop_back();
  EXPECT_EQ(last[1], expected_line);
  // An ID longer than two digits widens the column and pushes the header right: with ID 123 the
  // line is " ID  TEXT".
  EXPECT_EQ(last[0], std::string(id.size() > 2 ? id.size() - 2 : 0, ' ') + "ID  TEXT");
}

}  // namespace
}  // namespace kvd27::testing
