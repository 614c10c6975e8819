// What the fuzz targets share: a host database on a real SQLite file made
// once per fuzzing process in a temporary folder, the example data of the
// run tests, and a local host that keeps the pass-through texts the run
// sends. A target reports a broken property by aborting, which libFuzzer
// keeps as a crash with its input.
#ifndef KVD27_FUZZ_HARNESS_H_
#define KVD27_FUZZ_HARNESS_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.h"
#include "host/local/local_host.h"

namespace kvd27::fuzz {

// A folder of this process, removed when it exits.
const std::string& Folder();

// Aborts with `what` on standard error when `ok` is false.
void Check(bool ok, const std::string& what);

// A new database at Folder()/name with the host tables, or aborts.
std::unique_ptr<Database> NewDatabase(const std::string& name);
// Runs a script, or aborts.
void Exec(Database& db, const std::string& sql);

// The pieces of `s` between the `sep` characters (one more than there are).
std::vector<std::string> Split(std::string_view s, char sep);

// The run tests' example: agreement CNV001 of 2021/09/01 with a 13-line
// format F1, third party 900, no export file, trace off.
void LoadExample(Database& db);

// The local host, keeping every text sent to MLC.
class RecordingHost : public LocalHost {
 public:
  using LocalHost::LocalHost;
  bool SetSql(HostFile f, std::string_view sql) override {
    if (f == HostFile::kMlc) mlc_texts.emplace_back(sql);
    return LocalHost::SetSql(f, sql);
  }
  std::vector<std::string> mlc_texts;
};

// The literal of the contract (host function FNSQLFMT), written here again
// from its words: the value between single quotes, each quote doubled.
std::string QuotedLiteral(std::string_view value);

}  // namespace kvd27::fuzz

#endif  // KVD27_FUZZ_HARNESS_H_
