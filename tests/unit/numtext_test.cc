// Number texts, rounding, day numbers and pictures.
#include "base/numtext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <string>
#include <vector>

namespace kvd27 {
namespace {

// A double is written with at most 15 significant digits, without an exponent or trailing zeros.
// In 123456789012345678 the sixteenth digit, 6, rounds the fifteenth up, and zeros fill the rest:
// 123456789012346000. The same cut hides binary noise, so 0.1 + 0.2 gives 0.3, and negative zero
// loses its sign.
TEST(RealText, PlainDecimalAtFifteenDigits) {
  struct Row {
    double v;
    const char* want;
  } rows[] = {
      {0, "0"},
      {19, "19"},
      {2.5, "2.5"},
      {0.5, "0.5"},
      {-5.5, "-5.5"},
      {1896, "1896"},
      {48.375, "48.375"},
      {1e-20, "0.00000000000000000001"},
      {1e15, "1000000000000000"},
      {123456789012345678.0, "123456789012346000"},
      {0.1 + 0.2, "0.3"},
      {11.499999999999998, "11.5"},
      {-0.0, "0"},
      {3000000000.0, "3000000000"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.want);
    EXPECT_EQ(RealText(r.v), r.want);
  }
}

// The value is first taken to 15 digits and only then to a whole number: 11.499999999999998
// becomes 11.5 and so 12, where rounding the double directly would give 11. Halves move away from
// zero on both sides, 2.5 to 3 and -2.5 to -3.
TEST(RoundHalfAwayFromZero15, DecimalRoundingBothSides) {
  struct Row {
    double v, want;
  } rows[] = {
      {11.499999999999998, 12},
      {48.375, 48},
      {1234.5, 1235},
      {1234.49, 1234},
      {49.4, 49},
      {0.3, 0},
      {2.5, 3},
      {3.5, 4},
      {-2.5, -3},
      {-1234.49, -1234},
      {0, 0},
      {1935 * 0.025, 48},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.v);
    EXPECT_EQ(RoundHalfAwayFromZero15(r.v), r.want);
  }
}

TEST(RoundHalfAwayFromZero15, AgreesWithTheFifteenDigitDecimalEverywhere) {
  // The rounding of the 15-digit decimal as printf writes it, whatever
  // shortcut the function takes.
  auto reference = [](double v) {
    char dec[64];
    // One digit before the point and 14 after it make the 15 digits; the loop below drops the sign
    // and the point.
    std::snprintf(dec, sizeof dec, "%.14e", v);  // -d.dddddddddddddde+XX
    const char* e = std::strchr(dec, 'e');
    const int exp = std::atoi(e + 1);
    std::string digits;
    for (const char* p = dec; p < e; ++p) {
      if (*p >= '0' && *p <= '9') digits += *p;
    }
    double whole = 0;
    // For 1234.5 the exponent is 3, so digits 0 to 3 give 1234, and digit 4, a 5, lifts it to
    // 1235. The exponent must stay below 15 or this would read past the digits; the values used
    // here stay near 1e9 at most.
    for (int i = 0; i <= exp; ++i) whole = whole * 10 + (digits[static_cast<std::size_t>(i)] - '0');
    const int first_fraction = exp + 1;
    // For 0.5 the exponent is -1, so the first digit is already the first fraction digit. For 0.05
    // the index is -1: the tenths are zero and nothing is added.
    if (first_fraction >= 0 && first_fraction < 15 &&
        digits[static_cast<std::size_t>(first_fraction)] >= '5') {
      whole += 1;
    }
    // Negating a zero keeps the sign, so -0.3 gives -0.0.
    return v < 0 ? -whole : whole;
  };
  std::vector<double> values = {0.5 - 1e-6, 0.5 + 1e-6, 2.4999999999999996,
                                1e9 - 0.5,  1e9 + 0.5,  999999.4999999,
                                48.375,     -0.3};
  std::uint64_t x = 88172645463325252ULL;  // xorshift: the same cases every run
  for (int i = 0; i < 20000; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    const double whole = static_cast<double>(x % 2000000000ULL) / 2;  // halves too
    // Moves the value by at most a millionth to either side. On a nine-digit number 15 digits
    // leave six decimals, so the smallest shifts vanish and the value lands back on the half,
    // while larger ones decide the rounding.
    const double near = static_cast<double>(static_cast<int>(x >> 40) % 2001 - 1000) * 1e-9;
    values.push_back((x & 1 ? -1 : 1) * (whole + near));
    values.push_back(static_cast<double>(x % 100000000ULL) / 1000.0 * 0.025);
  }
  for (double v : values) {
    SCOPED_TRACE(testing::Message() << std::setprecision(17) << v);
    const double got = RoundHalfAwayFromZero15(v), want = reference(v);
    EXPECT_EQ(got, want);
    // -0.0 and 0.0 compare equal, so the sign of a zero needs a check of its own.
    EXPECT_EQ(std::signbit(got), std::signbit(want));
  }
}

// Blanks around a number are ignored and a fraction is cut, not rounded. A text that is not a
// number as a whole gives 0, as does one too large for 64 bits, so a result of 0 does not tell a
// real zero from a bad text.
TEST(TextToNumber, WholeDecimalAndScaled) {
  EXPECT_EQ(TextToInt(""), 0);
  EXPECT_EQ(TextToInt(" 256 "), 256);
  EXPECT_EQ(TextToInt("1.9"), 1);
  EXPECT_EQ(TextToInt("-7"), -7);
  EXPECT_EQ(TextToInt("abc"), 0);
  EXPECT_EQ(TextToInt("12abc"), 0);
  EXPECT_EQ(TextToInt("99999999999999999999"), 0);
  EXPECT_EQ(TextToInt("9223372036854775807"), INT64_MAX);
  EXPECT_EQ(TextToInt("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(TextToReal("100.5"), 100.5);
  EXPECT_EQ(TextToReal("1,000"), 0);
  // The second argument is the number of implied decimals: 190000 with 4 is 190000 / 10000 = 19.
  EXPECT_EQ(TextToRealScaled("190000", 4), 19);
  EXPECT_EQ(TextToRealScaled("25000", 4), 2.5);
  EXPECT_EQ(TextToRealScaled("1", 4), 0.0001);
  EXPECT_EQ(TextToRealScaled("x", 4), 0);
}

TEST(ZeroFilledAndRightAligned, Widths) {
  EXPECT_EQ(ZeroFilled(9, 2), "09");
  EXPECT_EQ(ZeroFilled(2021, 4), "2021");
  EXPECT_EQ(ZeroFilled(0, 4), "0000");
  EXPECT_EQ(ZeroFilled(40000, 18), "000000000000040000");
  EXPECT_EQ(RightAligned(1234, 9), "     1234");
}

// Day 4 is the first of January 1801, so day 1 falls on 29 December 1800. Each row is checked in
// both directions; the leap day gets its number from YmdToDay itself and so proves only that the
// two functions agree.
TEST(DayNumbers, CalendarAnchors) {
  struct Row {
    Date d;
    int y, m, dd;
  } rows[] = {
      {4, 1801, 1, 1},
      {1, 1800, 12, 29},
      {80630, 2021, 9, 30},
      {80600, 2021, 8, 31},
      {YmdToDay(2024, 2, 29), 2024, 2, 29},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.d);
    Ymd t = DayToYmd(r.d);
    EXPECT_EQ(t.year, r.y);
    EXPECT_EQ(t.month, r.m);
    EXPECT_EQ(t.day, r.dd);
    EXPECT_EQ(YmdToDay(r.y, r.m, r.dd), r.d);
  }
}

// The form is strict: four, two and two digits with dashes, naming a day that exists. The last day
// of 1800 is refused although DayToYmd can produce dates that early.
TEST(DayNumbers, IsoDatesAreRealCalendarDates) {
  Date d = 0;
  EXPECT_TRUE(ParseIsoDate("2021-09-30", &d));
  EXPECT_EQ(d, 80630);
  EXPECT_TRUE(ParseIsoDate("2024-02-29", &d));
  for (const char* bad : {"2021-02-30", "2023-02-29", "2021-13-01", "2021-9-30", "20210930", "",
                          "2021-09-3x", "1800-12-31"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseIsoDate(bad, &d));
  }
}

// Day numbers of zero or below print as ten blanks, the width of a date, so the text keeps its
// length.
TEST(DatePictures, OrdersAndBlankDays) {
  EXPECT_EQ(DateMdy(80630), "09/30/2021");
  EXPECT_EQ(DateDmyDots(80630), "30.09.2021");
  EXPECT_EQ(DateDmySlashes(80630), "30/09/2021");
  EXPECT_EQ(DateMdy(0), std::string(10, ' '));
  EXPECT_EQ(DateDmyDots(-3), std::string(10, ' '));
}

// Rounding comes before grouping: 1234567.5 becomes 1234568 and then 1,234,568. Only the b form
// turns zero into an empty text.
TEST(NumberPictures, N15AndBlankWhenZero) {
  EXPECT_EQ(PictureN15(0), "0");
  EXPECT_EQ(PictureN15(1896), "1,896");
  EXPECT_EQ(PictureN15(1234567.5), "1,234,568");
  EXPECT_EQ(PictureN15(-400), "-400");
  EXPECT_EQ(PictureN15(999), "999");
  EXPECT_EQ(PictureN15(1000), "1,000");
  EXPECT_EQ(PictureN15b(0), "");
  EXPECT_EQ(PictureN15b(70), "70");
}

}  // namespace
}  // namespace kvd27
