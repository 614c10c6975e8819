// The settings' number conversion: a setting's text read as a whole number
// (KVD27:Debug), a REAL (KVD27:TopeIva) or a REAL scaled by 10^4 (a
// concept's LCV:factor). Properties: never a crash or undefined behaviour;
// a text that is not blanks, an optional sign and digits with at most one
// point (at least one digit) reads as 0; otherwise the value is the
// correctly rounded decimal (scaled: the decimal divided by 10^4, rounded
// once), 0 when it is beyond a REAL, and the whole number is the whole part,
// 0 when it is beyond 64 bits.
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/harness.h"
#include "base/numtext.h"

namespace {

struct Number {
  bool ok = false;
  std::string text;   // sign, digits and point, as written
  std::string whole;  // sign and whole digits
};

Number Read(std::string_view s) {
  Number n;
  std::size_t b = s.find_first_not_of(' ');
  if (b == std::string_view::npos) return n;
  s = s.substr(b, s.find_last_not_of(' ') + 1 - b);
  std::size_t i = 0;
  std::string sign;
  if (s[0] == '-' || s[0] == '+') {
    sign = s[0] == '-' ? "-" : "";
    i = 1;
  }
  int points = 0, digits = 0;
  std::string whole;
  for (std::size_t k = i; k < s.size(); ++k) {
    if (s[k] == '.') {
      ++points;
    } else if (s[k] >= '0' && s[k] <= '9') {
      ++digits;
      if (points == 0) whole += s[k];
    } else {
      return n;
    }
  }
  if (points > 1 || digits == 0) return n;
  n.ok = true;
  n.text = sign + std::string(s.substr(i));
  n.whole = sign + (whole.empty() ? "0" : whole);
  return n;
}

double Decimal(const std::string& text) {
  double v = std::strtod(text.c_str(), nullptr);
  return std::isfinite(v) ? v : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using kvd27::fuzz::Check;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const Number n = Read(text);
  const double real = kvd27::TextToReal(text);
  const double scaled = kvd27::TextToRealScaled(text, 4);
  const std::int64_t whole = kvd27::TextToInt(text);
  if (!n.ok) {
    Check(real == 0 && scaled == 0 && whole == 0, "a text that is no number reads as a number");
    return 0;
  }
  Check(real == Decimal(n.text), "REAL of '" + std::string(text) + "'");
  Check(scaled == Decimal(n.text + "e-4"), "scaled REAL of '" + std::string(text) + "'");
  errno = 0;
  long long want_whole = std::strtoll(n.whole.c_str(), nullptr, 10);
  if (errno == ERANGE) want_whole = 0;
  Check(whole == want_whole, "whole number of '" + std::string(text) + "'");
  return 0;
}
