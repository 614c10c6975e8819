// The command line's parsing, request check, queue file and device dialog,
// without a run.
#include "cli/options.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "cli/device_dialog.h"
#include "cli/queue_file.h"
#include "base/numtext.h"
#include "tests/cli/files.h"

namespace kvd27::cli {
namespace {

using Args = std::vector<std::string>;

// One accepted command line. The check runs after the parse has returned kOk, so it may read the
// options without testing the outcome again.
struct RunOk {
  const char* name;
  Args args;
  std::function<void(const RunOptions&)> check;
};

// The rows also fix how options repeat and mix. Of two --print/--no-print or two --port the later
// one counts, and a lone -- ends the options, so a request that begins with a minus,
// '-1&2021&09&01', is taken as the request and not as an unknown option.
TEST(RunArgs, AcceptedCommandLines) {
  const RunOk cases[] = {
      {"defaults",
       {"--db", "h.db", "GLOBAL"},
       [](const RunOptions& o) {
         EXPECT_EQ(o.db, "h.db");
         EXPECT_EQ(o.request, "GLOBAL");
         // An empty queue_file or destination tests false, which keeps "not given" apart from a
         // text that was typed; file, by contrast, has a default of its own.
         EXPECT_FALSE(o.queue_file);
         EXPECT_FALSE(o.destination);
         EXPECT_FALSE(o.platform.fixed_date);
         EXPECT_FALSE(o.platform.print);
         EXPECT_EQ(o.platform.on_stop, OnStop::kEnd);
         // A person at a terminal gets the browser's preview.
         EXPECT_EQ(o.platform.preview,
                   isatty(STDIN_FILENO) == 1 ? PreviewMode::kWeb : PreviewMode::kNone);
         EXPECT_EQ(o.platform.port, 0);
         EXPECT_EQ(o.file, "factura");
         EXPECT_EQ(o.copies, 1);
         EXPECT_FALSE(o.printer);
         EXPECT_FALSE(o.currency_singular);
         EXPECT_FALSE(o.platform.quiet);
         EXPECT_FALSE(o.json);
       }},
      {"options after the request",
       {"GLOBAL", "--db", "h.db", "--print"},
       [](const RunOptions& o) {
         EXPECT_EQ(o.db, "h.db");
         EXPECT_TRUE(o.platform.print);
       }},
      {"value after =",
       {"--db=h.db", "--date=2021-09-30", "C1&2021&09&01"},
       [](const RunOptions& o) {
         EXPECT_EQ(o.db, "h.db");
         // The date text becomes the day number that YmdToDay gives for the same year, month and
         // day; a fixed_date left unset would fail this comparison too.
         EXPECT_EQ(o.platform.fixed_date, YmdToDay(2021, 9, 30));
       }},
      {"leap day",
       {"--db", "h", "--date", "2024-02-29", "GLOBAL"},
       [](const RunOptions& o) { EXPECT_EQ(o.platform.fixed_date, YmdToDay(2024, 2, 29)); }},
      {"every value option",
       {"--db",      "h",    "--queue",   "q.txt",    "--user",        "ana",
        "--company", "CIA1", "--group",   "G1",       "--destination", "MetaFile",
        "--file",    "FACT", "--copies",  "3",        "--printer",     "HP 1",
        "--preview", "web",  "--on-stop", "continue", "--currency",    "DÓLAR,DÓLARES",
        "--port",    "8123", "GLOBAL"},
       [](const RunOptions& o) {
         EXPECT_EQ(o.queue_file, "q.txt");
         EXPECT_EQ(o.user, "ana");
         EXPECT_EQ(o.company, "CIA1");
         EXPECT_EQ(o.group, "G1");
         EXPECT_EQ(o.destination, "MetaFile");
         EXPECT_EQ(o.file, "FACT");
         EXPECT_EQ(o.copies, 3);
         EXPECT_EQ(o.printer, "HP 1");
         EXPECT_EQ(o.platform.preview, PreviewMode::kWeb);
         EXPECT_EQ(o.platform.port, 8123);
         EXPECT_EQ(o.platform.on_stop, OnStop::kContinue);
         // One --currency value fills two fields, split at its comma. The refused rows below cover
         // the other shapes: no comma, an empty singular and two commas.
         EXPECT_EQ(o.currency_singular, "DÓLAR");
         EXPECT_EQ(o.currency_plural, "DÓLARES");
       }},
      {"the last of --print/--no-print wins",
       {"--db", "h", "--print", "--no-print", "GLOBAL"},
       [](const RunOptions& o) { EXPECT_FALSE(o.platform.print); }},
      {"--no-print then --print",
       {"--db", "h", "--no-print", "--print", "GLOBAL"},
       [](const RunOptions& o) { EXPECT_TRUE(o.platform.print); }},
      {"--port 0 is any free port",
       {"--db", "h", "--port", "8123", "--port", "0", "GLOBAL"},
       [](const RunOptions& o) { EXPECT_EQ(o.platform.port, 0); }},
      {"each destination word",
       {"--db", "h", "--destination", "Impresora", "GLOBAL"},
       [](const RunOptions& o) { EXPECT_EQ(o.destination, "Impresora"); }},
      {"widest texts",
       {"--db", "h", "--group", "ABCD", "--copies", "99", "GLOBAL"},
       [](const RunOptions& o) {
         // Both values sit on their upper limit, four characters and 99 copies. One step further,
         // ABCDE and 100, is refused in the next table.
         EXPECT_EQ(o.group, "ABCD");
         EXPECT_EQ(o.copies, 99);
       }},
      {"--quiet and --json",
       {"--db", "h", "--quiet", "--json", "GLOBAL"},
       [](const RunOptions& o) {
         EXPECT_TRUE(o.platform.quiet);
         EXPECT_TRUE(o.json);
       }},
      {"request after --",
       {"--db", "h", "--", "-1&2021&09&01"},
       [](const RunOptions& o) { EXPECT_EQ(o.request, "-1&2021&09&01"); }},
      {"request kept as written",
       {"--db", "h", "global  "},
       [](const RunOptions& o) { EXPECT_EQ(o.request, "global  "); }},
  };
  for (const RunOk& c : cases) {
    SCOPED_TRACE(c.name);
    // Options and error text start anew for each row, so a value set by one command line cannot
    // make the next one pass. A failed ASSERT leaves the test, so check never sees half-parsed
    // options, but the later rows do not run either.
    RunOptions o;
    std::string error;
    ASSERT_EQ(ParseRunArgs(c.args, &o, &error), ParseOutcome::kOk) << error;
    c.check(o);
  }
}

struct Refused {
  Args args;
  const char* error;  // part of the error text
};

// The length rows are one character over the limit they name: 31 for --user and --printer, 21 for
// --company, 61 for --file, five for --group. Destination words must match exactly, so 'pantalla'
// and 'Disco ' are refused, although the request accepts 'global  '. A date needs two digits for
// the month, so 2021-9-30 fails just as the impossible 2021-02-30 does.
TEST(RunArgs, RefusedCommandLines) {
  const Refused cases[] = {
      {{"--db", "h", "--bogus", "GLOBAL"}, "unknown option '--bogus'"},
      {{"--db", "h", "GLOBAL", "--date"}, "--date needs a value"},
      {{"--db"}, "--db needs a value"},
      {{"--db", "h", "--print=yes", "GLOBAL"}, "--print takes no value"},
      {{"GLOBAL"}, "missing --db"},
      {{"--db", "", "GLOBAL"}, "must not be empty"},
      {{"--db", "h"}, "missing REQUEST"},
      {{"--db", "h", "GLOBAL", "GLOBAL"}, "unexpected argument 'GLOBAL'"},
      {{"--db", "h", "--date", "2021-02-30", "GLOBAL"}, "bad date '2021-02-30'"},
      {{"--db", "h", "--date", "2021-9-30", "GLOBAL"}, "bad date '2021-9-30'"},
      {{"--db", "h", "--date", "30/09/2021", "GLOBAL"}, "bad date"},
      {{"--db", "h", "--date", "", "GLOBAL"}, "bad date"},
      {{"--db", "h", "--destination", "Screen", "GLOBAL"},
       "unknown destination 'Screen' (valid: Pantalla, Impresora, Disco, MetaFile)"},
      {{"--db", "h", "--destination", "pantalla", "GLOBAL"}, "unknown destination 'pantalla'"},
      {{"--db", "h", "--destination", "Disco ", "GLOBAL"}, "unknown destination 'Disco '"},
      {{"--db", "h", "--copies", "0", "GLOBAL"}, "bad number of copies '0'"},
      {{"--db", "h", "--copies", "-2", "GLOBAL"}, "bad number of copies"},
      {{"--db", "h", "--copies", "2x", "GLOBAL"}, "bad number of copies '2x'"},
      {{"--db", "h", "--copies", "100", "GLOBAL"},
       "bad number of copies '100' (a whole number from 1 to 99)"},
      {{"--db", "h", "--copies", "32768", "GLOBAL"}, "bad number of copies"},
      {{"--db", "h", "--copies", "", "GLOBAL"}, "bad number of copies"},
      {{"--db", "h", "--preview", "pdf", "GLOBAL"}, "unknown preview 'pdf'"},
      {{"--db", "h", "--port", "-1", "GLOBAL"}, "bad port '-1'"},
      {{"--db", "h", "--port", "65536", "GLOBAL"}, "bad port '65536'"},
      {{"--db", "h", "--port", "80x", "GLOBAL"}, "bad port '80x'"},
      {{"--db", "h", "--on-stop", "later", "GLOBAL"}, "unknown choice 'later'"},
      {{"--db", "h", "--currency", "PESO", "GLOBAL"}, "SINGULAR,PLURAL"},
      {{"--db", "h", "--currency", ",PESOS", "GLOBAL"}, "SINGULAR,PLURAL"},
      {{"--db", "h", "--currency", "A,B,C", "GLOBAL"}, "SINGULAR,PLURAL"},
      {{"--db", "h", "--group", "ABCDE", "GLOBAL"}, "longer than 4"},
      {{"--db", "h", "--user", std::string(31, 'u'), "GLOBAL"}, "longer than 30"},
      {{"--db", "h", "--company", std::string(21, 'c'), "GLOBAL"}, "longer than 20"},
      {{"--db", "h", "--file", std::string(61, 'f'), "GLOBAL"}, "longer than 60"},
      {{"--db", "h", "--file", "", "GLOBAL"}, "must not be empty"},
      {{"--db", "h", "--printer", std::string(31, 'p'), "GLOBAL"}, "longer than 30"},
      {{"--db", "h", "C001&2021&09"}, "bad REQUEST 'C001&2021&09'"},
      {{"--db", "h", "GLOBALES"}, "bad REQUEST"},
      {{"--db", "h", " GLOBAL"}, "bad REQUEST"},
      {{"--db", "h", ""}, "bad REQUEST"},
  };
  for (const Refused& c : cases) {
    std::string joined;
    // Brackets keep empty arguments and outer blanks visible in the trace: the row with an empty
    // request shows as [--db][h][].
    for (const std::string& a : c.args) joined += "[" + a + "]";
    SCOPED_TRACE(joined);
    RunOptions o;
    std::string error;
    ASSERT_EQ(ParseRunArgs(c.args, &o, &error), ParseOutcome::kError);
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

// Arguments are read from left to right and the first one that settles the outcome wins. A bad
// date before --help is an error, while the same date after it is never judged. An option that
// needs a value takes the next argument whatever it looks like, so in '--user --help' the user is
// '--help' and parsing goes on to kOk.
TEST(RunArgs, HelpIsReadInItsTurn) {
  struct Case {
    Args args;
    ParseOutcome outcome;
  };
  const Case cases[] = {
      {{"--help"}, ParseOutcome::kHelp},
      {{"-h"}, ParseOutcome::kHelp},
      {{"GLOBAL", "--help"}, ParseOutcome::kHelp},  // no --db needed for help
      {{"--date", "2021-02-30", "--help"}, ParseOutcome::kError},
      {{"--help", "--date", "2021-02-30"}, ParseOutcome::kHelp},
      {{"--user", "--help", "--db", "h", "GLOBAL"}, ParseOutcome::kOk},  // a value, not help
  };
  for (const Case& c : cases) {
    RunOptions o;
    std::string error;
    // Reading args[0] for the message relies on each row having at least one argument; a row with
    // an empty list would need another message.
    EXPECT_EQ(ParseRunArgs(c.args, &o, &error), c.outcome) << c.args[0] << " " << error;
  }
}

TEST(RunUsage, ListsEveryOptionOnALineOfItsOwn) {
  const std::string usage = RunUsage();
  for (const char* opt :
       {"--db FILE", "--queue FILE", "--date YYYY-MM-DD", "--user U", "--company C", "--group G",
        "--destination WORD", "--file BASE", "--copies N", "--printer NAME", "--preview web|none",
        "--port N", "--print", "--no-print", "--on-stop end|continue", "--currency SINGULAR,PLURAL",
        "--help"}) {
    // The line break and two blanks in front tie the match to the start of a usage line, and the
    // blank behind it ends the option. Without that last blank, '--print' would also be found in
    // the line of '--printer NAME' and a missing --print line would go unnoticed.
    EXPECT_NE(usage.find(std::string("\n  ") + opt + " "), std::string::npos) << opt;
  }
}

TEST(InitAndSettingsArgs, ParseTheirForms) {
  {
    InitOptions o;
    std::string e;
    ASSERT_EQ(ParseInitArgs({"--db", "x.db", "--demo"}, &o, &e), ParseOutcome::kOk);
    EXPECT_EQ(o.db, "x.db");
    EXPECT_TRUE(o.demo);
    // The first object already carries a db from the parse above, so the refusal of a missing --db
    // is tried on one that has not been filled.
    InitOptions fresh;
    EXPECT_EQ(ParseInitArgs({"--demo"}, &fresh, &e), ParseOutcome::kError);
    EXPECT_NE(e.find("missing --db"), std::string::npos);
    EXPECT_EQ(ParseInitArgs({"--db", "x", "extra"}, &fresh, &e), ParseOutcome::kError);
    EXPECT_NE(e.find("unexpected argument 'extra'"), std::string::npos);
  }
  struct Case {
    Args args;
    ParseOutcome outcome;
    // nullopt means the argument was not given and "" that it was given empty. The difference
    // matters for value: 'K' alone leaves it unset, while 'K' followed by an empty argument must
    // arrive as an empty text.
    std::optional<std::string> key, value;
  };
  const Case cases[] = {
      {{"--db", "x"}, ParseOutcome::kOk, std::nullopt, std::nullopt},
      {{"--db", "x", "KVD27:Debug"}, ParseOutcome::kOk, "KVD27:Debug", std::nullopt},
      {{"KVD27:Debug", "1", "--db", "x"}, ParseOutcome::kOk, "KVD27:Debug", "1"},
      {{"--db", "x", "K", ""}, ParseOutcome::kOk, "K", ""},
      {{"--db", "x", "K", "V", "W"}, ParseOutcome::kError, std::nullopt, std::nullopt},
      {{"--db", "x", "  "}, ParseOutcome::kError, std::nullopt, std::nullopt},
      {{"K"}, ParseOutcome::kError, std::nullopt, std::nullopt},
      {{"--db", "x", "--help"}, ParseOutcome::kHelp, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SettingsOptions o;
    std::string e;
    ASSERT_EQ(ParseSettingsArgs(c.args, &o, &e), c.outcome) << c.args.size() << " " << e;
    // After help or an error the key and value are not compared, so the nullopt entries in those
    // rows are mere fillers.
    if (c.outcome != ParseOutcome::kOk) continue;
    EXPECT_EQ(o.key, c.key);
    EXPECT_EQ(o.value, c.value);
  }
}

// A request is global if it is the word in either case with nothing but blanks after it; a blank
// in front or a full stop behind spoils it. Otherwise it is valid when it has exactly three
// ampersands, whatever stands between them: '&&&' passes, 'A&B&C' has two and 'A&&&&' has four.
// 'GLOBAL&&&' is therefore valid but not global.
TEST(Request, GlobalWordAndAgreementForm) {
  struct Case {
    const char* request;
    bool global, valid;
  };
  const Case cases[] = {
      {"GLOBAL", true, true},         {"global", true, true},     {"Global   ", true, true},
      {" GLOBAL", false, false},      {"GLOBAL.", false, false},  {"", false, false},
      {"C1&2021&09&01", false, true}, {"&&&", false, true},       {"A&B&C", false, false},
      {"A&B&C&D&E", false, false},    {"GLOBAL&&&", false, true}, {"A&&&&", false, false},
      {"A&B&C&D&", false, false},     {"AB&C", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsGlobalRequest(c.request), c.global) << "'" << c.request << "'";
    EXPECT_EQ(IsValidRequest(c.request), c.valid) << "'" << c.request << "'";
  }
}

// Unlike a request, a queue line needs text in all four fields, and a trailing ampersand counts as
// opening a fifth. Fields that are too long are cut, not refused: 'CONVENIO-LARGO-X' keeps its
// first 12 characters, '20211' becomes 2021, '091' becomes 09 and '012' becomes 01. Short ones are
// not padded with zeros, so month '9' stays '9'.
TEST(QueueLine, FourNonBlankFieldsCutToTheirWidths) {
  struct Case {
    const char* line;
    bool ok;
    const char *convenio, *ano, *mes, *prd;
  };
  const Case cases[] = {
      {"C001&2021&09&01", true, "C001", "2021", "09", "01"},
      {"CONVENIO-LARGO-X&20211&091&012", true, "CONVENIO-LAR", "2021", "09", "01"},
      {"C 1&2021&9&1", true, "C 1", "2021", "9", "1"},
      {"C001&2021&09", false, "", "", "", ""},
      {"C001&2021&09&01&", false, "", "", "", ""},
      {"C001&2021&09&01&X", false, "", "", "", ""},
      {"C001&&09&01", false, "", "", "", ""},
      {"C001&2021&09& ", false, "", "", "", ""},
      {"C001 2021 09 01", false, "", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    QcnvEntry e;
    ASSERT_EQ(ParseQueueLine(c.line, &e), c.ok);
    // A refused line promises nothing about the entry, so its fields are compared only after a
    // successful parse.
    if (!c.ok) continue;
    EXPECT_EQ(e.convenio.str(), c.convenio);
    EXPECT_EQ(e.ano.str(), c.ano);
    EXPECT_EQ(e.mes.str(), c.mes);
    EXPECT_EQ(e.prd.str(), c.prd);
  }
}

TEST(QueueFile, SkipsBlankLinesAndKeepsFileOrder) {
  test::TempDir dir;
  // Three of the six lines are blank in different ways: empty, blanks only, a tab only. The
  // agreements are out of alphabetical order so that sorting would show, and the last line has no
  // line break, yet must still be read.
  test::WriteFile(dir / "q.txt", "\nC002&2021&09&01\r\n   \n\t\nC001&2021&10&02\nC003&2021&09&01");
  AgreementQueue q;
  std::string error;
  ASSERT_EQ(ReadQueueFile((dir / "q.txt").string(), &q, &error), QueueRead::kOk) << error;
  ASSERT_EQ(q.size(), 3u);
  EXPECT_EQ(q[0].convenio.str(), "C002");
  EXPECT_EQ(q[0].prd.str(), "01");  // the CR of a CR LF line is not part of the period
  EXPECT_EQ(q[1].convenio.str(), "C001");
  EXPECT_EQ(q[1].mes.str(), "10");
  EXPECT_EQ(q[2].convenio.str(), "C003");
}

TEST(QueueFile, EmptyFileIsAnEmptyQueue) {
  test::TempDir dir;
  test::WriteFile(dir / "q.txt", "");
  // The queue starts with one entry, so an empty result proves that reading replaces the old
  // contents instead of adding to them.
  AgreementQueue q{QcnvEntry{}};
  std::string error;
  ASSERT_EQ(ReadQueueFile((dir / "q.txt").string(), &q, &error), QueueRead::kOk);
  EXPECT_TRUE(q.empty());
}

TEST(QueueFile, BadLineIsNamedByNumberAndText) {
  test::TempDir dir;
  test::WriteFile(dir / "q.txt", "C001&2021&09&01\n\nC002&2021&09\nC003&2021&09&01\n");
  AgreementQueue q;
  std::string error;
  ASSERT_EQ(ReadQueueFile((dir / "q.txt").string(), &q, &error), QueueRead::kBadLine);
  EXPECT_NE(error.find("line 3: 'C002&2021&09'"), std::string::npos) << error;
  // The first line was good, but one bad line discards the whole queue, so a caller never gets
  // part of a file.
  EXPECT_TRUE(q.empty());
}

TEST(QueueFile, MissingFileOrDirectoryCannotBeRead) {
  test::TempDir dir;
  AgreementQueue q;
  std::string error;
  EXPECT_EQ(ReadQueueFile((dir / "none.txt").string(), &q, &error), QueueRead::kCannotRead);
  EXPECT_NE(error.find("none.txt"), std::string::npos);
  // On Linux a directory can be opened for reading and only the read itself fails, so testing the
  // open alone would not give this result.
  EXPECT_EQ(ReadQueueFile(dir.path(), &q, &error), QueueRead::kCannotRead);
}

TEST(DeviceDialog, DestinationFromOptions) {
  RunOptions o;
  o.destination = "Disco";
  o.file = "FACT";
  o.copies = 2;
  PrtGlobals prt;
  DeviceDialogFromOptions(o, prt);
  EXPECT_FALSE(prt.proceso.blank());
  // full() includes the padding: the field is nine characters wide, enough for 'Impresora', so
  // 'Disco' is followed by four blanks. Comparing it with the bare word would fail; trimmed() is
  // the form for that.
  EXPECT_EQ(prt.destino.full(), "Disco    ");
  EXPECT_EQ(prt.tmpfile.trimmed(), "FACT");
  EXPECT_EQ(prt.ncopias, 2);
  EXPECT_FALSE(prt.genprint.blank());
}

TEST(DeviceDialog, NoDestinationIsCancelled) {
  RunOptions o;
  PrtGlobals prt;
  // A blank proceso is how the dialog reports a cancel. Filling it first shows that the dialog
  // clears it, rather than leaving a field that was blank from the start.
  prt.proceso = "left over";
  DeviceDialogFromOptions(o, prt);
  EXPECT_TRUE(prt.proceso.blank());

  // Without a terminal the dialog asks nobody, whatever waits on its input.
  std::FILE* in = std::tmpfile();
  std::FILE* err = std::tmpfile();
  std::fputs("Pantalla\n", in);
  // The same stream is written and then read, which C allows only with a repositioning in between;
  // it also puts the answer back at the start of the input.
  std::rewind(in);
  Console console{in, err, /*in_is_terminal=*/false, false};
  prt.proceso = "left over";
  MakeDeviceDialog(o, console)(prt);
  EXPECT_TRUE(prt.proceso.blank());
  // A position still at 0 shows that the waiting 'Pantalla' was not consumed.
  EXPECT_EQ(std::ftell(in), 0);
  std::fclose(in);
  std::fclose(err);
}

// A wrong word is asked again, an empty line cancels, and so does the end of the input at any
// question. In 'screen\nPantalla\n' and four Enters, the first word is refused and the second
// taken; 'screen' alone meets the end of the input and cancels instead of asking for ever.
// 'MetaFile\n' cancels too, since the questions after the destination stay unanswered. Blanks and
// the CR around '  Disco \r\n' are dropped.
TEST(DeviceDialog, TerminalPromptAsksUntilAValidWordOrNothing) {
  struct Case {
    const char* input;
    const char* chosen;  // "" cancelled
  };
  // After the destination, Enter takes the defaults of the other questions
  // (file name, copies, font, orientation, confirmation).
  const Case cases[] = {
      {"MetaFile\n\n\n\n\n\n", "MetaFile"},
      {"  Disco \r\n\n\n\n\n\n", "Disco"},
      {"screen\nPantalla\n\n\n\n\n", "Pantalla"},
      {"\nPantalla\n", ""},
      {"MetaFile\n", ""},
      {"", ""},
      {"screen", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    std::FILE* in = std::tmpfile();
    std::FILE* err = std::tmpfile();
    std::fputs(c.input, in);
    std::rewind(in);
    RunOptions o;
    o.file = "F";
    PrtGlobals prt;
    MakeDeviceDialog(o, Console{in, err, /*in_is_terminal=*/true, false})(prt);
    // Holds in both directions: proceso must be blank for a cancelled row and filled for a chosen
    // one.
    EXPECT_EQ(prt.proceso.blank(), std::string(c.chosen).empty());
    // After a cancel the destination is left unchecked, because proceso alone tells the outcome.
    if (*c.chosen) {
      EXPECT_EQ(prt.destino.trimmed(), c.chosen);
    }
    std::fclose(in);
    std::fclose(err);
  }
}

}  // namespace
}  // namespace kvd27::cli
