/*
 * Converts texts between UTF-8 and Windows-1252. On the way out, the stretches AsciiPrefix
 * measures are copied as they are; any other character is cut off by CharEnd, decoded by CodePoint
 * and mapped by ByteOf, which turns the -1 of a bad sequence into "?". On the way in, each byte
 * becomes one code point, which AppendUtf8 encodes.
 */
#include "base/windows1252.h"

#include <cstdint>
#include <cstring>

#include "base/types.h"

namespace kvd27 {

namespace {

// The characters of bytes 0x80..0x9F; 0 where the code page has none.
constexpr char32_t kHigh[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

// The code point of one character, or -1 when its bytes are not a valid,
// shortest UTF-8 sequence.
long CodePoint(std::string_view c) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(c[i]); };
  const std::size_t n = c.size();
  if (b(0) < 0x80) return n == 1 ? b(0) : -1;
  std::size_t want;
  long cp;
  // 0xC0 and 0xC1 are left out because they could only start an overlong form of an ASCII
  // character.
  if (b(0) >= 0xC2 && b(0) <= 0xDF) {
    want = 2, cp = b(0) & 0x1F;
  } else if (b(0) >= 0xE0 && b(0) <= 0xEF) {
    want = 3, cp = b(0) & 0x0F;
  } else if (b(0) >= 0xF0 && b(0) <= 0xF4) {
    want = 4, cp = b(0) & 0x07;
  } else {
    return -1;
  }
  // CharEnd takes up to four bytes whatever the lead byte announces, so both too few and too many
  // continuation bytes end here, as one bad character.
  if (n != want) return -1;
  // The top bits of these bytes need no test: CharEnd takes in only continuation bytes after the
  // lead.
  for (std::size_t i = 1; i < n; ++i) cp = (cp << 6) | (b(i) & 0x3F);
  // The bytes E0 80 80 decode to 0, below the 0x800 a three-byte form must reach, and are refused.
  const long min = want == 2 ? 0x80 : want == 3 ? 0x800 : 0x10000;
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
  return cp;
}

char ByteOf(long cp) {
  if (cp < 0) return '?';
  // Outside 0x80..0x9F the code page's bytes equal the code points.
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<char>(cp);
  for (int i = 0; i < 32; ++i) {
    if (kHigh[i] != 0 && static_cast<long>(kHigh[i]) == cp) return static_cast<char>(0x80 + i);
  }
  return '?';
}

// Writes at most three bytes, which is enough here: no caller passes a value above 0xFFFD.
void AppendUtf8(char32_t cp, std::string* out) {
  if (cp < 0x80) {
    *out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out += static_cast<char>(0xC0 | (cp >> 6));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out += static_cast<char>(0xE0 | (cp >> 12));
    *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

std::string ToWindows1252(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    const std::size_t ascii = AsciiPrefix(utf8.substr(i));
    if (ascii > 0) {
      out.append(utf8.data() + i, ascii);
      i += ascii;
      continue;
    }
    const std::size_t end = CharEnd(utf8, i);
    out += ByteOf(CodePoint(utf8.substr(i, end - i)));
    i = end;
  }
  return out;
}

std::string FromWindows1252(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char ch : bytes) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out += ch;
    } else if (c < 0xA0) {
      AppendUtf8(kHigh[c - 0x80] != 0 ? kHigh[c - 0x80] : 0xFFFD, &out);
    } else {
      AppendUtf8(c, &out);
    }
  }
  return out;
}

}  // namespace kvd27
