// The progress line on its own, against a clock the test moves.
#include "platform/cli/progress_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace kvd27 {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// A stream standing for the terminal, read back whole.
class Terminal {
 public:
  Terminal() : file_(std::tmpfile()) {}
  ~Terminal() { std::fclose(file_); }
  std::FILE* file() const { return file_; }
  std::string Written() const {
    std::fflush(file_);
    // Writes leave the stream at its end, so its position is the length written so far.
    std::string s(static_cast<std::size_t>(std::ftell(file_)), '\0');
    std::rewind(file_);
    s.resize(std::fread(s.data(), 1, s.size(), file_));
    // Back to the end, so later drawings append and the next call measures the whole; C also
    // requires a reposition between reading and writing.
    std::fseek(file_, 0, SEEK_END);
    return s;
  }

 private:
  std::FILE* file_;
};

// With nothing done there is no rate, even after 3 s; with everything done, no time left is shown.
// Otherwise the rate is done over elapsed: 120 in 1.406 s is about 85 a second, and the 19880 left
// need 232.9 s, shown as 3 min 53 s. In the hours case, 9990 s drops its last 30 s.
TEST(ProgressLine, TextSaysDoneOfTotalRateAndTimeLeft) {
  struct Case {
    std::size_t done, total;
    ProgressLine::Clock::duration elapsed;
    const char* text;
  } cases[] = {
      {0, 0, seconds(0), "Generando Cheques"},
      {0, 20000, seconds(0), "Generando Cheques: 0 de 20000 facturas"},
      {0, 1, seconds(3), "Generando Cheques: 0 de 1 factura"},
      {120, 20000, milliseconds(1406),
       "Generando Cheques: 120 de 20000 facturas, 85 por segundo, quedan 3 min 53 s"},
      {3, 10, seconds(2), "Generando Cheques: 3 de 10 facturas, 1,5 por segundo, quedan 5 s"},
      {100, 100000, seconds(10),
       "Generando Cheques: 100 de 100000 facturas, 10 por segundo, quedan 2 h 46 min"},
      {10, 10, seconds(4), "Generando Cheques: 10 de 10 facturas, 2,5 por segundo"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ProgressLine::Text("Generando Cheques", c.done, c.total, c.elapsed), c.text);
  }
}

TEST(ProgressLine, AtMostTenDrawingsASecondEachInPlace) {
  Terminal t;
  ProgressLine::Clock::time_point now{};
  // The lambda reads now by reference, so advancing it moves the line's clock without sleeping.
  ProgressLine line(t.file(), true, [&] { return now; });
  line.Start("Generando Cheques", 0);
  // Three seconds of a fast run: an invoice every millisecond.
  for (std::size_t done = 0; done < 3000; ++done) {
    line.Update(done, 3000);
    now += milliseconds(1);
  }
  line.End();
  const std::string w = t.Written();
  // A drawing starts with a carriage return, and so does the final erasing, so this counts both.
  const auto drawings = std::count(w.begin(), w.end(), '\r');
  // The title, the first count, one every 100 ms, and the erasing.
  EXPECT_LE(drawings, 1 + 1 + 30 + 1) << w;
  EXPECT_GE(drawings, 1 + 1 + 29 + 1) << w;
  EXPECT_EQ(w.find('\n'), std::string::npos) << "one line, redrawn in place";
  // At 1500 ms, 1500 are done: 1000 a second, and the 1.5 s left rounds to 2.
  EXPECT_NE(
      w.find("\rGenerando Cheques: 1500 de 3000 facturas, 1000 por segundo, quedan 2 s\033[K"),
      std::string::npos)
      << w;
  // The end clears the line, and nothing comes after it.
  EXPECT_EQ(w.substr(w.size() - 4), "\r\033[K");
  line.Update(2999, 3000);
  now += seconds(1);
  line.Update(3000, 3000);
  EXPECT_EQ(t.Written(), w);
}

TEST(ProgressLine, EraseLeavesACleanLineUntilTheNextDueDrawing) {
  Terminal t;
  ProgressLine::Clock::time_point now{};
  ProgressLine line(t.file(), true, [&] { return now; });
  line.Start("Generando Cheques", 4);
  line.Erase();
  line.Erase();       // nothing drawn: nothing to erase
  line.Update(1, 4);  // not due yet
  now += ProgressLine::kInterval;
  line.Update(2, 4);
  // The second Erase adds no bytes. In the last drawing, 2 done at 20 a second means 100 ms
  // elapsed, and the 0.1 s left shows as 0 s.
  EXPECT_EQ(t.Written(),
            "\rGenerando Cheques: 0 de 4 facturas\033[K\r\033[K"
            "\rGenerando Cheques: 2 de 4 facturas, 20 por segundo, quedan 0 s\033[K");
}

TEST(ProgressLine, NothingWhenNotShown) {
  Terminal t;
  ProgressLine::Clock::time_point now{};
  ProgressLine line(t.file(), false, [&] { return now; });
  line.Start("Generando Cheques", 10);
  // A full second between updates makes each one due, so only the false given above keeps the
  // stream empty.
  for (std::size_t done = 0; done <= 10; ++done) {
    now += seconds(1);
    line.Update(done, 10);
  }
  line.Erase();
  line.End();
  EXPECT_EQ(t.Written(), "");
}

}  // namespace
}  // namespace kvd27
