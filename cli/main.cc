// kvd27: the host application's command line around the invoicing run.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/messages.h"
#include "cli/commands.h"
#include "cli/ledger.h"
#include "cli/open_database.h"
#include "cli/options.h"
#include "cli/version.h"

namespace {

using kvd27::Tr;
using kvd27::cli::kExitCompleted;
using kvd27::cli::kExitUsage;

// main selects the message catalogs, answers version and help requests, then copies the arguments,
// masks passwords in argv and passes the copy to the matching entry of kSubcommands. That one
// table serves dispatch, `help COMMAND` and the command list in Usage. A subcommand's return value
// becomes the exit status, while a missing or unknown command prints the usage on stderr and
// returns kExitUsage.
struct Subcommand {
  const char* name;
  const char* help;
  int (*run)(const std::vector<std::string>& args);
};

// Help texts are only marked here and go through Tr when Usage prints them, because the table is
// built before main has chosen the catalogs. Table order is display order. A new command also
// needs its synopsis line added to Usage by hand.
const Subcommand kSubcommands[] = {
    {"init", KVD27_TR_MARK("create the host database (and demo data)"), kvd27::cli::InitCommand},
    {"settings", KVD27_TR_MARK("list, read or write a setting (VSV)"), kvd27::cli::SettingsCommand},
    {"run", KVD27_TR_MARK("one invoicing run; REQUEST is GLO:STRING"), kvd27::cli::RunCommand},
    {"check", KVD27_TR_MARK("which registered invoices the export file is missing"),
     kvd27::cli::CheckCommand},
    {"export", KVD27_TR_MARK("write registered invoices' export records again"),
     kvd27::cli::ExportCommand},
    {"reprint", KVD27_TR_MARK("draw registered invoices' pages again"), kvd27::cli::ReprintCommand},
    {"invoices", KVD27_TR_MARK("list the registered invoices"), kvd27::cli::InvoicesCommand},
    {"pending", KVD27_TR_MARK("list the periods still to bill"), kvd27::cli::PendingCommand},
    {"trace", KVD27_TR_MARK("show the trace lines (RRU)"), kvd27::cli::TraceCommand},
};

// Where the message catalogs are: beside the build tree's command when it
// runs from there, else in its installation's locale folder (found from its
// own folder, so that a moved installation finds them too).
std::string CatalogFolder() {
  namespace fs = std::filesystem;
  std::error_code ec;
  // With an error code the call does not throw; if the link cannot be read, the installed path
  // below is used.
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    for (const char* relative : {KVD27_LOCALE_FROM_BUILD, KVD27_LOCALE_FROM_BINDIR}) {
      const fs::path folder = exe.parent_path() / relative;
      // Normalizing folds the ".." steps: /opt/k/bin/../share becomes /opt/k/share.
      if (fs::is_directory(folder, ec)) return folder.lexically_normal().string();
    }
  }
  return KVD27_LOCALE_INSTALLED;
}

void Usage(std::FILE* out) {
  std::fputs(Tr("usage: kvd27 COMMAND [options]\n"
                "\n"
                "commands:\n"),
             out);
  // Names are padded to ten columns, so a name of ten or more characters would run into its help
  // text.
  for (const Subcommand& s : kSubcommands) std::fprintf(out, "  %-10s%s\n", s.name, Tr(s.help));
  std::fputs(
      Tr("\n"
         "  kvd27 init --db FILE [--demo]\n"
         "  kvd27 settings --db FILE [KEY [VALUE]]\n"
         "  kvd27 run --db FILE [--draft] [options] REQUEST\n"
         "  kvd27 check --db FILE [--file NAME]\n"
         "  kvd27 export --db FILE --invoices N[-M] [--file NAME]\n"
         "  kvd27 reprint --db FILE [options] N[-M]\n"
         "  kvd27 invoices --db FILE [--agreement A] [--period YYYY-MM[-PP]] [--from N --to M]\n"
         "  kvd27 pending --db FILE [--period YYYY-MM[-PP]]\n"
         "  kvd27 trace --db FILE [--last N]\n"
         "  kvd27 --version            the version, and those of the libraries it runs with\n"
         "\n"
         "'kvd27 COMMAND --help' shows the options of a command.\n"),
      out);
}

}  // namespace

int main(int argc, char** argv) {
  // This comes first so that even the usage text for a missing command can be translated.
  kvd27::UseMessageCatalogs(CatalogFolder());
  if (argc < 2) {
    Usage(stderr);
    return kExitUsage;
  }
  // A copy, because the masking below may rewrite argv before the name is compared with the table.
  std::string name = argv[1];
  if (name == "--version" || name == "-V") {
    std::fputs(kvd27::cli::VersionText().c_str(), stdout);
    return kExitCompleted;
  }
  if (name == "--help" || name == "-h" || name == "help") {
    if (name == "help" && argc > 2) {
      // `help run` acts as `run --help`. An unknown name falls through to the general usage and
      // still returns kExitCompleted.
      for (const Subcommand& s : kSubcommands) {
        if (std::strcmp(argv[2], s.name) == 0) return s.run({"--help"});
      }
    }
    Usage(stdout);
    return kExitCompleted;
  }
  // The copy must be made before the masking, or the subcommand would receive "****" as its
  // password. argc is at least 2 here, so the range is valid and may be empty.
  const std::vector<std::string> args(argv + 2, argv + argc);
  // A password in the database target stays in `args` alone: from here on
  // the process list shows "****" in its place.
  kvd27::HidePasswordsFromProcessList(argc, argv);
  for (const Subcommand& s : kSubcommands) {
    if (name == s.name) return s.run(args);
  }
  std::fprintf(stderr, Tr("kvd27: unknown command '%s'\n"), name.c_str());
  Usage(stderr);
  return kExitUsage;
}
