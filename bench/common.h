// Small pieces the benchmark's commands share: option parsing, a seeded
// random stream that gives the same numbers on every machine, clocks and
// the process's memory figures.
#ifndef KVD27_BENCH_COMMON_H_
#define KVD27_BENCH_COMMON_H_

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvd27::bench {

// Exit statuses of kvd27-bench.
enum ExitStatus : int {
  kExitOk = 0,
  kExitFailed = 1,  // a target missed, or a step could not be done
  kExitUsage = 2,
};

// "--name value" and "--name=value" options; flags take no value.
class Args {
 public:
  // `with_value` and `flags` name the options the command knows (without
  // the leading dashes). False with `error` set on an unknown option or a
  // missing value.
  bool Parse(const std::vector<std::string>& args, const std::vector<std::string>& with_value,
             const std::vector<std::string>& flags, std::string* error);

  bool Has(const std::string& name) const { return values_.count(name) != 0; }
  std::string Get(const std::string& name, const std::string& fallback = "") const;
  // A whole number of at least `min`; false with `error` set when the value
  // is not one.
  bool GetInt(const std::string& name, std::int64_t fallback, std::int64_t min, std::int64_t* out,
              std::string* error) const;
  bool help() const { return help_; }

 private:
  std::map<std::string, std::string> values_;
  bool help_ = false;
};

// splitmix64: fixed arithmetic, so a seed gives the same database on every
// compiler and standard library (the standard distributions do not).
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}
  // A stream of its own for each (seed, stream) pair.
  Rng(std::uint64_t seed, std::uint64_t stream)
      : state_(seed ^ Mix(stream + 0x5851F42D4C957F2DULL)) {}

  std::uint64_t Next() { return Mix(state_ += 0x9E3779B97F4A7C15ULL); }
  // Uniform in [0, n); n > 0.
  std::uint64_t Below(std::uint64_t n) { return Next() % n; }
  // Uniform in [lo, hi].
  std::int64_t Between(std::int64_t lo, std::int64_t hi) {
    return lo + static_cast<std::int64_t>(Below(static_cast<std::uint64_t>(hi - lo) + 1));
  }
  template <typename T, std::size_t N>
  const T& Pick(const T (&items)[N]) {
    return items[Below(N)];
  }

  static std::uint64_t Mix(std::uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }

 private:
  std::uint64_t state_;
};

using Clock = std::chrono::steady_clock;
double SecondsSince(Clock::time_point start);

// Processor time of this process so far (user + system), in seconds.
double CpuSeconds();

// Peak resident memory of this process in bytes: VmHWM, or ru_maxrss
// where /proc is not there.
std::int64_t PeakRssBytes();
// Starts the peak over from the current resident size, so that what runs
// next is measured on its own. False when the system does not allow it.
bool ResetPeakRss();

// "12.3 MB"
std::string Megabytes(std::int64_t bytes);

// True when `target` names a PostgreSQL database rather than an SQLite file.
bool IsServerTarget(std::string_view target);

// key=value lines, one per figure: how a benchmark child hands its figures
// to the parent.
using Figures = std::map<std::string, std::string>;
bool WriteFigures(const std::string& path, const Figures& figures, std::string* error);
std::optional<Figures> ReadFigures(const std::string& path, std::string* error);

}  // namespace kvd27::bench

#endif  // KVD27_BENCH_COMMON_H_
