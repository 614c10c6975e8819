// Field types of the application platform: fixed-width texts and the
// numeric types of the host's records.
//
// Naming rule used throughout the code: a label `PFX:FIELD` becomes the
// member `pfx.FIELD` (prefix in lower case, field name as written), an
// array element `PFX:FIELD[n]` becomes `pfx[n].FIELD`, and a trailing `#`
// is dropped (`Ix#` -> `Ix`). Routine names keep their labels (`FORMATO_`).
#ifndef KVD27_BASE_TYPES_H_
#define KVD27_BASE_TYPES_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

namespace kvd27 {

using Real = double;         // REAL
using Long = std::int32_t;   // LONG
using Short = std::int16_t;  // SHORT
using Byte = std::uint8_t;   // BYTE
using Date = std::int32_t;   // DATE: day number, day 4 = 1 January 1801

// Text with trailing blanks removed.
// The 8-byte read runs only when the text holds at least eight bytes, but
// GCC 12, inlining this into a caller that passes a field of fewer than
// eight (a CString<3> at the end of a record), warns on the dead read as if
// it ran past the record: a false positive of -Warray-bounds.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#endif
inline std::string_view TrimRight(std::string_view s) {
  // A fixed-width field mostly ends in blanks: eight are looked at a time.
  std::size_t n = s.size();
  while (n >= 8) {
    std::uint64_t word;
    std::memcpy(&word, s.data() + n - 8, 8);
    if (word != 0x2020202020202020ULL) break;
    n -= 8;
  }
  while (n > 0 && s[n - 1] == ' ') --n;
  return s.substr(0, n);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
inline std::string_view TrimLeft(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  return s;
}
// Texts compare with trailing blanks ignored.
inline bool SameText(std::string_view a, std::string_view b) {
  return TrimRight(a) == TrimRight(b);
}
std::string Upper(std::string_view s);  // ASCII upper case, other bytes kept

// Where a text cut to at most n bytes ends. Texts are UTF-8: a cut that
// would split a character backs off to the character's first byte, so a
// cut field never holds half a character (bytes that are not UTF-8 are cut
// where they fall).
inline std::size_t CutPoint(std::string_view s, std::size_t n) {
  if (s.size() <= n) return s.size();
  std::size_t k = n;
  for (int back = 0; k > 0 && back < 3 && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80;
       ++back) {
    --k;
  }
  return static_cast<unsigned char>(s[k]) >= 0xC0 ? k : n;
}

// STRING(N): exactly N characters, padded with blanks; storing cuts to N.
template <std::size_t N>
class String {
 public:
  static constexpr std::size_t kWidth = N;
  String() { c_.fill(' '); }
  explicit String(std::string_view s) { assign(s); }
  String& operator=(std::string_view s) {
    assign(s);
    return *this;
  }
  // Returns true when the text had to be cut.
  // CutPoint never returns more than N, but GCC 12, inlining this into a
  // constructor, loses that bound and warns of a write past c_: a false
  // positive of -Wstringop-overflow.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#endif
  bool assign(std::string_view s) {
    std::size_t n = CutPoint(s, N);
    for (std::size_t i = 0; i < n; ++i) c_[i] = s[i];
    for (std::size_t i = n; i < N; ++i) c_[i] = ' ';
    return s.size() > N;
  }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
  void clear() { c_.fill(' '); }
  std::string_view full() const { return std::string_view(c_.data(), N); }
  std::string_view trimmed() const { return TrimRight(full()); }
  bool blank() const { return trimmed().empty(); }
  char operator[](std::size_t i) const { return c_[i]; }
  friend bool operator==(const String& a, std::string_view b) { return SameText(a.full(), b); }

 private:
  std::array<char, N> c_;
};

// CSTRING(N): zero-terminated, at most N-1 characters; storing cuts to N-1.
template <std::size_t N>
class CString {
  static_assert(N >= 1);

 public:
  static constexpr std::size_t kCapacity = N - 1;
  CString() = default;
  explicit CString(std::string_view s) { assign(s); }
  CString& operator=(std::string_view s) {
    assign(s);
    return *this;
  }
  bool assign(std::string_view s) {
    // Content stops at an embedded NUL, as a zero-terminated text does.
    std::size_t z = s.find('\0');
    if (z != std::string_view::npos) s = s.substr(0, z);
    len_ = static_cast<Length>(CutPoint(s, kCapacity));
    for (std::size_t i = 0; i < len_; ++i) c_[i] = s[i];
    c_[len_] = '\0';
    return s.size() > kCapacity;
  }
  void clear() { assign({}); }
  std::string_view str() const { return std::string_view(c_.data(), len_); }
  std::string_view trimmed() const { return TrimRight(str()); }
  bool blank() const { return trimmed().empty(); }
  const char* c_str() const { return c_.data(); }
  friend bool operator==(const CString& a, std::string_view b) { return SameText(a.str(), b); }

 private:
  // The length in the fewest bytes that hold it: a run keeps a queue entry
  // of these per agreement, a hundred thousand of them at month end.
  using Length = std::conditional_t<(N <= 256), std::uint8_t,
                                    std::conditional_t<(N <= 65536), std::uint16_t, std::size_t>>;
  std::array<char, N> c_{};
  Length len_ = 0;
};

}  // namespace kvd27

#endif  // KVD27_BASE_TYPES_H_
