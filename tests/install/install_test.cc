// `cmake --install` into a fresh prefix, and what an application that
// embeds the module gets there: the command, libkvd27.so and libkvd27host.so
// with headers that compile on their own, the CMake and pkg-config packages
// a host is built with, and a man page and bash completion that say what
// the command's --help says.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace kvd27::testing {
namespace {

namespace fs = std::filesystem;

struct Ran {
  int status = -1;
  std::string out, err;
};

// Runs `args` through env (which finds the program on PATH) in `cwd`, in
// the C locale; `env` are further NAME=VALUE settings.
Ran Exec(const std::vector<std::string>& args, const std::string& cwd,
         const std::vector<std::string>& env = {}) {
  static int serial = 0;
  TempDir outputs;
  std::vector<std::string> argv = {"/usr/bin/env", "LC_ALL=C", "LANGUAGE="};
  argv.insert(argv.end(), env.begin(), env.end());
  argv.insert(argv.end(), args.begin(), args.end());
  const std::string out = outputs.File("out" + std::to_string(++serial));
  const std::string err = outputs.File("err" + std::to_string(serial));
  Ran r;
  r.status = WaitForProcess(StartProcess(argv, cwd, out, err));
  r.out = ReadBytes(out);
  r.err = ReadBytes(err);
  return r;
}

std::string Describe(const Ran& r) { return "stdout:\n" + r.out + "\nstderr:\n" + r.err; }

std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::regex space("\\s+");
  // Index -1 asks for the text between the matches. Text that starts with a space gives an empty
  // first piece, which is dropped, so empty or blank text gives no words.
  for (std::sregex_token_iterator it(text.begin(), text.end(), space, -1), end; it != end; ++it) {
    if (!it->str().empty()) words.push_back(*it);
  }
  return words;
}

// Every "--option" a text names.
std::set<std::string> OptionsNamed(const std::string& text) {
  std::set<std::string> named;
  // The character before the hyphens must not be a small letter or a hyphen, so the tail of a
  // longer word is not taken for an option. Only the second group is kept: [--preview=none] gives
  // --preview.
  std::regex option("(^|[^a-z-])(--[a-z][a-z-]*)");
  for (std::sregex_iterator it(text.begin(), text.end(), option), end; it != end; ++it) {
    named.insert((*it)[2]);
  }
  return named;
}

// One installation serves all tests of a suite, since the folder and the prefix are static and set
// before the suite's first test. Tests that build or run something with output files do so in a
// TempDir of their own, which keeps them independent of each other's order.
class InstallTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    prefix_ = dir_->File("prefix");
    Ran r = Exec({"cmake", "--install", KVD27_BUILD_DIR, "--prefix", prefix_}, dir_->path());
    ASSERT_EQ(r.status, 0) << Describe(r);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  static std::string Installed(const std::string& path) { return prefix_ + "/" + path; }
  static std::string LibDir() { return Installed(KVD27_INSTALL_LIBDIR); }
  static std::string Kvd27() { return Installed(KVD27_INSTALL_BINDIR "/kvd27"); }

  // The installed command's --help: the commands it lists, and one
  // command's help.
  static std::vector<std::string> Commands() {
    Ran r = Exec({Kvd27(), "--help"}, dir_->path());
    EXPECT_EQ(r.status, 0) << Describe(r);
    std::vector<std::string> commands;
    std::smatch m;
    // Skips the 10 characters of the heading and its line break, then takes lines up to the first
    // blank one. A row is two spaces, a name in small letters and at least two more spaces, so a
    // continuation line with a deeper indent gives nothing. The order of the help is kept, which
    // the man page test relies on.
    std::string rest = r.out.substr(r.out.find("commands:\n") + 10);
    std::regex row("^  ([a-z]+)  ");
    for (std::string line; !rest.empty() && rest[0] != '\n';) {
      line = rest.substr(0, rest.find('\n'));
      rest.erase(0, line.size() + 1);
      if (std::regex_search(line, m, row)) commands.push_back(m[1]);
    }
    return commands;
  }
  static std::string HelpOf(const std::string& command) {
    Ran r = Exec({Kvd27(), command, "--help"}, dir_->path());
    EXPECT_EQ(r.status, 0) << Describe(r);
    return r.out;
  }

  static TempDir* dir_;
  static std::string prefix_;
};

TempDir* InstallTest::dir_ = nullptr;
std::string InstallTest::prefix_;

TEST_F(InstallTest, PutsEachPartInItsFolderAndTheCommandRunsFromThere) {
  for (const std::string& path :
       {std::string(KVD27_INSTALL_BINDIR "/kvd27"),
        std::string(KVD27_INSTALL_LIBDIR "/cmake/kvd27/kvd27Config.cmake"),
        std::string(KVD27_INSTALL_LIBDIR "/cmake/kvd27/kvd27ConfigVersion.cmake"),
        std::string(KVD27_INSTALL_LIBDIR "/pkgconfig/kvd27.pc"),
        std::string(KVD27_INSTALL_LIBDIR "/pkgconfig/kvd27host.pc"),
        std::string(KVD27_INSTALL_MANDIR "/man1/kvd27.1"),
        std::string(KVD27_INSTALL_DATADIR "/bash-completion/completions/kvd27"),
        std::string(KVD27_INSTALL_INCLUDEDIR "/kvd27/run/kvd27.h"),
        std::string(KVD27_INSTALL_INCLUDEDIR "/kvd27/host/local/local_host.h")}) {
    EXPECT_TRUE(fs::is_regular_file(Installed(path))) << path;
  }
  // Each library by its SONAME, which carries the version, and the name
  // a linker looks for pointing at it.
  for (const std::string lib : {"libkvd27", "libkvd27host"}) {
    const std::string soname = lib + ".so." KVD27_VERSION;
    EXPECT_TRUE(fs::is_regular_file(LibDir() + "/" + soname)) << soname;
    // read_symlink gives the link's text unresolved, so the link has to name the file alone,
    // without a folder, which keeps it valid wherever the prefix lies.
    EXPECT_EQ(fs::read_symlink(LibDir() + "/" + lib + ".so"), soname);
    Ran r = Exec({"readelf", "-d", LibDir() + "/" + soname}, dir_->path());
    ASSERT_EQ(r.status, 0) << Describe(r);
    EXPECT_NE(r.out.find("Library soname: [" + soname + "]"), std::string::npos) << r.out;
  }
  // No library path: the command finds libkvd27.so beside its own folder.
  Ran version = Exec({Kvd27(), "--version"}, dir_->path(), {"LD_LIBRARY_PATH="});
  ASSERT_EQ(version.status, 0) << Describe(version);
  EXPECT_EQ(version.out.substr(0, version.out.find('\n')), "kvd27 " KVD27_VERSION);
  Ran ldd = Exec({"ldd", Kvd27()}, dir_->path(), {"LD_LIBRARY_PATH="});
  std::smatch found;
  ASSERT_TRUE(std::regex_search(ldd.out, found, std::regex("libkvd27\\.so\\.\\S+ => (\\S+)")))
      << ldd.out;
  EXPECT_EQ(fs::canonical(found[1].str()), fs::canonical(LibDir() + "/libkvd27.so." KVD27_VERSION));
}

TEST_F(InstallTest, EveryInstalledHeaderCompilesOnItsOwn) {
  const std::string include = Installed(KVD27_INSTALL_INCLUDEDIR "/kvd27");
  std::set<std::string> headers;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(include)) {
    if (e.is_regular_file()) headers.insert(fs::relative(e.path(), include).string());
  }
  // The module's interface and the host over SQL, none of the run's
  // insides (core/ gives only what a run reports).
  for (const char* h : {"run/kvd27.h", "core/summary.h", "host/host.h", "platform/platform.h",
                        "base/types.h", "base/status.h", "host/local/local_host.h", "db/database.h",
                        "db/sqlite/sqlite_database.h"}) {
    EXPECT_EQ(headers.count(h), 1u) << h;
  }
  for (const std::string& h : headers) {
    if (h.rfind("core/", 0) == 0) {
      EXPECT_EQ(h, "core/summary.h");
    }
    // Both sides are booleans: a header lies under run/ exactly when it is run/kvd27.h, so a
    // second header there fails.
    EXPECT_EQ(h.rfind("run/", 0) == 0, h == "run/kvd27.h") << h;
  }
  TempDir work;
  for (const std::string& h : headers) {
    SCOPED_TRACE(h);
    const std::string tu = work.File("alone.cc");
    // The unnamed stream closes at the end of this statement, so the text is written out before
    // the compiler reads it. Each header overwrites the file of the one before.
    std::ofstream(tu) << "#include \"" << h << "\"\n";
    // Only the installed folder is added to the include path, so a header that includes one left
    // out of the installation fails here.
    Ran r = Exec({KVD27_CXX, "-std=c++20", "-fsyntax-only", "-Wall", "-Wextra", "-Werror", "-I",
                  include, tu},
                 work.path());
    EXPECT_EQ(r.status, 0) << Describe(r);
  }
}

// A host built against the installed package, one way or the other, runs
// the demonstration month through KVD27() and writes the export file the
// installed command writes for that month.
struct BuildWay {
  const char* name;
  bool pkg_config;
};

void PrintTo(const BuildWay& way, std::ostream* out) { *out << way.name; }

class EmbeddingHostTest : public InstallTest, public ::testing::WithParamInterface<BuildWay> {};

TEST_P(EmbeddingHostTest, RunsTheDemoMonthThroughKvd27) {
  TempDir work;
  const std::string source = KVD27_SOURCE_DIR "/tests/install/host";
  const std::string host = work.File("demo_month");
  if (GetParam().pkg_config) {
    const std::string pc_path = "PKG_CONFIG_PATH=" + LibDir() + "/pkgconfig";
    Ran flags = Exec({"pkg-config", "--cflags", "--libs", "kvd27host"}, work.path(), {pc_path});
    ASSERT_EQ(flags.status, 0) << Describe(flags);
    Ran libdir = Exec({"pkg-config", "--variable=libdir", "kvd27host"}, work.path(), {pc_path});
    ASSERT_EQ(libdir.status, 0) << Describe(libdir);
    EXPECT_EQ(libdir.out, LibDir() + "\n");
    std::vector<std::string> compile = {KVD27_CXX, "-std=c++20"};
    for (const std::string& f : Words(KVD27_TEST_SANITIZE_FLAGS)) compile.push_back(f);
    compile.insert(compile.end(), {source + "/demo_month.cc", "-o", host});
    // Libraries come after the source that uses them, as a linker may pass over those named before
    // anything needs them.
    for (const std::string& f : Words(flags.out)) compile.push_back(f);
    // The host is run below with an empty LD_LIBRARY_PATH, so the library folder has to be
    // recorded in the program.
    compile.push_back("-Wl,-rpath," + LibDir());
    Ran built = Exec(compile, work.path());
    ASSERT_EQ(built.status, 0) << Describe(built);
  } else {
    // Further down, entry 4, the build folder, is replaced by its index: cmake is 0 and the source
    // folder 2. Keep the order when adding options.
    const std::vector<std::string> configure = {"cmake",
                                                "-S",
                                                source,
                                                "-B",
                                                work.File("build"),
                                                "-DCMAKE_PREFIX_PATH=" + prefix_,
                                                "-DCMAKE_CXX_COMPILER=" KVD27_CXX,
                                                "-DCMAKE_CXX_FLAGS=" KVD27_TEST_SANITIZE_FLAGS};
    Ran configured = Exec(configure, work.path());
    ASSERT_EQ(configured.status, 0) << Describe(configured);
    Ran built = Exec({"cmake", "--build", work.File("build")}, work.path());
    ASSERT_EQ(built.status, 0) << Describe(built);
    fs::copy_file(work.File("build/demo_month"), host);
    // The version file: a later minor version than the one installed is
    // not met.
    std::vector<std::string> later = configure;
    // A fresh folder, so nothing cached by the successful configuration is reused.
    later[4] = work.File("later");
    later.push_back("-DDEMO_MONTH_KVD27_VERSION=0.99");
    Ran refused = Exec(later, work.path());
    EXPECT_NE(refused.status, 0) << Describe(refused);
    // A failure for another reason would also give a nonzero status; the message shows that the
    // installed version was found and turned down.
    EXPECT_NE(refused.err.find("version: " KVD27_VERSION), std::string::npos) << refused.err;
  }

  // Host and command each run in a folder of their own, as both write month.db and
  // contabilidad.txt into the working folder.
  fs::create_directory(work.File("host"));
  Ran ran = Exec({host, "month.db"}, work.File("host"), {"LD_LIBRARY_PATH="});
  ASSERT_EQ(ran.status, 0) << Describe(ran);
  EXPECT_NE(ran.out.find("response 1\n"), std::string::npos) << ran.out;
  EXPECT_NE(ran.out.find("invoices 5\n"), std::string::npos) << ran.out;
  EXPECT_NE(ran.out.find("registered 5\n"), std::string::npos) << ran.out;
  EXPECT_NE(ran.out.find("export file contabilidad.txt\n"), std::string::npos) << ran.out;
  const std::string exported = ReadBytes(work.File("host/contabilidad.txt"));
  // Two empty texts would compare equal at the end, so an empty export stops the test here.
  ASSERT_FALSE(exported.empty());

  fs::create_directory(work.File("command"));
  Ran init = Exec({Kvd27(), "init", "--db", "month.db", "--demo"}, work.File("command"));
  ASSERT_EQ(init.status, 0) << Describe(init);
  // The date, GLOBAL, the destination and the unshown preview repeat what demo_month.cc sets up
  // for its own run. Change them on both sides together, or the two exports may differ.
  Ran run = Exec({Kvd27(), "run", "--db", "month.db", "--date", "2026-11-30", "--destination",
                  "Pantalla", "--preview", "none", "GLOBAL"},
                 work.File("command"));
  ASSERT_EQ(run.status, 0) << Describe(run);
  EXPECT_NE(run.out.find("invoices registered: 5 (1–5)"), std::string::npos) << run.out;
  EXPECT_EQ(exported, ReadBytes(work.File("command/contabilidad.txt")));
}

// The last argument makes each name the end of a test's name, as in
// RunsTheDemoMonthThroughKvd27/PkgConfig, so names must be unique and hold no spaces or
// punctuation.
INSTANTIATE_TEST_SUITE_P(Ways, EmbeddingHostTest,
                         ::testing::Values(BuildWay{"FindPackage", false},
                                           BuildWay{"PkgConfig", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(InstallTest, ManPageHoldsEachCommandWithTheOptionsItsHelpNames) {
  const std::string page = Installed(KVD27_INSTALL_MANDIR "/man1/kvd27.1");
  // Wide lines and no hyphenation, so that every name stands whole.
  Ran r = Exec({"groff", "-man", "-Tascii", "-ww", "-rLL=200n", "-rHY=0", "-P-cbou", page},
               dir_->path());
  ASSERT_EQ(r.status, 0) << Describe(r);
  EXPECT_EQ(r.err, "");  // no warnings
  // The -c, -b, -o and -u handed to groff's terminal driver turn off escape codes and
  // overstriking, so the searches below see plain text.
  const std::string& text = r.out;
  EXPECT_NE(text.find("kvd27 " KVD27_VERSION), std::string::npos);
  const std::vector<std::string> commands = Commands();
  // Without a floor, a help text that yields no commands would let the loop below pass without
  // checking anything.
  ASSERT_GE(commands.size(), 9u);
  const std::string top = Exec({Kvd27(), "--help"}, dir_->path()).out;
  for (std::size_t i = 0; i < commands.size(); ++i) {
    SCOPED_TRACE(commands[i]);
    // A command's section runs from its heading, indented by three, to the heading of the next
    // command in the help, so the page must keep the help's order. The last section runs to the
    // end of the page, and options named there count as the last command's.
    const std::size_t from = text.find("\n   " + commands[i] + "\n");
    ASSERT_NE(from, std::string::npos);
    const std::size_t to =
        i + 1 < commands.size() ? text.find("\n   " + commands[i + 1] + "\n") : text.size();
    ASSERT_NE(to, std::string::npos);
    const std::string section = text.substr(from, to - from);
    std::set<std::string> in_page = OptionsNamed(section),
                          in_help = OptionsNamed(HelpOf(commands[i]));
    // Added to both sides, so it does not matter whether either text names --help itself.
    in_page.insert("--help");
    in_help.insert("--help");
    EXPECT_EQ(in_page, in_help);
    // The command's line of `kvd27 --help`.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(top, m, std::regex("\n  " + commands[i] + " +([^\n]+)")));
    // The summary has to stand in the page word for word and on one line, which is another reason
    // for the wide setting above.
    EXPECT_NE(section.find(m[1].str()), std::string::npos) << m[1];
  }
}

TEST_F(InstallTest, BashCompletionOffersTheCommandsAndEachCommandsOptions) {
  const std::string file = Installed(KVD27_INSTALL_DATADIR "/bash-completion/completions/kvd27");
  // What the completion offers for the words typed so far (the last one
  // being completed).
  auto offered = [&](const std::string& words) {
    // The script does by hand what bash does on Tab: the words become COMP_WORDS, COMP_CWORD is
    // the index of the last, and the function fills COMPREPLY. The input kvd27 '' gives two words
    // and index 1, the empty word being completed. complete -p fails, and the chain with it, when
    // nothing is registered for kvd27.
    Ran r = Exec({"bash", "--norc", "-c",
                  "source '" + file + "' && complete -p kvd27 >/dev/null && COMP_WORDS=(" + words +
                      ") && COMP_CWORD=$((${#COMP_WORDS[@]} - 1)) && _kvd27 && "
                      "printf '%s\\n' \"${COMPREPLY[@]}\""},
                 dir_->path());
    EXPECT_EQ(r.status, 0) << Describe(r);
    // An empty COMPREPLY still prints one line break, which Words drops, leaving an empty set.
    std::vector<std::string> w = Words(r.out);
    return std::set<std::string>(w.begin(), w.end());
  };
  const std::vector<std::string> commands = Commands();
  std::set<std::string> first(commands.begin(), commands.end());
  first.insert({"--help", "--version"});
  EXPECT_EQ(offered("kvd27 ''"), first);
  EXPECT_EQ(offered("kvd27 re"), (std::set<std::string>{"reprint"}));
  for (const std::string& c : commands) {
    SCOPED_TRACE(c);
    std::set<std::string> options = OptionsNamed(HelpOf(c));
    options.insert("--help");
    EXPECT_EQ(offered("kvd27 " + c + " --"), options);
  }
  EXPECT_EQ(offered("kvd27 run --destination M"), (std::set<std::string>{"MetaFile"}));
  EXPECT_EQ(offered("kvd27 reprint --preview ''"), (std::set<std::string>{"web", "none"}));
  EXPECT_EQ(offered("kvd27 run --copies ''"), (std::set<std::string>{}));
  // File names are completed in the working folder, dir_, where the installation's own folder is
  // the one expected to start with pre. Renaming that folder in SetUpTestSuite would break this
  // line.
  EXPECT_EQ(offered("kvd27 init --db pre"), (std::set<std::string>{"prefix"}));
  EXPECT_EQ(offered("kvd27 run --dr"), (std::set<std::string>{"--draft"}));
}

}  // namespace
}  // namespace kvd27::testing
