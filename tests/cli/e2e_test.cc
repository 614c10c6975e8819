// The kvd27 command as a person runs it: the built binary, real SQLite
// databases made by `kvd27 init`, real files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/cli/files.h"
#include "tests/cli/process.h"
#include "tests/support/sqlite_file.h"
#include "tests/support/text.h"

namespace kvd27::test {
namespace {

using testing::Sql;

using Args = std::vector<std::string>;

using testing::Contains;

// Splits at '\n' and adds no empty last element for a closing line end: "a\n\nb\n" gives "a", ""
// and "b", and so does the same text without its last '\n'. Empty text gives no lines. A '\r'
// before the '\n' stays in the line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

// googletest builds a new fixture for each test, so each test gets its own directory. Run works
// from that directory, which is why a relative name such as demo.db in the arguments and dir_ /
// "demo.db" in the checks mean the same file.
class Kvd27Command : public ::testing::Test {
 protected:
  ProcessResult Run(const Args& args) { return RunKvd27(args, dir_.path()); }

  // A demonstration database made by the command itself.
  std::string DemoDb() {
    ProcessResult r = Run({"init", "--db", "demo.db", "--demo"});
    EXPECT_EQ(r.status, 0) << r.err;
    return (dir_ / "demo.db").string();
  }

  TempDir dir_;
};

TEST_F(Kvd27Command, HelpForTheProgramAndEachCommand) {
  ProcessResult r = Run({"--help"});
  EXPECT_EQ(r.status, 0);
  for (const char* word : {"init", "settings", "run"}) EXPECT_TRUE(Contains(r.out, word)) << word;

  r = Run({"run", "--help"});
  EXPECT_EQ(r.status, 0);
  for (const char* opt :
       {"--db", "--queue", "--date", "--user", "--company", "--group", "--destination", "--file",
        "--copies", "--printer", "--preview", "--print", "--no-print", "--on-stop", "--currency",
        "--quiet", "--json"}) {
    // Counts the help lines that open with two blanks, the option and one more blank. The closing
    // blank keeps "--print" from matching the "--printer" line, and a mention of an option inside
    // another one's text is not counted. Zero means the option is undocumented, two that it is
    // listed twice.
    int lines = 0;
    for (const std::string& line : Lines(r.out)) {
      if (line.rfind(std::string("  ") + opt + " ", 0) == 0) ++lines;
    }
    EXPECT_EQ(lines, 1) << opt;
  }
  EXPECT_TRUE(Contains(r.out, "Pantalla | Impresora | Disco | MetaFile"));

  for (const char* command : {"init", "settings"}) {
    r = Run({command, "--help"});
    EXPECT_EQ(r.status, 0) << command;
    EXPECT_TRUE(Contains(r.out, std::string("usage: kvd27 ") + command)) << r.out;
  }
}

TEST_F(Kvd27Command, NoOrUnknownCommandIsABadCommandLine) {
  // Across these tests status 2 marks a bad command line or queue line, 1 the other refusals and
  // failures before a run, and 3 a run that began and ended early.
  ProcessResult r = Run({});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(Contains(r.err, "usage: kvd27"));
  r = Run({"invoice", "--db", "x.db"});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(Contains(r.err, "unknown command 'invoice'"));
}

TEST_F(Kvd27Command, MissingDatabaseIsAnErrorAndIsNotCreated) {
  // SQLite by default creates a missing file when it opens one, so the check that no file appears
  // matters as much as the message. The four command lines cover both kinds of request and both
  // reading and writing a setting; the write must not create a database either.
  for (const Args& args : {Args{"run", "--db", "missing.db", "--destination", "Pantalla", "GLOBAL"},
                           Args{"run", "--db", "missing.db", "C001&2021&09&01"},
                           Args{"settings", "--db", "missing.db"},
                           Args{"settings", "--db", "missing.db", "KVD27:Debug", "1"}}) {
    SCOPED_TRACE(args[0]);
    ProcessResult r = Run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Contains(r.err, "cannot open the database missing.db: the file does not exist"))
        << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(std::filesystem::exists(dir_ / "missing.db"));
  }
}

TEST_F(Kvd27Command, InitFailsWhereNoFileCanBeMade) {
  ProcessResult r = Run({"init", "--db", "no/such/dir/h.db"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Contains(r.err, "no/such/dir/h.db")) << r.err;
}

TEST_F(Kvd27Command, BadCommandLinesExitWith2BeforeAnyRun) {
  const std::string db = DemoDb();
  struct Case {
    Args args;
    const char* error;
  };
  const Case cases[] = {
      {{"--date", "2021-02-30", "GLOBAL"}, "bad date '2021-02-30'"},
      {{"--destination", "Screen", "GLOBAL"},
       "unknown destination 'Screen' (valid: Pantalla, Impresora, Disco, MetaFile)"},
      {{"--destination", "metafile", "GLOBAL"}, "unknown destination 'metafile'"},
      {{"--copies", "0", "GLOBAL"}, "bad number of copies '0'"},
      {{"--bogus", "GLOBAL"}, "unknown option '--bogus'"},
      {{"GLOBAL", "--user"}, "--user needs a value"},
      {{"C001&2021&09"}, "bad REQUEST 'C001&2021&09'"},
      {{"GLOBALES"}, "bad REQUEST 'GLOBALES'"},
      {{}, "missing REQUEST"},
      {{"--preview", "pdf", "GLOBAL"}, "unknown preview 'pdf'"},
      {{"--on-stop", "never", "GLOBAL"}, "unknown choice 'never'"},
      // Names with control characters, shown escaped in the refusal.
      {{"--file", "fact\nura", "GLOBAL"}, "--file: 'fact\\x0aura' holds a control character"},
      {{"--png", "p\x1b[2Jage", "GLOBAL"}, "--png: 'p\\x1b[2Jage' holds a control character"},
      {{"--queue", "q\rueue.txt", "GLOBAL"}, "--queue: 'q\\x0dueue.txt' holds a control character"},
      {{"--printer", "Ofi\u009bcina", "GLOBAL"},
       "--printer: 'Ofi\\u009bcina' holds a control character"},
  };
  for (const Case& c : cases) {
    Args args = {"run", "--db", db};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.error);
    ProcessResult r = Run(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(Contains(r.err, c.error)) << r.err;
    EXPECT_TRUE(Contains(r.err, "kvd27 run --help")) << r.err;
    EXPECT_EQ(r.out, "");  // no run, no summary
  }
}

TEST_F(Kvd27Command, BadCommandLineWinsOverAMissingDatabase) {
  // Two things are wrong here: the database is missing, which alone gives status 1, and there is
  // no month 13. Status 2 shows that the arguments are checked before the database is opened.
  ProcessResult r = Run({"run", "--db", "missing.db", "--date", "2021-13-01", "GLOBAL"});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(Contains(r.err, "bad date '2021-13-01'"));
}

TEST_F(Kvd27Command, BadQueueLineIsNamedAndExitsWith2) {
  const std::string db = DemoDb();
  struct Case {
    const char* content;
    const char* error;
  };
  const Case cases[] = {
      {"C001&2021&09&01\n\nC002&2021&09\n", "line 3: 'C002&2021&09'"},
      {"C001&2021&09&01&X\n", "line 1: 'C001&2021&09&01&X'"},
      {"\n\n  \nC001;2021;09;01\n", "line 4: 'C001;2021;09;01'"},
      {"C001&2021&09&01\r\nC002&&09&01\r\n", "line 2: 'C002&&09&01'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    WriteFile(dir_ / "queue.txt", c.content);
    ProcessResult r =
        Run({"run", "--db", db, "--queue", "queue.txt", "--destination", "Pantalla", "GLOBAL"});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(Contains(r.err, c.error)) << r.err;
    EXPECT_TRUE(Contains(r.err, "AGREEMENT&YEAR&MONTH&PERIOD")) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(Kvd27Command, UnreadableQueueFileIsAFailure) {
  const std::string db = DemoDb();
  ProcessResult r = Run({"run", "--db", db, "--queue", "none.txt", "GLOBAL"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Contains(r.err, "none.txt")) << r.err;
}

// Only a regular file is a queue: a FIFO nobody writes, a device without
// end and a folder are refused at once, and a line longer than any entry
// ends the reading of a file without line ends.
TEST_F(Kvd27Command, QueueThatIsNoRegularFileOrHasAnEndlessLineIsRefused) {
  const std::string db = DemoDb();
  // Opening a FIFO for reading normally waits until someone opens it for writing, and nobody does
  // here. A command that opened it without a check would hang this test instead of failing it.
  ASSERT_EQ(mkfifo((dir_ / "fifo.txt").c_str(), 0600), 0);
  std::filesystem::create_directory(dir_ / "folder");
  // One line of 1048576 bytes with no line end, far above the 512-byte limit. It is a regular
  // file, so it passes that check and is refused for its content, with status 2 where the other
  // three give 1.
  WriteFile(dir_ / "long.txt", std::string(1 << 20, 'A'));
  struct Case {
    std::string queue;
    int status;
    std::string error;
  };
  const Case cases[] = {
      {"fifo.txt", 1, "cannot read queue file 'fifo.txt': not a regular file"},
      {"/dev/zero", 1, "cannot read queue file '/dev/zero': not a regular file"},
      {"folder", 1, "cannot read queue file 'folder': not a regular file"},
      {"long.txt", 2, "queue file 'long.txt' line 1 is longer than 512 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.queue);
    ProcessResult r =
        Run({"run", "--db", db, "--queue", c.queue, "--destination", "Pantalla", "GLOBAL"});
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_TRUE(Contains(r.err, c.error)) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

// Links placed in advance at every output name: a symbolic link and a hard
// link to files of someone else's. The run replaces each link with its own
// file (readable by this user only) and never writes through one.
TEST_F(Kvd27Command, LinksAtOutputNamesAreReplacedNeverWrittenThrough) {
  const std::string db = DemoDb();
  const std::filesystem::path victims = dir_ / "victims";
  std::filesystem::create_directory(victims);
  std::filesystem::create_directory(dir_ / "out");
  struct Output {
    const char* name;
    Args args;  // the run that writes it
  };
  // Numbered outputs appear twice, as the first file and as a later one, so that files opened
  // further into the run are covered too. All but the export file go into out/; contabilidad.txt
  // lands in the working directory.
  const Output outputs[] = {
      {"contabilidad.txt", {"--destination", "Pantalla"}},
      {"FACT001.wmf", {"--destination", "MetaFile", "--file", "out/FACT"}},
      {"FACT003.wmf", {"--destination", "MetaFile", "--file", "out/FACT"}},
      {"FACT.wsy", {"--destination", "MetaFile", "--file", "out/FACT"}},
      {"facturas.pdf", {"--destination", "Disco", "--file", "out/facturas", "--print"}},
      {"page001.png", {"--destination", "Pantalla", "--png", "out/page"}},
      {"page005.png", {"--destination", "Pantalla", "--png", "out/page"}},
  };
  for (const bool hard : {false, true}) {
    for (const Output& o : outputs) {
      const std::string kind = hard ? "hard link" : "symbolic link";
      SCOPED_TRACE(std::string(o.name) + " as a " + kind);
      const std::string victim_bytes = std::string("the victim's own ") + o.name + "\n";
      const std::filesystem::path victim = victims / o.name;
      WriteFile(victim, victim_bytes);
      // Others may read the victim, so its mode differs from the one expected of the run's output.
      // An output that merely took over the mode of what stood at the name would fail the check on
      // 077 below.
      ASSERT_EQ(chmod(victim.c_str(), 0644), 0);
      const std::filesystem::path at =
          std::string(o.name) == "contabilidad.txt" ? dir_ / o.name : dir_ / "out" / o.name;
      // Clears what the round before left at the name, since creating a link fails where something
      // already exists. Removing a name that isn't there is no error, so the first round passes
      // too.
      std::filesystem::remove(at);
      if (hard) {
        std::filesystem::create_hard_link(victim, at);
      } else {
        std::filesystem::create_symlink(victim, at);
      }
      // A fresh period each time: a run bills only what is not invoiced, and
      // does not replace an export file that lacks its last run's invoices
      // (the link placed there holds none of them).
      Sql(db, "DELETE FROM FCT; DELETE FROM KVD27_ARC; DELETE FROM KVD27_CORRIDA");
      Args args = {"run", "--db", db, "--date", "2026-11-30", "--preview", "none"};
      args.insert(args.end(), o.args.begin(), o.args.end());
      args.push_back("GLOBAL");
      ProcessResult r = Run(args);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(ReadFile(victim), victim_bytes);
      // lstat looks at the name itself. With stat, a symbolic link still in place would be
      // followed and the victim, a regular file, would pass the S_ISREG check.
      struct stat st {};
      ASSERT_EQ(lstat(at.c_str(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode)) << "the link was left at the name";
      // A hard link left at the name would still share its file with the victim and show a count
      // of 2; 1 means that the output is a file of its own.
      EXPECT_EQ(st.st_nlink, 1u);
      EXPECT_EQ(st.st_mode & 077, 0u) << "others may read client data";
      EXPECT_GT(st.st_size, 0);
      std::filesystem::remove(victim);
    }
  }
  // No file written under a new name stays behind.
  for (const auto& e : std::filesystem::directory_iterator(dir_ / "out")) {
    EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
  }
}

TEST_F(Kvd27Command, SettingsListReadAndWrite) {
  const std::string db = DemoDb();

  // The value holds a quote and a semicolon, so it would break or change a statement built by
  // pasting it in. Reading it back unchanged shows that it travels as plain data.
  ProcessResult r =
      Run({"settings", "--db", db, "--create", "KVD27:Prueba", "O'Brien; DROP TABLE VSV"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = Run({"settings", "--db", db, "KVD27:Prueba"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "O'Brien; DROP TABLE VSV\n");

  // Overwriting keeps one row under the key.
  ASSERT_EQ(Run({"settings", "--db", db, "KVD27:Prueba", "2"}).status, 0);
  ASSERT_EQ(
      Run({"settings", "--db", db, "--create", "X", "a much longer value than the others"}).status,
      0);
  r = Run({"settings", "--db", db, "KVD27:Prueba"});
  EXPECT_EQ(r.out, "2\n");

  r = Run({"settings", "--db", db});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lines = Lines(r.out);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0].rfind("KEY", 0), 0u) << lines[0];
  // Every row's value starts in the column of the header's VALUE.
  const std::size_t value_column = lines[0].find("VALUE");
  ASSERT_NE(value_column, std::string::npos);
  int prueba_rows = 0, x_rows = 0;
  for (const std::string& line : lines) {
    // The blank after the key keeps a longer key with the same beginning out of the count. VALUE
    // is the last column, so the rest of the line from its offset must be the value exactly, with
    // no padding behind it.
    if (line.rfind("KVD27:Prueba ", 0) == 0) {
      ++prueba_rows;
      EXPECT_EQ(line.substr(value_column), "2") << line;
    }
    if (line.rfind("X ", 0) == 0) {
      ++x_rows;
      EXPECT_EQ(line.substr(value_column), "a much longer value than the others") << line;
    }
  }
  EXPECT_EQ(prueba_rows, 1);
  EXPECT_EQ(x_rows, 1);
  EXPECT_GT(lines.size(), 3u);  // the demonstration's own settings are listed too
}

TEST_F(Kvd27Command, ReadingAnUnknownSettingFails) {
  const std::string db = DemoDb();
  ProcessResult r = Run({"settings", "--db", db, "KVD27:NoSuchKey"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Contains(r.err, "no setting 'KVD27:NoSuchKey'")) << r.err;
  EXPECT_EQ(r.out, "");
}

// From here on the run itself takes part: these pass once the run and the
// host behind it are complete.

TEST_F(Kvd27Command, GlobalDemoRunCompletes) {
  const std::string db = DemoDb();
  ProcessResult r = Run({"run", "--db", db, "--date", "2026-11-30", "--destination", "Pantalla",
                         "--no-print", "GLOBAL"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Contains(r.out, "invoices: 5\ninvoices registered: 5 (1\u20135)\n")) << r.out;
  EXPECT_TRUE(Contains(r.out, "not printed: --no-print\n")) << r.out;
  EXPECT_FALSE(Contains(r.out, "printed on")) << r.out;
  EXPECT_TRUE(Contains(r.out, "response 1 (completed)")) << r.out;
}

TEST_F(Kvd27Command, NoDestinationWithoutATerminalEndsEarly) {
  const std::string db = DemoDb();
  ProcessResult r = Run({"run", "--db", db, "--date", "2026-11-30", "GLOBAL"});
  // No destination is given and there is no terminal to ask on, so the run starts, ends early and
  // still prints its summary. That summary sets status 3 apart from the refusals before a run,
  // which leave stdout empty.
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_TRUE(Contains(r.out, "response 2 (ended early)")) << r.out;
}

TEST_F(Kvd27Command, EmptyQueueFileShowsTheMessageBox) {
  const std::string db = DemoDb();
  // A queue of blank lines only is well formed but holds no entry, and the run ends early with a
  // message. A queue whose entries merely lack movements ends with status 0 instead, as
  // AQueueWithoutMovementsSaysThereIsNothingToBill expects.
  WriteFile(dir_ / "queue.txt", "\n\n");
  ProcessResult r =
      Run({"run", "--db", db, "--queue", "queue.txt", "--destination", "Pantalla", "GLOBAL"});
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_TRUE(Contains(r.err, "Impresión de Facturas sin Convenios\nRevise\n")) << r.err;
  EXPECT_TRUE(Contains(r.out, "invoices: 0\ninvoices registered: 0\n")) << r.out;
}

TEST_F(Kvd27Command, IndividualRequestWithoutMovementEndsEarly) {
  const std::string db = DemoDb();
  ProcessResult r = Run({"run", "--db", db, "--destination", "Pantalla", "NOPE&1999&01&01"});
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_TRUE(Contains(r.err, "No existe movimiento \n")) << r.err;
}

TEST_F(Kvd27Command, ARefusedSqlRequestIsADatabaseFaultWhateverOnStopSays) {
  const std::string db = DemoDb();
  Sql(db, "DROP TABLE MLC");
  const Args run = {"run", "--db", db, "--destination", "Pantalla", "C001&2021&09&01"};
  for (const char* on_stop : {"end", "continue"}) {
    SCOPED_TRACE(on_stop);
    Args args = run;
    // Offset 3 is just behind "run", "--db" and the path, so the choice goes before the other
    // options and the request stays last. Both choices expect the same outcome: "continue" does
    // not carry a run past a refused SQL statement.
    args.insert(args.begin() + 3, {"--on-stop", on_stop});
    ProcessResult r = Run(args);
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_TRUE(Contains(r.err, "Error de la base de datos: MLC")) << r.err;
    EXPECT_TRUE(Contains(r.err, "no such table: MLC")) << r.err;
    EXPECT_TRUE(Contains(r.out, "response 2 (ended early)")) << r.out;
  }
}

// A folder the run cannot write in: permission bits bind every user but
// root, and /sys refuses even root.
std::string ReadOnlyFolder(const TempDir& dir) {
  if (geteuid() == 0) return "/sys";
  const std::filesystem::path p = dir / "readonly";
  std::filesystem::create_directory(p);
  std::filesystem::permissions(
      p, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  return p.string();
}

TEST_F(Kvd27Command, AnUnusableOutputTargetIsRefusedBeforeAnyNumberIsDrawn) {
  const std::string db = DemoDb();
  const std::string readonly = ReadOnlyFolder(dir_);
  // Each case sets the run's options and the export file's name, which comes from the database and
  // not from an option. The unusable targets give status 1; only the --png value that names a
  // folder gives 2, since that can be told from the command line alone.
  struct Case {
    const char* name;
    Args args;
    std::string archivo;  // KVD27:Archivo for the case
    int status;
    std::string error;
  };
  const Case cases[] = {
      {"page copies into a missing folder",
       {"--destination", "MetaFile", "--file", "nodir/FACT"},
       "contabilidad.txt",
       1,
       "cannot write the page copies 'nodir/FACT001.wmf': folder 'nodir': no such folder"},
      {"the PDF into a missing folder",
       {"--destination", "Disco", "--file", "nodir/facturas"},
       "contabilidad.txt",
       1,
       "cannot write the PDF 'nodir/facturas.pdf': folder 'nodir'"},
      {"page images into a read-only folder",
       {"--destination", "Pantalla", "--png", readonly + "/page"},
       "contabilidad.txt",
       1,
       "cannot write the page images '" + readonly + "/page001.png': folder '" + readonly + "'"},
      {"page copies into a read-only folder",
       {"--destination", "MetaFile", "--file", readonly + "/FACT"},
       "contabilidad.txt",
       1,
       "cannot write the page copies '" + readonly + "/FACT001.wmf'"},
      {"the export file in a missing folder",
       {"--destination", "Pantalla"},
       "nodir/contabilidad.txt",
       1,
       "cannot write the export file (KVD27:Archivo) 'nodir/contabilidad.txt': folder 'nodir'"},
      {"the export file in use by another run",
       {"--destination", "Pantalla"},
       "held.txt",
       1,
       "the export file (KVD27:Archivo) 'held.txt' is in use by another run (user maria, "
       "started 2026-11-30 08:00:00, pid " +
           std::to_string(getpid()) + ")"},
      {"a FIFO at the export file's name",
       {"--destination", "Pantalla"},
       "fifo.txt",
       1,
       "the export file (KVD27:Archivo) 'fifo.txt' is not a regular file"},
      {"a folder at the export file's name",
       {"--destination", "Pantalla"},
       "out",
       1,
       "the export file (KVD27:Archivo) 'out' is not a regular file"},
      {"no print server",
       {"--destination", "Impresora", "--printer", "Oficina"},
       "contabilidad.txt",
       1,
       "no print server answers at 127.0.0.1:9"},
      {"page images named by a folder",
       {"--destination", "Pantalla", "--png", "out/"},
       "contabilidad.txt",
       2,
       "--png 'out/' names a folder, not a base name"},
  };
  // The run that holds the export file holds it as the run does: by the
  // lock file beside it, where it says who it is.
  WriteFile(dir_ / "held.txt", "record\r\n");
  // The refusal must repeat this owner line word for word, so the text has to match the expected
  // error of the held.txt case, with this test's own pid in both.
  WriteFile(dir_ / ".held.txt.lock",
            "user maria, started 2026-11-30 08:00:00, pid " + std::to_string(getpid()) + "\n");
  // A flock lock belongs to the open file, so the descriptor must stay open until the loop is
  // over; closing it earlier would release held.txt and its case would no longer be refused. The
  // command opens the lock file for itself and therefore meets a conflict. LOCK_NB makes a failure
  // here show at once rather than wait.
  const int held = open((dir_ / ".held.txt.lock").c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
  ASSERT_EQ(mkfifo((dir_ / "fifo.txt").c_str(), 0600), 0);
  std::filesystem::create_directory(dir_ / "out");
  // A port where no server listens.
  setenv("CUPS_SERVER", "127.0.0.1:9", 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sql(db, "UPDATE VSV SET VALOR = '" + c.archivo + "' WHERE CLAVE = 'KVD27:Archivo'");
    // Taken after the UPDATE, and afresh in each case, so the comparison below covers only what
    // the command does. Equal bytes are the sign that no invoice number was used up and nothing
    // else was stored.
    const std::string before = ReadFile(db);
    Args args = {"run", "--db", db, "--date", "2026-11-30", "--preview", "none"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back("GLOBAL");
    ProcessResult r = Run(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_TRUE(Contains(r.err, "kvd27 run: " + c.error)) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(ReadFile(db) == before) << "the database changed";
    // The cases share one directory, and this name must stay free throughout: a refused run
    // creates no export file, not even an empty one.
    EXPECT_FALSE(std::filesystem::exists(dir_ / "contabilidad.txt"));
  }
  unsetenv("CUPS_SERVER");
  close(held);
  EXPECT_EQ(ReadFile(dir_ / "held.txt"), "record\r\n");
}

TEST_F(Kvd27Command, SettingsRefuseUnknownKeysAndValuesThatAreNoNumbers) {
  const std::string db = DemoDb();
  // Settings the run reads exist before a run has added their rows.
  Sql(db, "DELETE FROM VSV WHERE CLAVE IN ('KVD27:NumeroFactura', 'KVD27:Debug')");
  struct Case {
    Args args;
    int status;
    const char* error;   // "" when accepted
    const char* stored;  // the key's value afterwards; nullptr: no such key
  };
  // The cases run in order on one database. KVD27:Nueva is refused while it does not exist and
  // then made with --create; KVD27:TopeIva must still read 200000 after two refused values, before
  // the third replaces it. The number check is narrow: "1e5" and "." fail, while " -250000.50 "
  // passes and keeps its leading blank.
  const Case cases[] = {
      {{"kvd27:debug", "1"},
       1,
       "no setting 'kvd27:debug' (did you mean 'KVD27:Debug'?); --create adds it",
       nullptr},
      {{"KVD27:Nueva", "x"}, 1, "no setting 'KVD27:Nueva'; --create adds it", nullptr},
      {{"--create", "KVD27:Nueva", "x"}, 0, "", "x"},
      {{"KVD27:Debug", "abc"},
       1,
       "'KVD27:Debug' is a Numerica setting: 'abc' is not a number",
       nullptr},
      {{"KVD27:NumeroFactura", "S"}, 0, "", "S"},
      {{"KVD27:TopeIva", "1e5"},
       1,
       "'KVD27:TopeIva' is a Numerica setting: '1e5' is not a number",
       "200000"},
      {{"KVD27:TopeIva", "."},
       1,
       "'KVD27:TopeIva' is a Numerica setting: '.' is not a number",
       "200000"},
      {{"KVD27:TopeIva", " -250000.50 "}, 0, "", " -250000.50"},  // stored without trailing blanks
      {{"KVD27:Debug", "1"}, 0, "", "1"},
      {{"KVD27:CPTO4", "abc"}, 0, "", "abc"},  // Alfanumerica
  };
  for (const Case& c : cases) {
    Args args = {"settings", "--db", db};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.args[c.args.size() - 2] + " " + c.args.back());
    const std::string before = ReadFile(db);
    ProcessResult r = Run(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.status != 0) {
      EXPECT_TRUE(Contains(r.err, std::string("kvd27 settings: ") + c.error)) << r.err;
      EXPECT_TRUE(ReadFile(db) == before) << "the database changed";
    }
    const std::string key = c.args[c.args.size() - 2];
    // Reads the key back through the command, after refusals too, so a refused value that was
    // stored all the same would show. A null stored means that the key must still be unknown,
    // which gives status 1.
    r = Run({"settings", "--db", db, key});
    if (c.stored) {
      EXPECT_EQ(r.out, std::string(c.stored) + "\n");
    } else {
      EXPECT_EQ(r.status, 1);
    }
  }
  // Written before any run, with the run's description and type.
  const ProcessResult list = Run({"settings", "--db", db});
  EXPECT_TRUE(Contains(list.out, "Alfanumerica  Imprimir numero de factura (S/N)")) << list.out;
  EXPECT_TRUE(Contains(list.out, "Numerica      Visualizar KVD21")) << list.out;
}

TEST_F(Kvd27Command, ARequestNeedsExactlyThreeSeparators) {
  const std::string db = DemoDb();
  struct Case {
    const char* request;
    int separators;
  };
  // ASE001 has movements for this period in the demonstration, so cutting off the extra "&X" would
  // bill a request that was not typed correctly. "&&&&" has only empty fields and is still refused
  // for its count, 4 instead of 3.
  for (const Case& c : {Case{"ASE001&2026&11&01&X", 4}, Case{"ASE001&2026&11", 2},
                        Case{"ASE001", 0}, Case{"&&&&", 4}}) {
    SCOPED_TRACE(c.request);
    ProcessResult r = Run({"run", "--db", db, "--destination", "Pantalla", c.request});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(Contains(r.err, "bad REQUEST '" + std::string(c.request) +
                                    "': neither GLOBAL nor AGREEMENT&YEAR&MONTH&PERIOD (exactly "
                                    "three '&', it has " +
                                    std::to_string(c.separators) + ")"))
        << r.err;
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(Kvd27Command, MessagesNameTheirInvoiceAndEntriesWithoutMovementsAreListed) {
  const std::string db = DemoDb();
  // Takes away the row for one client's NIT while its movements stay. The five entries then fall
  // into groups: two without movements are only listed, three count as invoices, and of these
  // CAF003 is not registered because its NIT is not found, so the two others get numbers 1 and 2
  // without a gap. The status stays 0.
  Sql(db, "DELETE FROM PRO WHERE NIT = '890987654'");
  WriteFile(dir_ / "queue.txt",
            "NADA1&2026&11&01\nASE001&2026&11&01\nCAF003&2026&11&01\nNADA2&2026&11&01\n"
            "LOG005&2026&11&01\n");
  ProcessResult r = Run({"run", "--db", db, "--date", "2026-11-30", "--queue", "queue.txt",
                         "--destination", "Pantalla", "--preview", "none", "GLOBAL"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Contains(r.err, "CAF003&2026&11&01, NIT 890987654: Tercero No Encontrado \n"))
      << r.err;
  EXPECT_TRUE(Contains(r.out, "invoices: 3\ninvoices registered: 2 (1\u20132)\n")) << r.out;
  EXPECT_TRUE(Contains(r.out, "without movements: 2 (NADA1&2026&11&01, NADA2&2026&11&01)\n"))
      << r.out;
  EXPECT_FALSE(Contains(r.out, "nothing to bill")) << r.out;

  r = Run({"run", "--db", db, "--destination", "Pantalla", "NOPE&1999&01&01"});
  EXPECT_EQ(r.status, 3);
  EXPECT_TRUE(Contains(r.err, "NOPE&1999&01&01: No existe movimiento \n")) << r.err;
  EXPECT_TRUE(Contains(r.out, "without movements: 1 (NOPE&1999&01&01)\n")) << r.out;
}

TEST_F(Kvd27Command, AnAmountThatIsNoFigureEndsTheRunAtItsInvoiceWithNothingKeptOfIt) {
  const std::string db = DemoDb();
  // 1e999 is beyond the range of a double, so SQLite stores it as infinity.
  Sql(db, "UPDATE MLC SET VALOR = 1e999 WHERE CONVENIO = 'CAF003' AND CONCEPTO = '0001'");
  // The faulty agreement stands between two good ones: ASE001 is finished before the stop and
  // stays, LOG005 comes after it and is not reached, which gives one invoice.
  WriteFile(dir_ / "queue.txt", "ASE001&2026&11&01\nCAF003&2026&11&01\nLOG005&2026&11&01\n");
  ProcessResult r = Run({"run", "--db", db, "--date", "2026-11-30", "--queue", "queue.txt",
                         "--destination", "Pantalla", "--preview", "none", "GLOBAL"});
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_TRUE(Contains(r.err,
                       "CAF003&2026&11&01, NIT 890987654: Movimiento del concepto 0001, línea 1: "
                       "el valor es infinito (+inf); la factura no se emite\n"))
      << r.err;
  // The number drawn for it was given back: only the invoice before is registered.
  EXPECT_TRUE(Contains(r.out, "invoices: 1\ninvoices registered: 1 (1)\n")) << r.out;
  EXPECT_TRUE(Contains(r.out, "response 2 (ended early)")) << r.out;
  const std::vector<std::string> records = Lines(ReadFile(dir_ / "contabilidad.txt"));
  ASSERT_FALSE(records.empty());
  // The six characters from offset 125, counted from zero, are where a record holds the agreement.
  // A record shorter than 125 characters would make substr throw, which also fails the test.
  for (const std::string& record : records) EXPECT_EQ(record.substr(125, 6), "ASE001") << record;
  EXPECT_TRUE(Contains(
      r.out, "export file: contabilidad.txt (" + std::to_string(records.size()) + " records)"))
      << r.out;

  // Mended, the period is billed with the next number.
  Sql(db, "UPDATE MLC SET VALOR = 1000 WHERE CONVENIO = 'CAF003' AND CONCEPTO = '0001'");
  r = Run({"run", "--db", db, "--date", "2026-11-30", "--destination", "Pantalla", "--preview",
           "none", "CAF003&2026&11&01"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Number 2 follows the 1 of the first run, so the stopped invoice left no gap.
  EXPECT_TRUE(Contains(r.out, "invoices registered: 1 (2)\n")) << r.out;
}

TEST_F(Kvd27Command, AQueueWithoutMovementsSaysThereIsNothingToBill) {
  const std::string db = DemoDb();
  struct Case {
    int entries;
    std::string listed;
  };
  // Twelve entries go past the ten that the summary spells out, so the line ends in "and 2 more",
  // while two are listed whole.
  const Case cases[] = {
      {2, "2 (NADA01&2026&11&01, NADA02&2026&11&01)"},
      {12,
       "12 (NADA01&2026&11&01, NADA02&2026&11&01, NADA03&2026&11&01, NADA04&2026&11&01, "
       "NADA05&2026&11&01, NADA06&2026&11&01, NADA07&2026&11&01, NADA08&2026&11&01, "
       "NADA09&2026&11&01, NADA10&2026&11&01 and 2 more)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entries);
    std::string queue;
    for (int i = 1; i <= c.entries; ++i) {
      queue += std::string("NADA") + (i < 10 ? "0" : "") + std::to_string(i) + "&2026&11&01\n";
    }
    WriteFile(dir_ / "queue.txt", queue);
    ProcessResult r = Run({"run", "--db", db, "--queue", "queue.txt", "--destination", "Pantalla",
                           "--preview", "none", "GLOBAL"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Contains(r.out, "invoices: 0\ninvoices registered: 0\n")) << r.out;
    EXPECT_TRUE(Contains(r.out, "without movements: " + c.listed + "\n")) << r.out;
    EXPECT_TRUE(Contains(r.out, "\nnothing to bill: no entry has movements\n")) << r.out;
    EXPECT_FALSE(Contains(r.out, "printed")) << r.out;
  }
}

TEST_F(Kvd27Command, WithoutAPreviewDiscoWritesThePdfUnlessToldNotTo) {
  const std::string db = DemoDb();
  struct Case {
    Args more;
    bool pdf;
    const char* line;
  };
  // With Disco and no preview the PDF is written by default, so --print changes nothing and
  // --no-print alone holds it back. The file name is the base name given with --file plus .pdf.
  const Case cases[] = {
      {{}, true, "printed to file: facturas.pdf\n"},
      {{"--print"}, true, "printed to file: facturas.pdf\n"},
      {{"--no-print"}, false, "not printed: --no-print\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // A PDF left by the case before would make the --no-print case fail and hide a missing one in
    // the --print case.
    std::filesystem::remove(dir_ / "facturas.pdf");
    // The same invoice each time: --again.
    Args args = {"run",   "--db",   db,         "--date",    "2026-11-30", "--destination",
                 "Disco", "--file", "facturas", "--preview", "none",       "--again"};
    args.insert(args.end(), c.more.begin(), c.more.end());
    args.push_back("ASE001&2026&11&01");
    ProcessResult r = Run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Contains(r.out, c.line)) << r.out;
    EXPECT_EQ(std::filesystem::exists(dir_ / "facturas.pdf"), c.pdf);
  }
}

}  // namespace
}  // namespace kvd27::test
