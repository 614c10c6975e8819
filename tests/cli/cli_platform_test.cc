// The command-line platform against real files standing for its console.
#include "platform/cli/cli_platform.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/messages.h"
#include "base/numtext.h"
#include "tests/cli/files.h"

namespace kvd27 {
namespace {

// A console whose streams are temporary files; what the platform wrote is
// read back from `err`.
class Streams {
 public:
  explicit Streams(const std::string& input = "") : in_(std::tmpfile()), err_(std::tmpfile()) {
    std::fputs(input.c_str(), in_);
    std::rewind(in_);
  }
  ~Streams() {
    std::fclose(in_);
    std::fclose(err_);
  }
  Console console(bool in_terminal, bool err_terminal = false) const {
    return Console{in_, err_, in_terminal, err_terminal};
  }
  std::string Written() const {
    std::fflush(err_);
    long end = std::ftell(err_);
    std::string s(static_cast<std::size_t>(end), '\0');
    std::rewind(err_);
    std::size_t n = std::fread(s.data(), 1, s.size(), err_);
    s.resize(n);
    std::fseek(err_, 0, SEEK_END);
    return s;
  }
  std::string Unread() const {
    std::string s;
    int c;
    while ((c = std::fgetc(in_)) != EOF) s.push_back(static_cast<char>(c));
    return s;
  }

 private:
  std::FILE* in_;
  std::FILE* err_;
};

TEST(CliPlatform, TodayIsTheFixedDateWhenGiven) {
  Streams s;
  CliPlatformOptions o;
  o.fixed_date = YmdToDay(2026, 11, 30);
  CliPlatform p(o, s.console(false));
  EXPECT_EQ(p.Today(), YmdToDay(2026, 11, 30));

  CliPlatform system(CliPlatformOptions{}, s.console(false));
  Ymd today = DayToYmd(system.Today());
  EXPECT_GE(today.year, 2024);  // the system clock, not a fixed or zero date
}

TEST(CliPlatform, ClockIsHundredthsSinceMidnightPlusOne) {
  Streams s;
  CliPlatform p(CliPlatformOptions{}, s.console(false));
  Long t = p.Clock();
  EXPECT_GE(t, 1);
  EXPECT_LE(t, 24 * 360000);
}

TEST(CliPlatform, MessageWritesTextThenCaptionOneLineEach) {
  struct Case {
    const char* text;
    const char* caption;
    const char* written;
  };
  const Case cases[] = {
      {"Impresión de Facturas sin Convenios", "Revise",
       "Impresión de Facturas sin Convenios\nRevise\n"},
      {"No existe movimiento ", "", "No existe movimiento \n"},
  };
  for (const Case& c : cases) {
    Streams s("\n");
    CliPlatform p(CliPlatformOptions{}, s.console(/*in_terminal=*/false));
    p.Message(c.text, c.caption, true);
    EXPECT_EQ(s.Written(), c.written);
    EXPECT_EQ(s.Unread(), "\n");  // nobody at a terminal: nothing is read
  }
}

// A name from the database may hold control characters: on a terminal
// they are shown as escapes, never obeyed; in a log they stay as they are.
TEST(CliPlatform, MessageOnATerminalShowsControlCharactersEscaped) {
  const std::string name = "CAF003, NIT 890987654: Tercero \x1b[2J\rX\u009b1m\x7f";
  for (const bool terminal : {false, true}) {
    SCOPED_TRACE(terminal ? "terminal" : "log");
    Streams s;
    CliPlatform p(CliPlatformOptions{}, s.console(false, /*err_terminal=*/terminal));
    p.Message(name, "", false);
    EXPECT_EQ(s.Written(), terminal
                               ? "CAF003, NIT 890987654: Tercero \\x1b[2J\\x0dX\\u009b1m\\x7f\n"
                               : name + "\n");
  }
  EXPECT_EQ(EscapeControlCharacters("a\tb\nc"), "a\\x09b\\x0ac");
  EXPECT_EQ(EscapeControlCharacters("año €"), "año €");  // other UTF-8 stays
  EXPECT_FALSE(HasControlCharacters("año € ñ"));
}

TEST(CliPlatform, MessageOnATerminalWaitsForOneEnter) {
  Streams s("ok\nnext line\n");
  CliPlatform p(CliPlatformOptions{}, s.console(/*in_terminal=*/true));
  p.Message("Tercero no existe", "", false);
  EXPECT_EQ(s.Written().rfind("Tercero no existe\n", 0), 0u);
  EXPECT_EQ(s.Unread(), "next line\n");
}

TEST(CliPlatform, StopCarriesOnWhenAskedTo) {
  Streams s;
  CliPlatformOptions o;
  o.on_stop = OnStop::kContinue;
  CliPlatform p(o, s.console(false));
  p.Stop("no such table: MLC");
  EXPECT_EQ(s.Written(), "no such table: MLC\n");
}

TEST(CliPlatformDeathTest, StopEndsTheProcessWithStatus1) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        CliPlatform p(CliPlatformOptions{}, Console{stdin, stderr, false, false});
        p.Stop("no such table: MLC");
      },
      ::testing::ExitedWithCode(1), "no such table: MLC");
}

TEST(CliPlatform, ProgressLineOnlyOnATerminalAndNotWhenQuiet) {
  struct Case {
    bool terminal;
    bool quiet;
    const char* written;
  } cases[] = {
      {false, false, "Tercero No Encontrado\n"},
      {true, true, "Tercero No Encontrado\n"},
      // Drawn, erased for the message, drawn again, erased when the window closes.
      {true, false,
       "\rGenerando Cheques\033[K\rGenerando Cheques: 0 de 3 facturas\033[K\r\033[K"
       "Tercero No Encontrado\n\rGenerando Cheques: 1 de 3 facturas, "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.terminal << c.quiet);
    Streams s;
    CliPlatformOptions o;
    o.quiet = c.quiet;
    CliPlatform p(o, s.console(false, /*err_terminal=*/c.terminal));
    p.ProgressOpen("Generando Cheques", "");
    p.ProgressCount(0, 3);
    // A message in the middle stands on a line of its own.
    p.Message("Tercero No Encontrado", "", false);
    std::this_thread::sleep_for(ProgressLine::kInterval);
    p.ProgressCount(1, 3);
    p.ProgressClose();
    const std::string written = s.Written();
    EXPECT_EQ(written.substr(0, std::strlen(c.written)), c.written) << written;
    // The rest: the rate and the time left (the clock's own), then the erasing.
    if (c.terminal && !c.quiet) {
      EXPECT_EQ(written.substr(written.size() - 7), "\033[K\r\033[K") << written;
    } else {
      EXPECT_EQ(written, c.written);
    }
  }
}

// A one-band report with a text to find again in the outputs.
Report OnePageReport() {
  Report::Layout layout;
  ControlSpec c;
  c.x = 823;
  c.y = 479;
  c.picture = "s60";
  layout.controls.push_back(c);
  layout.fonts[0] = {"Arial", 10, false, 0, 0};
  Report report(layout);
  report.Open();
  report.PrintBand({"CLIENTE ÑANDÚ S.A.S."});
  report.EndPage();
  return report;
}

std::string CommandOutput(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

TEST(CliPlatform, PrintToFileWritesOnePdfAddingItsExtension) {
  test::TempDir dir;
  for (const char* name : {"facturas", "facturas.v2.pdf"}) {
    SCOPED_TRACE(name);
    Streams s;
    CliPlatform p(CliPlatformOptions{}, s.console(false));
    p.Printer().print_to_file = true;
    p.Printer().file = dir.path() + "/" + name;
    Report report = OnePageReport();
    ASSERT_TRUE(p.Flush(report, PageQueue{}));
    std::string want = dir.path() + "/" + (std::string(name) == "facturas" ? "facturas.pdf" : name);
    EXPECT_EQ(p.outputs().printed_pdf, want);
    EXPECT_NE(CommandOutput("pdftotext '" + want + "' -").find("CLIENTE ÑANDÚ S.A.S."),
              std::string::npos);
  }
}

TEST(CliPlatform, PrinterThatDoesNotAnswerIsReportedWithTheCupsError) {
  setenv("CUPS_SERVER", "127.0.0.1:1", 1);
  Streams s;
  CliPlatform p(CliPlatformOptions{}, s.console(false));
  p.Printer().device = "Oficina";
  Report report = OnePageReport();
  EXPECT_FALSE(p.Flush(report, PageQueue{}));
  unsetenv("CUPS_SERVER");
  EXPECT_NE(s.Written().find("No se pudo imprimir en Oficina: "), std::string::npos);
  EXPECT_NE(s.Written().find("127.0.0.1:1"), std::string::npos);
  EXPECT_TRUE(p.outputs().printed_to.empty());
}

// Pages are written behind the run, more of them than wait at once: each
// one is in its file once the pages are settled, in page order, and a page
// that cannot be written is counted and named without holding back the rest.
TEST(CliPlatform, CapturedPagesAreAllWrittenByTheTimeTheyAreSettled) {
  constexpr int kPages = 40, kBlocked = 7;
  test::TempDir dir;
  Streams s;
  CliPlatformOptions o;
  o.png_base = dir.path() + "/img";
  CliPlatform p(o, s.console(false));
  PageCapture capture = p.PageCapturer();
  ASSERT_TRUE(capture);
  const std::string folder = p.outputs().page_folder;
  // Something else at a page's name: the page file cannot be made there.
  char blocked[32];
  std::snprintf(blocked, sizeof blocked, "/page%03d.wmf", kBlocked);
  std::filesystem::create_directory(folder + blocked);
  Report report = OnePageReport();
  std::vector<std::string> names;
  for (int n = 1; n <= kPages; ++n) names.push_back(capture(report.Pages()[0], n));
  p.SettlePages();

  EXPECT_EQ(p.outputs().page_file_failures, 1);
  EXPECT_NE(s.Written().find(Format(Tr("Could not write page %d: %s"), kBlocked, "")),
            std::string::npos)
      << s.Written();
  for (int n = 1; n <= kPages; ++n) {
    if (n == kBlocked) continue;
    EXPECT_EQ(CommandOutput("head -c 4 '" + names[n - 1] + "' | od -An -tx1 | tr -d ' \\n'"),
              "d7cdc69a")
        << names[n - 1];
  }
  ASSERT_EQ(p.outputs().png_files.size(), static_cast<std::size_t>(kPages));
  for (int n = 1; n <= kPages; ++n) {
    EXPECT_EQ(p.outputs().png_files[n - 1], o.png_base.value() + ZeroFilled(n, 3) + ".png");
  }
  EXPECT_EQ(CommandOutput("file -b '" + p.outputs().png_files.back() + "' | cut -c1-3"), "PNG\n");
}

TEST(CliPlatform, CapturedPagesAreMetafilesInAFolderRemovedWithThePlatform) {
  std::string folder;
  {
    Streams s;
    CliPlatform p(CliPlatformOptions{}, s.console(false));
    PageCapture capture = p.PageCapturer();
    ASSERT_TRUE(capture);
    Report report = OnePageReport();
    std::string name = capture(report.Pages()[0], 1);
    ASSERT_FALSE(name.empty());
    p.SettlePages();
    folder = p.outputs().page_folder;
    EXPECT_EQ(name, folder + "/page001.wmf");
    // A placeable metafile starts with its key.
    EXPECT_EQ(CommandOutput("head -c 4 '" + name + "' | od -An -tx1 | tr -d ' \\n'"), "d7cdc69a");
  }
  EXPECT_FALSE(std::filesystem::exists(folder));
}

// What a run leaves in its folder goes with it, whatever it is: a page
// whose file could not be made may have left a folder at its name.
TEST(PageFolderRemoval, EverythingInTheFolderGoesAndTheLockFileLast) {
  test::TempDir dir;
  const std::filesystem::path folder = std::filesystem::path(dir.path()) / "kvd27-pages-test";
  std::filesystem::create_directories(folder / "page007.wmf");
  for (const char* name : {"run.lock", "page001.wmf", "page007.wmf/x"}) {
    std::FILE* f = std::fopen((folder / name).c_str(), "w");
    ASSERT_NE(f, nullptr) << name;
    std::fclose(f);
  }
  EXPECT_TRUE(RemovePageFolder(folder.string()));
  EXPECT_FALSE(std::filesystem::exists(folder));
}

// A run killed between making its folder and naming its lock file leaves
// a folder without "run.lock": it goes once it is a minute old.
TEST(PageFolderRemoval, AHalfMadeFolderGoesOnceItIsAMinuteOld) {
  test::TempDir dir;
  const std::filesystem::path tmp = dir.path();
  auto make = [&](const std::string& name, std::vector<std::string> files, bool old) {
    const std::filesystem::path folder = tmp / ("kvd27-pages-" + name);
    std::filesystem::create_directory(folder);
    for (const std::string& f : files) std::fclose(std::fopen((folder / f).c_str(), "w"));
    if (old) {
      std::filesystem::last_write_time(
          folder, std::filesystem::file_time_type::clock::now() - std::chrono::minutes(2));
    }
    return folder;
  };
  const auto empty_old = make("empty", {}, true);
  const auto unlocked_old = make("unlocked", {"run.lock.new"}, true);
  const auto held_old = make("held", {"run.lock.new"}, true);
  const auto young = make("young", {"run.lock.new"}, false);
  const auto other = make("other", {"notes.txt"}, true);
  // A run that is still naming its lock file holds it already.
  const int held = open((held_old / "run.lock.new").c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);

  setenv("TMPDIR", tmp.c_str(), 1);
  EXPECT_EQ(RemoveLeftPageFolders(), 2);
  unsetenv("TMPDIR");
  close(held);
  EXPECT_FALSE(std::filesystem::exists(empty_old));
  EXPECT_FALSE(std::filesystem::exists(unlocked_old));
  EXPECT_TRUE(std::filesystem::exists(held_old / "run.lock.new"));
  EXPECT_TRUE(std::filesystem::exists(young / "run.lock.new"));
  EXPECT_TRUE(std::filesystem::exists(other / "notes.txt"));
}

TEST(CliPlatform, PreviewWithoutTheBrowserReturnsThePrintFlag) {
  // The web preview is driven in a real browser in tests/preview.
  for (bool print : {false, true}) {
    Streams s;
    CliPlatformOptions o;
    o.preview = PreviewMode::kNone;
    o.print = print;
    CliPlatform p(o, s.console(false));
    Report report(Report::Layout{});
    EXPECT_EQ(p.Preview(report, PageQueue{}, true, true, 0, 1, 1, 1), print);
    EXPECT_EQ(s.Written(), "");
  }
}

}  // namespace
}  // namespace kvd27
