// What `kvd27 run` shows as it goes and at its end, for a person at a
// terminal and for a script: the progress line on a pseudo-terminal and
// none on a pipe, --quiet, --json read back by a JSON parser, and
// --version.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "tests/cli/files.h"
#include "tests/cli/process.h"
#include "tests/cli/pty.h"
#include "tests/support/process.h"
#include "tests/support/text.h"

namespace kvd27::test {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

constexpr int kInvoices = 2000;

using testing::Contains;

// The status stays -1 when the pipes cannot be made, so a test that expects an exit status fails
// instead of passing on empty output.
struct Piped {
  int status = -1;
  std::string out, err;
};

// The command with its standard output and error on pipes, as a script
// that reads them has them.
Piped RunOnPipes(const Args& args, const fs::path& cwd) {
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) return {};
  std::vector<std::string> argv = {KVD27_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  // The pointers lead into argv, so argv must stay unchanged until the child has called execv.
  std::vector<char*> c_argv;
  for (std::string& a : argv) c_argv.push_back(a.data());
  c_argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    close(out[0]);
    close(err[0]);
    if (chdir(cwd.c_str()) != 0) _exit(127);
    execv(c_argv[0], c_argv.data());
    _exit(127);
  }
  // The parent has to give up its copies of the write ends; while it held them, the reads below
  // would not see the end of the output.
  close(out[1]);
  close(err[1]);
  Piped p;
  // Both read as they come, so that neither pipe fills while the other waits.
  bool out_open = true, err_open = true;
  while (out_open || err_open) {
    // select overwrites the set with the descriptors that are ready, so it is built anew on each
    // round from those still open.
    fd_set fds;
    FD_ZERO(&fds);
    if (out_open) FD_SET(out[0], &fds);
    if (err_open) FD_SET(err[0], &fds);
    if (select(std::max(out[0], err[0]) + 1, &fds, nullptr, nullptr, nullptr) < 0) break;
    char chunk[4096];
    // Each tuple ties a descriptor to its open flag and its text; the last two are pointers, so
    // the loop updates the variables outside it.
    for (auto [fd, open, text] :
         {std::tuple{out[0], &out_open, &p.out}, std::tuple{err[0], &err_open, &p.err}}) {
      if (!*open || !FD_ISSET(fd, &fds)) continue;
      const ssize_t n = read(fd, chunk, sizeof chunk);
      // Zero is the end of the stream; a read error is treated the same way, so the loop cannot
      // spin on it.
      if (n <= 0) {
        *open = false;
      } else {
        text->append(chunk, static_cast<std::size_t>(n));
      }
    }
  }
  close(out[0]);
  close(err[0]);
  // The child is waited for after both streams have ended, since one blocked on a full pipe would
  // not exit.
  p.status = testing::WaitForProcess(pid);
  return p;
}

class RunOutput : public ::testing::Test {
 protected:
  // A month of kInvoices agreements, made by the benchmark's generator.
  std::string Month() {
    // The path includes the test directory, so it names the same database for the generator and
    // for the command. The fixed seed and sizes ask for the same month each time.
    const std::string db = (dir_ / "month.db").string();
    const pid_t pid = testing::StartProcess(
        {KVD27_BENCH, "generate", "--db", db, "--agreements", std::to_string(kInvoices),
         "--movements", "12", "--seed", "27"},
        dir_.path(), (dir_ / "gen.out").string(), (dir_ / "gen.err").string());
    EXPECT_EQ(testing::WaitForProcess(pid), 0) << ReadFile(dir_ / "gen.err");
    return db;
  }
  std::string Demo() {
    // The name is relative to dir_, where the command runs; a test that opens the file itself has
    // to write dir_ / db.
    EXPECT_EQ(RunKvd27({"init", "--db", "demo.db", "--demo"}, dir_.path()).status, 0);
    return "demo.db";
  }
  Args RunArgs(const std::string& db, const Args& more = {}) {
    Args a = {"run",           "--db",     db,          "--date", "2026-11-30",
              "--destination", "Pantalla", "--preview", "none"};
    // Extra options go in before GLOBAL, which stays the last argument.
    a.insert(a.end(), more.begin(), more.end());
    a.push_back("GLOBAL");
    return a;
  }

  TempDir dir_;
};

TEST_F(RunOutput, ProgressLineOnATerminalUpdatesInPlaceAndIsClearedAtTheEnd) {
  const std::string db = Month();
  Args argv = RunArgs(db);
  argv.insert(argv.begin(), KVD27_BINARY);
  PtyProcess p(argv, dir_.path());
  // Nothing is typed: Wait drains the terminal until the program closes it, so the transcript
  // below is complete.
  ASSERT_EQ(p.Wait(), 0) << p.transcript();
  const std::string screen = p.transcript();
  const std::string first = "\rGenerando Cheques: 0 de " + std::to_string(kInvoices) + " facturas";
  const std::size_t start = screen.find(first);
  ASSERT_NE(start, std::string::npos) << screen;
  const std::size_t summary = screen.find("facturas: " + std::to_string(kInvoices) + "\n");
  ASSERT_NE(summary, std::string::npos) << screen;
  ASSERT_LT(start, summary);
  // Everything between is the one line drawn again and again, each drawing
  // from the start of the line, and erased before the summary.
  const std::string progress = screen.substr(start, summary - start);
  EXPECT_EQ(progress.find('\n'), std::string::npos) << progress;
  ASSERT_GE(progress.size(), 4u);
  // The four characters are a carriage return and the three-character sequence that erases to the
  // end of the line. As they end right where the summary begins, the summary starts on an empty
  // line.
  EXPECT_EQ(progress.substr(progress.size() - 4), "\r\033[K") << progress;
  // Group 1 is the count and group 2 the optional rate, which may carry a remaining time: "350 de
  // 2000 facturas, 120,5 por segundo, quedan 14 s" matches, as do "2 min 05 s" and "1 h 03 min" as
  // times. The 2000 is written out and has to change together with kInvoices.
  const std::regex drawing(
      "\rGenerando Cheques: (\\d+) de 2000 facturas"
      "(, \\d+(,\\d)? por segundo(, quedan \\d+ (s|min \\d\\d s|h \\d\\d min))?)?\033\\[K");
  long last_done = -1;
  int drawings = 0;
  const std::string body = progress.substr(0, progress.size() - 4);
  for (std::sregex_iterator it(body.begin(), body.end(), drawing), end; it != end; ++it) {
    const long done = std::stol((*it)[1]);
    // The count may repeat between drawings but must not go back.
    EXPECT_GE(done, last_done) << (*it)[0];
    EXPECT_LE(done, kInvoices);
    EXPECT_EQ((*it)[2].matched, done > 0) << "a rate once invoices are done: " << (*it)[0];
    last_done = done;
    ++drawings;
  }
  // The drawings are all there is to it.
  std::string rest = std::regex_replace(body, drawing, "");
  EXPECT_EQ(rest, "") << body;
  EXPECT_GE(drawings, 1);
}

TEST_F(RunOutput, NoProgressOnAPipeNorWithQuiet) {
  const std::string db = Month();
  Piped piped = RunOnPipes(RunArgs(db), dir_.path());
  ASSERT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.err, "");
  EXPECT_TRUE(Contains(piped.out, "invoices: 2000\n")) << piped.out;
  EXPECT_FALSE(Contains(piped.out + piped.err, "\r")) << piped.out;

  // --quiet on a terminal: errors only, so nothing at all here.
  Args argv = RunArgs(db, {"--again", "--quiet"});
  argv.insert(argv.begin(), KVD27_BINARY);
  PtyProcess p(argv, dir_.path());
  ASSERT_EQ(p.Wait(), 0) << p.transcript();
  EXPECT_EQ(p.transcript(), "");
}

TEST_F(RunOutput, QuietStillShowsErrors) {
  const std::string db = Demo();
  // The export path is set to a folder that does not exist, which gives the quiet run an error to
  // report.
  ASSERT_EQ(RunKvd27({"settings", "--db", db, "KVD27:Archivo", "no/such/folder/c.txt"}, dir_.path())
                .status,
            0);
  Piped r = RunOnPipes(RunArgs(db, {"--quiet"}), dir_.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(Contains(r.err, "no/such/folder")) << r.err;
}

// The registered numbers as the database holds them.
std::vector<std::int64_t> Registered(const fs::path& db) {
  sqlite3* h = nullptr;
  std::vector<std::int64_t> numbers;
  if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    // The cast makes the order numeric, so 10 comes after 9. The lambda captures nothing, as a C
    // callback requires, and gets the vector through the void pointer; returning 0 asks for the
    // next row.
    sqlite3_exec(
        h, "SELECT CAST(N_FACTURA AS INTEGER) FROM FCT ORDER BY 1",
        [](void* out, int, char** v, char**) {
          static_cast<std::vector<std::int64_t>*>(out)->push_back(std::stoll(v[0]));
          return 0;
        },
        &numbers, nullptr);
  }
  // SQLite usually hands back a handle even when opening fails, so it is closed on both paths;
  // closing a null handle does nothing.
  sqlite3_close(h);
  return numbers;
}

TEST_F(RunOutput, JsonIsTheSummaryAsOneObjectOnStandardOutput) {
  const std::string db = Demo();
  fs::create_directory(dir_ / "pages");
  Piped r =
      RunOnPipes({"run", "--db", db, "--date", "2026-11-30", "--destination", "MetaFile", "--file",
                  "pages/FACT", "--preview", "none", "--png", "pages/p", "--json", "GLOBAL"},
                 dir_.path());
  ASSERT_EQ(r.status, 0) << r.err;
  // A single newline means the object sits on one line with no summary text before or after it on
  // standard output.
  ASSERT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
  const nlohmann::json j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["response"], 1);
  EXPECT_EQ(j["exit_status"], 0);
  EXPECT_EQ(j["invoices"], 5);
  // The comparison covers order as well as content: the object must list the numbers ascending, as
  // the query returns them.
  EXPECT_EQ(j["registered"].get<std::vector<std::int64_t>>(), Registered(dir_ / db));
  EXPECT_EQ(j["registered"].size(), 5u);
  EXPECT_EQ(j["pages"], 5);
  const nlohmann::json& files = j["files"];
  const std::string exported = ReadFile(dir_ / files["export_file"].get<std::string>());
  // The reported count is checked against the file itself, with one newline counted per record.
  EXPECT_EQ(files["export_records"].get<std::ptrdiff_t>(),
            std::count(exported.begin(), exported.end(), '\n'));
  EXPECT_GT(files["export_records"], 0);
  EXPECT_EQ(files["page_copies"], 5);
  EXPECT_EQ(ReadFile(dir_ / files["first_page_copy"].get<std::string>()).substr(0, 4),
            "\xD7\xCD\xC6\x9A");  // a placeable metafile
  EXPECT_TRUE(fs::exists(dir_ / files["last_page_copy"].get<std::string>()));
  EXPECT_TRUE(fs::exists(dir_ / files["page_list"].get<std::string>()));
  ASSERT_EQ(files["page_images"].size(), 5u);
  for (const auto& png : files["page_images"]) {
    // A PNG file starts with a byte outside ASCII and then these three letters, hence the offset
    // of 1.
    EXPECT_EQ(ReadFile(dir_ / png.get<std::string>()).substr(1, 3), "PNG");
  }
  // Outputs that were not asked for are present as null, not left out of the object.
  EXPECT_TRUE(files["pdf"].is_null());
  EXPECT_TRUE(j["printed"].is_null());
  EXPECT_EQ(j["not_printed"], "--preview none without --print");
  EXPECT_EQ(j["nothing_to_bill"], false);
  EXPECT_TRUE(j["interrupted"].is_null());
  for (const auto& [name, count] : j["failures"].items()) EXPECT_EQ(count, 0) << name;

  // Again: every period is left out (those lines go to standard error), and
  // the object says there was nothing to bill.
  r = RunOnPipes({"run", "--db", db, "--date", "2026-11-30", "--destination", "Pantalla",
                  "--preview", "none", "--json", "GLOBAL"},
                 dir_.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const nlohmann::json again = nlohmann::json::parse(r.out);
  EXPECT_TRUE(again["response"].is_null());
  EXPECT_EQ(again["exit_status"], 0);
  EXPECT_EQ(again["nothing_to_bill"], true);
  EXPECT_EQ(again["registered"].size(), 0u);
  EXPECT_TRUE(Contains(r.err, "left out: ASE001&2026&11&01 (invoiced already: invoice 1)"))
      << r.err;

  // An invoice invoiced already ends early: the exit status is in it.
  r = RunOnPipes({"run", "--db", db, "--json", "--preview", "none", "ASE001&2026&11&01"},
                 dir_.path());
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(nlohmann::json::parse(r.out)["exit_status"], 3);
}

TEST_F(RunOutput, VersionNamesEachLibraryItRunsWith) {
  ProcessResult r = RunKvd27({"--version"}, dir_.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(RunKvd27({"-V"}, dir_.path()).out, r.out);
  std::vector<std::string> names;
  // Each line is a name, a version of at least two dotted numbers and possibly the "(built with)"
  // note. Group 1 is the name and group 2 the version.
  const std::regex line("([A-Za-z][A-Za-z0-9]*) (\\d+\\.\\d+(\\.\\d+)*)( \\(built with\\))?\n");
  for (std::sregex_iterator it(r.out.begin(), r.out.end(), line), end; it != end; ++it) {
    names.push_back((*it)[1]);
    // The one library the test links itself: the same as the command's.
    if ((*it)[1] == "SQLite") {
      EXPECT_EQ((*it)[2], sqlite3_libversion());
    }
  }
  EXPECT_EQ(names,
            (std::vector<std::string>{"kvd27", "SQLite", "libpq", "ICU", "cairo", "Pango", "CUPS"}))
      << r.out;
  // With every matching line removed nothing may remain, so a line in another form cannot slip
  // past the list of names.
  EXPECT_EQ(std::regex_replace(r.out, line, ""), "") << r.out;
}

}  // namespace
}  // namespace kvd27::test
