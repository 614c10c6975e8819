// How far a long run is, on one line of a terminal that updates in place:
// the invoices done of the total, the rate and the time left. A log gets
// none of it: on a stream that is not a terminal nothing is written.
#ifndef KVD27_PLATFORM_CLI_PROGRESS_LINE_H_
#define KVD27_PLATFORM_CLI_PROGRESS_LINE_H_

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>

namespace kvd27 {

class ProgressLine {
 public:
  using Clock = std::chrono::steady_clock;
  // Shorter than this between two drawings and the second is skipped: at
  // most ten a second, which a person can read and a fast run does not pay
  // for.
  static constexpr std::chrono::milliseconds kInterval{100};

  // Writes on `out` only when `shown` (a terminal, and not --quiet). `now`
  // tells the time, for the rate and the spacing of the drawings.
  ProgressLine(std::FILE* out, bool shown, std::function<Clock::time_point()> now = Clock::now);

  // Begins the count of `total` invoices (0: not known yet) and draws it.
  void Start(std::string title, std::size_t total);
  // `done` of `total` invoices are finished; drawn unless the last drawing
  // is younger than kInterval.
  void Update(std::size_t done, std::size_t total);
  // Erases the line, if drawn, so that other text starts at the left on a
  // clean line; the next Update that is due draws it again.
  void Erase();
  // Erases it for good: updates after this draw nothing.
  void End();

  // The line for `done` of `total` after `elapsed`: "Generando Cheques:
  // 120 de 20000 facturas, 85 por segundo, quedan 3 min 53 s".
  static std::string Text(const std::string& title, std::size_t done, std::size_t total,
                          Clock::duration elapsed);

 private:
  void Draw(Clock::time_point at);

  std::FILE* out_;
  bool shown_;
  std::function<Clock::time_point()> now_;
  bool running_ = false;
  bool drawn_ = false;  // the line stands on the terminal now
  std::string title_;
  std::size_t done_ = 0, total_ = 0;
  Clock::time_point started_{}, last_drawn_{};
};

}  // namespace kvd27

#endif  // KVD27_PLATFORM_CLI_PROGRESS_LINE_H_
