// kvd27-bench: large benchmark databases and the speed and memory
// measurements of the global invoicing run on them.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/common.h"
#include "bench/generate.h"
#include "bench/measure.h"
#include "bench/suite.h"

namespace {

// Command-line dispatch driven by one table: main compares the first argument with each entry's
// name and hands the remaining arguments to the matching function, whose return value becomes the
// exit status. Usage prints the same table, so a new entry is both callable and listed.
struct Subcommand {
  const char* name;
  const char* help;
  int (*run)(const std::vector<std::string>& args);
};

const Subcommand kSubcommands[] = {
    {"generate", "make a benchmark host database", kvd27::bench::GenerateCommand},
    {"run", "measure the floor and the global run on one database", kvd27::bench::RunBenchCommand},
    {"all", "every size, each in a fresh process; table and targets", kvd27::bench::AllCommand},
    {"queries", "print the floor's movement queries", kvd27::bench::QueriesCommand},
};

void Usage(std::FILE* out) {
  std::fputs("usage: kvd27-bench COMMAND [options]\n\ncommands:\n", out);
  // Names are padded to ten columns: "generate" has eight letters and leaves two spaces, while a
  // name of ten or more would run into its help text.
  for (const Subcommand& s : kSubcommands) std::fprintf(out, "  %-10s%s\n", s.name, s.help);
  std::fputs(
      "\n"
      "  kvd27-bench generate --db FILE --agreements N --movements M --seed S\n"
      "  kvd27-bench run --db FILE [--out DIR]\n"
      "  kvd27-bench all [--sizes 1000,10000,100000] [--movements 50] [--pg URI]\n"
      "\n"
      "'kvd27-bench COMMAND --help' shows the options of a command.\n",
      out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    Usage(stderr);
    return kvd27::bench::kExitUsage;
  }
  const std::string name = argv[1];
  if (name == "--help" || name == "-h" || name == "help") {
    Usage(stdout);
    return kvd27::bench::kExitOk;
  }
  for (const Subcommand& s : kSubcommands) {
    // With argc == 2 both pointers are equal, so the command receives an empty vector and must
    // handle absent options itself.
    if (name == s.name) return s.run(std::vector<std::string>(argv + 2, argv + argc));
  }
  std::fprintf(stderr, "kvd27-bench: unknown command '%s'\n", name.c_str());
  Usage(stderr);
  return kvd27::bench::kExitUsage;
}
