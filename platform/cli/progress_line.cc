#include "platform/cli/progress_line.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cmath>

#include "base/messages.h"

namespace kvd27 {

namespace {

// "12 s", "3 min 05 s", "1 h 07 min".
std::string Duration(long long seconds) {
  if (seconds < 60) return Format(Tr("%lld s"), seconds);
  if (seconds < 3600) return Format(Tr("%lld min %02lld s"), seconds / 60, seconds % 60);
  return Format(Tr("%lld h %02lld min"), seconds / 3600, seconds / 60 % 60);
}

// The terminal's width in columns, 0 when it does not say.
std::size_t Columns(std::FILE* out) {
  winsize w{};
  if (ioctl(fileno(out), TIOCGWINSZ, &w) != 0) return 0;
  return w.ws_col;
}

}  // namespace

ProgressLine::ProgressLine(std::FILE* out, bool shown, std::function<Clock::time_point()> now)
    : out_(out), shown_(shown), now_(std::move(now)) {}

std::string ProgressLine::Text(const std::string& title, std::size_t done, std::size_t total,
                               Clock::duration elapsed) {
  std::string text = title;
  if (total == 0) return text;
  text += Format(TrN(": %zu of %zu invoice", ": %zu of %zu invoices", total), done, total);
  const double seconds = std::chrono::duration<double>(elapsed).count();
  if (done == 0 || seconds <= 0) return text;
  const double rate = static_cast<double>(done) / seconds;
  // Tenths only where they tell something: below ten a second.
  if (const long long tenths = std::llround(rate * 10); tenths >= 100) {
    text += Format(Tr(", %lld a second"), std::llround(rate));
  } else {
    // TRANSLATORS: a rate with one decimal, e.g. ", 8.5 a second".
    text += Format(Tr(", %lld.%lld a second"), tenths / 10, tenths % 10);
  }
  if (done < total) {
    text += Format(Tr(", %s left"),
                   Duration(std::llround(static_cast<double>(total - done) / rate)).c_str());
  }
  return text;
}

void ProgressLine::Start(std::string title, std::size_t total) {
  title_ = std::move(title);
  done_ = 0;
  total_ = total;
  running_ = true;
  started_ = now_();
  Draw(started_);
}

void ProgressLine::Update(std::size_t done, std::size_t total) {
  if (!running_) return;
  // The first count that is known is worth showing at once.
  const bool first_total = total_ == 0 && total != 0;
  done_ = done;
  total_ = total;
  const Clock::time_point at = now_();
  if (at - last_drawn_ < kInterval && !first_total) return;
  Draw(at);
}

void ProgressLine::Draw(Clock::time_point at) {
  if (!shown_) return;
  std::string text = Text(title_, done_, total_, at - started_);
  // A line longer than the terminal would wrap, and the return to its
  // start would then redraw only its last row.
  if (std::size_t width = Columns(out_); width > 1 && text.size() >= width) {
    std::size_t cut = width - 1;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
  }
  std::fputs(("\r" + text + "\033[K").c_str(), out_);
  std::fflush(out_);
  drawn_ = true;
  last_drawn_ = at;
}

void ProgressLine::Erase() {
  if (!drawn_) return;
  std::fputs("\r\033[K", out_);
  std::fflush(out_);
  drawn_ = false;
}

void ProgressLine::End() {
  Erase();
  running_ = false;
}

}  // namespace kvd27
