/*
 * Converts REALs, whole numbers and dates to text and back. A REAL that is not a small whole
 * number is turned into 15 decimal digits by ToDecimal15 and cut at the point by SplitDecimal, for
 * printing and for the close cases of rounding. Text is checked by ParseDecimal first, and the
 * readers build their number from its digits. Dates pass through days since 1970, shifted by
 * kDayZero.
 */
#include "base/numtext.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace kvd27 {
namespace {

// A finite REAL as 15 significant decimal digits and the decimal exponent
// of the first digit: v = 0.d1d2...d15 * 10^(exp+1).
struct Decimal15 {
  bool negative = false;
  // Also left true for NaN and infinities, which therefore print as "0" and round to 0.
  bool zero = true;
  std::string digits;  // 15 digits, trailing zeros removed
  int exp = 0;
};

Decimal15 ToDecimal15(Real v) {
  Decimal15 d;
  if (!std::isfinite(v)) return d;
  // The same correctly rounded digits as printf's "%.14e", without the
  // locale and format machinery (a fifth of a run's number formatting).
  char buf[64];
  // One byte of the buffer is held back for the NUL written below: to_chars adds none, and the
  // scan and atoi need it.
  const std::to_chars_result r =
      std::to_chars(buf, buf + sizeof buf - 1, v, std::chars_format::scientific, 14);
  *r.ptr = '\0';
  const char* p = buf;
  if (*p == '-') {
    d.negative = true;
    ++p;
  }
  std::string digits;
  for (; *p && *p != 'e'; ++p) {
    if (*p >= '0' && *p <= '9') digits.push_back(*p);
  }
  d.exp = (*p == 'e') ? std::atoi(p + 1) : 0;
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  // Nothing but zeros: the sign is dropped so that no "-0" can come out.
  if (digits.empty()) {
    d.negative = false;
    return d;
  }
  d.zero = false;
  d.digits = digits;
  return d;
}

// Splits the decimal into its whole part and its fraction digits.
void SplitDecimal(const Decimal15& d, std::string* whole, std::string* frac) {
  whole->clear();
  frac->clear();
  if (d.zero) {
    *whole = "0";
    return;
  }
  // 1234.5 has digits "12345" and exp 3, so four digits go to the whole part and "5" to the
  // fraction. 0.05 has digits "5" and exp -2, so one zero is put in front and the fraction is
  // "05".
  if (d.exp >= 0) {
    std::size_t n = static_cast<std::size_t>(d.exp) + 1;
    if (d.digits.size() <= n) {
      *whole = d.digits + std::string(n - d.digits.size(), '0');
    } else {
      *whole = d.digits.substr(0, n);
      *frac = d.digits.substr(n);
    }
  } else {
    *whole = "0";
    *frac = std::string(static_cast<std::size_t>(-d.exp - 1), '0') + d.digits;
  }
}

// Validated decimal text: sign, whole digits and fraction digits.
struct Parsed {
  // Must be tested before the other fields: a text refused halfway leaves the digits read so far
  // in them.
  bool ok = false;
  bool negative = false;
  std::string whole, frac;
};

Parsed ParseDecimal(std::string_view s) {
  Parsed r;
  // Only blanks are trimmed; a tab or line end makes the text not a number.
  s = TrimRight(TrimLeft(s));
  if (s.empty()) return r;
  std::size_t i = 0;
  if (s[0] == '+' || s[0] == '-') {
    r.negative = s[0] == '-';
    ++i;
  }
  bool point = false;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c == '.') {
      if (point) return r;
      point = true;
    } else if (c >= '0' && c <= '9') {
      (point ? r.frac : r.whole).push_back(c);
    } else {
      return r;
    }
  }
  // "5." and ".5" are numbers, but a lone sign or point is not.
  if (r.whole.empty() && r.frac.empty()) return r;
  r.ok = true;
  return r;
}

// Takes digits without a sign, which would be counted as a digit. A comma follows each digit that
// has a multiple of three digits still to come: "1234567" gives "1,234,567".
std::string Group3(std::string digits) {
  std::string out;
  int n = static_cast<int>(digits.size());
  for (int i = 0; i < n; ++i) {
    out.push_back(digits[i]);
    int left = n - 1 - i;
    if (left > 0 && left % 3 == 0) out.push_back(',');
  }
  return out;
}

}  // namespace

namespace {
// Whole numbers below 10^15 are their own 15-digit decimal: the common case
// of amounts, counts and factors needs no decimal conversion.
bool SmallWhole(Real v) {
  // The range tests come first because casting NaN or a value beyond 64 bits to an integer is
  // undefined.
  return v > -1e15 && v < 1e15 && v == static_cast<Real>(static_cast<std::int64_t>(v));
}
}  // namespace

std::string RealText(Real v) {
  if (SmallWhole(v)) return std::to_string(static_cast<std::int64_t>(v));
  Decimal15 d = ToDecimal15(v);
  if (d.zero) return "0";
  std::string whole, frac;
  SplitDecimal(d, &whole, &frac);
  std::string out = d.negative ? "-" : "";
  out += whole;
  if (!frac.empty()) out += "." + frac;
  return out;
}

Real RoundHalfAwayFromZero15(Real v) {
  // Negative zero compares equal to 0 and is returned as plain 0.
  if (SmallWhole(v)) return v == 0 ? 0 : v;
  // Below 10^9 the 15 digits differ from v by at most 5e-7, so only a
  // fraction that close to one half can round otherwise than v itself does.
  const Real a = v < 0 ? -v : v;
  if (a < 1e9) {
    const Real whole = std::floor(a), frac = a - whole;
    // 2.7 is settled here as 3. 11.499999999999998 lies within the margin and goes on to the
    // decimal path, where its 15 digits read 11.5 and give 12.
    if (frac < 0.5 - 1e-6 || frac > 0.5 + 1e-6) {
      const Real r = frac > 0.5 ? whole + 1 : whole;
      return v < 0 ? -r : r;
    }
  }
  Decimal15 d = ToDecimal15(v);
  if (d.zero) return 0;
  std::string whole, frac;
  SplitDecimal(d, &whole, &frac);
  Real r = std::strtod(whole.c_str(), nullptr);
  // The fraction is exact decimal text here, so its first digit alone decides the rounding.
  if (!frac.empty() && frac[0] >= '5') r += 1;
  return d.negative ? -r : r;
}

std::string IntText(std::int64_t v) { return std::to_string(v); }

std::string ZeroFilled(std::int64_t v, int width) {
  // Negating as unsigned also works for the smallest 64-bit value, whose magnitude does not fit in
  // int64_t.
  std::uint64_t u = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
  std::string s = std::to_string(u);
  if (static_cast<int>(s.size()) < width) {
    s.insert(0, static_cast<std::size_t>(width) - s.size(), '0');
  } else if (static_cast<int>(s.size()) > width) {
    s = s.substr(s.size() - static_cast<std::size_t>(width));
  }
  return s;
}

std::string RightAligned(std::int64_t v, int width) {
  std::string s = std::to_string(v);
  if (static_cast<int>(s.size()) < width) {
    s.insert(0, static_cast<std::size_t>(width) - s.size(), ' ');
  }
  return s;
}

Real TextToReal(std::string_view s) { return TextToRealScaled(s, 0); }

std::int64_t TextToInt(std::string_view s) {
  Parsed p = ParseDecimal(s);
  if (!p.ok) return 0;
  // Leading zeros are dropped before the length test, so a long zero-filled field still reads as
  // its value.
  std::size_t first = p.whole.find_first_not_of('0');
  std::string_view w =
      first == std::string::npos ? std::string_view{} : std::string_view(p.whole).substr(first);
  // The largest 64-bit value has 19 digits. Any 19 digits fit in the 128-bit accumulator, so the
  // exact limit can be tested after the loop.
  if (w.size() > 19) return 0;
  unsigned __int128 acc = 0;
  for (char c : w) acc = acc * 10 + static_cast<unsigned>(c - '0');
  // The negative range reaches one further than the positive one.
  const unsigned __int128 limit =
      static_cast<unsigned __int128>(std::numeric_limits<std::int64_t>::max()) +
      (p.negative ? 1 : 0);
  if (acc > limit) return 0;
  // Negated as unsigned, since 2^63 itself has no positive int64_t.
  if (p.negative) return static_cast<std::int64_t>(0 - static_cast<std::uint64_t>(acc));
  return static_cast<std::int64_t>(acc);
}

Real TextToRealScaled(std::string_view s, int places) {
  Parsed p = ParseDecimal(s);
  if (!p.ok) return 0;
  // Moving the point in the text keeps the division exact; strtod then
  // rounds the decimal quotient once.
  std::string whole = p.whole.empty() ? "0" : p.whole;
  std::string frac = p.frac;
  if (places > 0) {
    std::size_t k = static_cast<std::size_t>(places);
    // Zeros are added until at least one digit stays in front of the point: "5" with 3 places
    // becomes "0005", then whole "0" and fraction "005".
    if (whole.size() <= k) whole.insert(0, k - whole.size() + 1, '0');
    frac = whole.substr(whole.size() - k) + frac;
    whole = whole.substr(0, whole.size() - k);
  }
  std::string text = (p.negative ? "-" : "") + whole + (frac.empty() ? "" : "." + frac);
  Real r = std::strtod(text.c_str(), nullptr);
  // A number too large for a REAL comes back from strtod as infinity and reads as 0.
  return std::isfinite(r) ? r : 0;
}

std::int64_t TruncToInt64(Real v) {
  if (std::isnan(v)) return 0;
  // This literal rounds to 2^63 as a double, so >= stops every value the cast below could not
  // hold.
  if (v >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's method).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day at the end of the year; January and
  // February belong to the year before.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted first to round down and keep yoe
  // within 0..399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // The day of the March-based year from 0: 1 March gives 0 and 1 April gives 155 / 5 = 31.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 400 years have 146097 days, and 719468 days lie between 1 March of year 0 and 1 January 1970.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

Ymd CivilFromDays(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out of the day count before dividing, so that the last day of a leap year
  // stays in its own year.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  // mp counts months from March, so 10 and 11 are January and February, and the year goes up by
  // one for them below.
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return Ymd{static_cast<int>(y + (m <= 2)), static_cast<int>(m), static_cast<int>(d)};
}

const std::int64_t kDayZero = DaysFromCivil(1800, 12, 28);

std::string Two(int v) { return ZeroFilled(v, 2); }
std::string Four(int v) { return ZeroFilled(v, 4); }

}  // namespace

Ymd DayToYmd(Date d) { return CivilFromDays(kDayZero + d); }

Date YmdToDay(int year, int month, int day) {
  return static_cast<Date>(
      DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) - kDayZero);
}

bool ParseIsoDate(std::string_view s, Date* out) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  int v[3] = {0, 0, 0};
  const int start[3] = {0, 5, 8}, len[3] = {4, 2, 2};
  for (int k = 0; k < 3; ++k) {
    for (int i = 0; i < len[k]; ++i) {
      char c = s[static_cast<std::size_t>(start[k] + i)];
      if (c < '0' || c > '9') return false;
      v[k] = v[k] * 10 + (c - '0');
    }
  }
  // The lowest year keeps accepted dates at day 4 or later, clear of the day numbers that mean no
  // date.
  if (v[0] < 1801 || v[1] < 1 || v[1] > 12 || v[2] < 1) return false;
  Date d = YmdToDay(v[0], v[1], v[2]);
  // Converting back catches days the month lacks: 2021-02-30 comes back as 2021-03-02 and is
  // refused.
  Ymd back = DayToYmd(d);
  if (back.year != v[0] || back.month != v[1] || back.day != v[2]) return false;
  *out = d;
  return true;
}

std::string DateMdy(Date d) {
  if (d <= 0) return std::string(10, ' ');
  Ymd t = DayToYmd(d);
  return Two(t.month) + "/" + Two(t.day) + "/" + Four(t.year);
}

std::string DateDmyDots(Date d) {
  if (d <= 0) return std::string(10, ' ');
  Ymd t = DayToYmd(d);
  return Two(t.day) + "." + Two(t.month) + "." + Four(t.year);
}

std::string DateDmySlashes(Date d) {
  if (d <= 0) return std::string(10, ' ');
  Ymd t = DayToYmd(d);
  return Two(t.day) + "/" + Two(t.month) + "/" + Four(t.year);
}

std::string PictureN15(Real v) {
  // The sign is taken from the rounded value, so -0.3 prints "0" and not "-0".
  Real r = RoundHalfAwayFromZero15(v);
  std::string digits = RealText(r < 0 ? -r : r);
  return (r < 0 ? "-" : "") + Group3(digits);
}

std::string PictureN15b(Real v) {
  // Tested before rounding, so 0.3 still prints "0" and is not blank.
  if (v == 0) return "";
  return PictureN15(v);
}

}  // namespace kvd27
