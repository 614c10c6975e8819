// Number texts, decimal rounding and day numbers: every conversion between
// numbers and text that the run's records, trace lines and pictures use
// lives here, so each rule has one home.
#ifndef KVD27_BASE_NUMTEXT_H_
#define KVD27_BASE_NUMTEXT_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "base/types.h"

namespace kvd27 {

// A REAL as plain text: at most 15 significant digits, no exponent, no
// grouping, no trailing zeros or point, "0.5" for fractions, "-" for
// negatives, "0" for a value that is zero at 15 digits.
std::string RealText(Real v);

// The REAL written as a decimal of 15 significant digits, then rounded to a
// whole number half away from zero (11.499999999999998 -> 12, 48.375 -> 48).
Real RoundHalfAwayFromZero15(Real v);

// Decimal text of a whole number (sign only when negative).
std::string IntText(std::int64_t v);

// |v| written with `width` digits, zero-filled, no sign; the leftmost digits
// are cut when the number has more digits than the width.
std::string ZeroFilled(std::int64_t v, int width);

// v right-aligned in `width` positions with leading blanks, no grouping.
std::string RightAligned(std::int64_t v, int width);

// Text read as a decimal number: blanks around it allowed, an optional sign,
// digits with at most one point. Anything else reads as 0.
Real TextToReal(std::string_view s);
// Text read as a whole number: a decimal number as above, its fraction
// dropped; values beyond 64 bits read as 0.
std::int64_t TextToInt(std::string_view s);
// Text read as a decimal number and divided by 10 to the power `places`
// exactly in decimal, then rounded once to the nearest REAL (a stored
// 25000 over 10000 is exactly 2.5). Not a number: 0.
Real TextToRealScaled(std::string_view s, int places);

// REAL truncated toward zero to a 64-bit whole number (saturating; NaN 0).
std::int64_t TruncToInt64(Real v);

// Day numbers: day 4 is 1 January 1801 (day n = 28 December 1800 + n).
struct Ymd {
  int year, month, day;
};
Ymd DayToYmd(Date d);
Date YmdToDay(int year, int month, int day);
// Parses YYYY-MM-DD (a real calendar date); false when it is not one.
bool ParseIsoDate(std::string_view s, Date* out);

// Date pictures. A day number of 0 or below has no date and gives blanks of
// the same width.
std::string DateMdy(Date d);         // "09/30/2021" (10 characters)
std::string DateDmyDots(Date d);     // "30.09.2021"
std::string DateDmySlashes(Date d);  // "30/09/2021"

// Report pictures.
std::string PictureN15(Real v);   // "1,896": rounded, thousands with commas
std::string PictureN15b(Real v);  // as N15, blank when the value is zero

}  // namespace kvd27

#endif  // KVD27_BASE_NUMTEXT_H_
