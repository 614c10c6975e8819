// Large host databases shaped like a staffing company's month end: N
// agreements of one settlement period with M movements each, the 13-line
// invoice format with every concept line configured, a sign table of a few
// hundred entries, third parties, cost-centre groups, periods and settings
// with the export file set. The same seed gives the same database. A bare
// database has the host tables only and a format using all 24 group slots.
#ifndef KVD27_BENCH_GENERATE_H_
#define KVD27_BENCH_GENERATE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kvd27 {
class Database;
}

namespace kvd27::bench {

// The period every generated agreement is invoiced for, and the run date
// that goes with it.
inline constexpr char kYear[] = "2026";
inline constexpr char kMonth[] = "11";
inline constexpr char kPeriod[] = "01";
inline constexpr char kRunDate[] = "2026-11-30";

// Raised whenever the generated data changes, so that cached databases of an
// older generator are made again.
inline constexpr int kGeneratorVersion = 1;

struct GenerateParams {
  std::int64_t agreements = 1000;
  std::int64_t movements = 50;
  std::uint64_t seed = 1;
  // The host tables alone, as a host application's own database has them
  // (no version table, none of the indexes `kvd27 init` adds), with an
  // invoice format whose every line takes two groups.
  bool bare = false;
  bool operator==(const GenerateParams&) const = default;
};

// What a benchmark database was made with (its BENCH row), or nullopt when
// the database was not made by this generator, by an older version of it,
// or not to the end.
std::optional<GenerateParams> ReadBenchParams(Database& db);

// Makes the database named by `target` (an SQLite file, or a PostgreSQL
// database given by URI) hold exactly the generated data. An existing file
// or server database is replaced only when it was made by this generator or
// holds no rows. Progress lines go to standard output unless `quiet`.
bool Generate(const std::string& target, const GenerateParams& params, bool quiet,
              std::string* error);

// The tables a benchmark run adds to (invoices, numbers, trace lines) back
// to their generated state, so that every run starts from the same data.
bool ResetRunTables(Database& db, std::string* error);

int GenerateCommand(const std::vector<std::string>& args);

}  // namespace kvd27::bench

#endif  // KVD27_BENCH_GENERATE_H_
