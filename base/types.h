// Field types of the application platform: fixed-width texts and the
// numeric types of the host's records.
//
// How host labels become names is written down once, in CONTRIBUTING.md.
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

// Texts are UTF-8 and every width counts characters. A character is a
// lead byte with the continuation bytes after it (at most four bytes in
// all); any other byte, as in a text that is not UTF-8, is a character of
// its own, so a text of n characters never holds more than 4n bytes.
inline constexpr std::size_t kMaxCharBytes = 4;

// Where the character that starts at byte i ends.
inline std::size_t CharEnd(std::string_view s, std::size_t i) {
  std::size_t e = i + 1;
  if (static_cast<unsigned char>(s[i]) < 0xC0) return e;
  while (e < s.size() && e - i < kMaxCharBytes &&
         (static_cast<unsigned char>(s[e]) & 0xC0) == 0x80) {
    ++e;
  }
  return e;
}

// The first n characters of a text: how many bytes and characters they are
// (fewer characters when the text is shorter).
struct CharCut {
  std::size_t bytes = 0;
  std::size_t chars = 0;
};
inline CharCut CutChars(std::string_view s, std::size_t n) {
  CharCut c;
  while (c.bytes < s.size() && c.chars < n) {
    c.bytes = static_cast<unsigned char>(s[c.bytes]) < 0xC0 ? c.bytes + 1 : CharEnd(s, c.bytes);
    ++c.chars;
  }
  return c;
}
// Where a text cut to at most n characters ends, in bytes.
inline std::size_t CutPoint(std::string_view s, std::size_t n) { return CutChars(s, n).bytes; }
inline std::size_t CharCount(std::string_view s) { return CutChars(s, s.size()).chars; }

// STRING(N): exactly N characters, padded with blanks; storing cuts to N.
template <std::size_t N>
class String {
 public:
  static constexpr std::size_t kWidth = N;  // in characters
  String() { clear(); }
  explicit String(std::string_view s) { assign(s); }
  String& operator=(std::string_view s) {
    assign(s);
    return *this;
  }
  // Returns true when the text had to be cut.
  bool assign(std::string_view s) {
    const CharCut cut = CutChars(s, N);
    // An empty view may have no data at all, which memcpy may not be given.
    if (cut.bytes > 0) std::memcpy(c_.data(), s.data(), cut.bytes);
    std::memset(c_.data() + cut.bytes, ' ', N - cut.chars);
    len_ = static_cast<Length>(cut.bytes + N - cut.chars);
    return cut.bytes < s.size();
  }
  void clear() {
    std::memset(c_.data(), ' ', N);
    len_ = N;
  }
  // The N characters, blanks included.
  std::string_view full() const { return std::string_view(c_.data(), len_); }
  std::string_view trimmed() const { return TrimRight(full()); }
  bool blank() const { return trimmed().empty(); }
  friend bool operator==(const String& a, std::string_view b) { return SameText(a.full(), b); }

 private:
  using Length = std::conditional_t<(N * kMaxCharBytes < 65536), std::uint16_t, std::size_t>;
  std::array<char, N * kMaxCharBytes> c_;
  Length len_;
};

// CSTRING(N): zero-terminated, at most N-1 characters; storing cuts to N-1.
template <std::size_t N>
class CString {
  static_assert(N >= 1);

 public:
  static constexpr std::size_t kCapacity = N - 1;  // in characters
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
    const CharCut cut = CutChars(s, kCapacity);
    len_ = static_cast<Length>(cut.bytes);
    if (cut.bytes > 0) std::memcpy(c_.data(), s.data(), cut.bytes);
    c_[len_] = '\0';
    return cut.bytes < s.size();
  }
  void clear() { assign({}); }
  std::string_view str() const { return std::string_view(c_.data(), len_); }
  std::string_view trimmed() const { return TrimRight(str()); }
  bool blank() const { return trimmed().empty(); }
  const char* c_str() const { return c_.data(); }
  friend bool operator==(const CString& a, std::string_view b) { return SameText(a.str(), b); }

 private:
  static constexpr std::size_t kBytes = kCapacity * kMaxCharBytes + 1;
  // The length in the fewest bytes that hold it.
  using Length =
      std::conditional_t<(kBytes <= 256), std::uint8_t,
                         std::conditional_t<(kBytes <= 65536), std::uint16_t, std::size_t>>;
  std::array<char, kBytes> c_{};
  Length len_ = 0;
};

}  // namespace kvd27

#endif  // KVD27_BASE_TYPES_H_
