// The workload of the robustness tests: a host database with many
// agreements of one period, runs of the real kvd27 command as child
// processes and of KVD27() on threads of this process, and the check that
// numbering and registration lost nothing.
#ifndef KVD27_TESTS_ROBUST_WORKLOAD_H_
#define KVD27_TESTS_ROBUST_WORKLOAD_H_

#include <sys/types.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "db/database.h"
#include "tests/host/test_database.h"
#include "tests/support/temp_dir.h"  // ReadBytes
#include "tests/support/text.h"      // Contains

namespace kvd27::testing {

// Agreement `n` of the workload: "A0001", "A0002" ...
std::string AgreementCode(int n);

// Fills `db` (with its tables): a 13-line format, the settings (export
// file `export_file`, trace off), and agreements 1 to `agreements` of
// 2021/09/01, each with its third party, period, movements and concept
// variables, so that each invoice writes the same number of records.
void LoadAgreements(Database& db, int agreements, const std::string& export_file);
// Makes `database` in folder `dir` with the host tables and LoadAgreements'
// data. Wrap it in ASSERT_NO_FATAL_FAILURE.
void MakeLoadedDatabase(TestDatabase& database, const std::string& dir, int agreements,
                        const std::string& export_file);

// A queue file's text: agreements `first` to `first + count - 1`, `times`
// times over.
std::string QueueText(int first, int count, int times = 1);

// Starts `kvd27 run --db target ... --queue queue GLOBAL` in `cwd`, its
// outputs to cwd/out.txt and cwd/err.txt (with `again`, --again: the
// queue's periods are invoiced even where they are already). The pid of the
// child.
pid_t StartGlobalRun(const std::string& target, const std::string& cwd, const std::string& queue,
                     bool again = false);
// Waits for `pid`: its exit status, or -signal when a signal ended it.
int WaitFor(pid_t pid);
// What a run started in `cwd` wrote to its standard error.
std::string ErrorsOf(const std::string& cwd);

// Runs `kvd27 args...` in `cwd` to its end.
struct Finished {
  int status = -1000;
  std::string out, err;
};
Finished RunKvd27(const std::vector<std::string>& args, const std::string& cwd);

// What numbering and registration left in the database.
struct Registered {
  std::vector<long> numbers;                              // N_FACTURA of every FCT row, sorted
  long counter = 0;                                       // CNS.CONSECUTIVO of KVD27 (0: no row)
  std::map<std::string, std::vector<long>> by_agreement;  // numbers per CONVENIO
};
Registered ReadRegistered(Database& db);

// Adds a gtest failure for each way `r` breaks the rules: a number drawn
// twice, a gap, a counter that is not the highest number registered.
void ExpectConsistent(const Registered& r);

// Adds a gtest failure unless the export file at `path` is complete for
// the invoices of `agreements`: whole 146-character records ending in CR
// LF, the same number of records for each invoice, and each invoice's
// number the one registered for its agreement. Returns its records.
long ExpectCompleteExport(const std::string& path, const Registered& r,
                          const std::vector<std::string>& agreements);
// The same for the invoices numbered `numbers`.
long ExpectCompleteExport(const std::string& path, const Registered& r,
                          const std::set<long>& numbers);

}  // namespace kvd27::testing

#endif  // KVD27_TESTS_ROBUST_WORKLOAD_H_
