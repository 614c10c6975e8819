#include "platform/cli/cli_platform.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>

#include "platform/numtext.h"

namespace kvd27 {

Console Console::Standard() {
  Console c;
  c.in = stdin;
  c.err = stderr;
  c.in_is_terminal = isatty(STDIN_FILENO) == 1;
  c.err_is_terminal = isatty(STDERR_FILENO) == 1;
  return c;
}

Date SystemToday() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return YmdToDay(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

Long SystemClock() {
  using std::chrono::system_clock;
  system_clock::time_point now = system_clock::now();
  std::time_t secs = system_clock::to_time_t(now);
  if (system_clock::from_time_t(secs) > now) --secs;  // to_time_t may round up
  long hundredths = static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now - system_clock::from_time_t(secs))
          .count() /
      10);
  std::tm local{};
  localtime_r(&secs, &local);
  long seconds = local.tm_hour * 3600L + local.tm_min * 60L + local.tm_sec;
  return static_cast<Long>(seconds * 100 + hundredths + 1);
}

CliPlatform::CliPlatform(CliPlatformOptions options, Console console)
    : options_(options), console_(console) {}

Date CliPlatform::Today() { return options_.fixed_date ? *options_.fixed_date : SystemToday(); }

Long CliPlatform::Clock() { return SystemClock(); }

void CliPlatform::Line(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), console_.err);
  std::fputc('\n', console_.err);
  std::fflush(console_.err);
}

void CliPlatform::WaitForEnter() {
  if (!console_.in_is_terminal) return;
  std::fputs("[Enter] ", console_.err);
  std::fflush(console_.err);
  int c;
  do {
    c = std::fgetc(console_.in);
  } while (c != '\n' && c != EOF);
}

void CliPlatform::Message(std::string_view text, std::string_view caption, bool /*info_icon*/) {
  Line(text);
  if (!caption.empty()) Line(caption);
  WaitForEnter();
}

void CliPlatform::Stop(std::string_view text) {
  Line(text);
  if (options_.on_stop == OnStop::kContinue) return;
  Line("kvd27: run ended at the stop (--on-stop end)");
  // Whatever the run has written to stdout so far must reach the reader.
  std::fflush(stdout);
  std::fflush(console_.err);
  std::exit(1);
}

void CliPlatform::ProgressOpen(std::string_view title, std::string_view user_string) {
  // The window is never updated during a run, so on a terminal its title
  // once is all there is to show; in a log it would only be noise.
  if (!console_.err_is_terminal) return;
  Line(title);
  if (!user_string.empty()) Line(user_string);
}

void CliPlatform::ProgressClose() {}

PageCapture CliPlatform::PageCapturer() { return {}; }

bool CliPlatform::Flush(const Report& /*report*/, const PageQueue& /*queue*/) {
  Message("La impresión no está disponible en esta versión", "Imprimir", true);
  return false;
}

bool CliPlatform::Preview(const Report& /*report*/, const PageQueue& /*queue*/, bool /*thumbnails*/,
                          bool /*zoom_control*/, int /*zoom*/, int /*page*/, int /*across*/,
                          int /*down*/) {
  if (options_.preview == PreviewMode::kWeb) {
    Line(std::string("kvd27: the web preview is not available yet; ") +
         (options_.print ? "printing as --print asks" : "not printing (--no-print)"));
  }
  return options_.print;
}

}  // namespace kvd27
