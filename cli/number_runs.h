// Invoice numbers as runs of consecutive numbers: what a run registered is
// nearly always one run, however many invoices it made, so a month-end run
// keeps a few pairs instead of a hundred thousand numbers.
#ifndef KVD27_CLI_NUMBER_RUNS_H_
#define KVD27_CLI_NUMBER_RUNS_H_

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace kvd27::cli {

class NumberRuns {
 public:
  using Run = std::pair<std::int64_t, std::int64_t>;  // first and last, inclusive

  NumberRuns() = default;
  explicit NumberRuns(const std::vector<std::int64_t>& numbers) {
    for (std::int64_t n : numbers) push_back(n);
  }

  // Adds `n` after the numbers so far, in the order given.
  void push_back(std::int64_t n) {
    if (!runs_.empty() && runs_.back().second + 1 == n) {
      ++runs_.back().second;
    } else {
      runs_.push_back({n, n});
    }
    ++count_;
  }
  bool empty() const { return count_ == 0; }
  std::size_t size() const { return count_; }
  std::int64_t front() const { return runs_.front().first; }
  std::int64_t back() const { return runs_.back().second; }
  const std::vector<Run>& runs() const { return runs_; }

  // Calls f(n) for every number, in order.
  template <typename F>
  void ForEach(F f) const {
    for (const Run& r : runs_) {
      for (std::int64_t n = r.first;; ++n) {
        f(n);
        if (n == r.second) break;
      }
    }
  }

 private:
  std::vector<Run> runs_;
  std::size_t count_ = 0;
};

}  // namespace kvd27::cli

#endif  // KVD27_CLI_NUMBER_RUNS_H_
