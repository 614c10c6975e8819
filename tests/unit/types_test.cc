// Fixed-width texts: cutting, padding, comparing.
#include "base/types.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace kvd27 {
namespace {

TEST(FixedWidthText, StringCutsPadsAndComparesWithoutTrailingBlanks) {
  String<4> s;
  EXPECT_EQ(s.full(), "    ");
  EXPECT_TRUE(s.blank());
  EXPECT_TRUE(s.assign("ABCDE"));  // cut
  EXPECT_EQ(s.full(), "ABCD");
  s = "AB";
  EXPECT_EQ(s.full(), "AB  ");
  EXPECT_TRUE(s == "AB");
  EXPECT_TRUE(s == "AB    ");
  EXPECT_FALSE(s == " AB");
}

TEST(FixedWidthText, CStringKeepsWidthMinusOne) {
  CString<13> c("ABCDEFGHIJKLMNOP");
  EXPECT_EQ(c.str(), "ABCDEFGHIJKL");
  CString<5> z(std::string_view("AB\0CD", 5));
  EXPECT_EQ(z.str(), "AB");
  c = "x  ";
  EXPECT_EQ(c.str(), "x  ");
  EXPECT_EQ(c.trimmed(), "x");
}

// clear() and an empty view without data (std::string_view{}) empty a
// field as any empty text does.
TEST(FixedWidthText, EmptyViewsEmptyTheField) {
  CString<13> c("ABC");
  c.clear();
  EXPECT_EQ(c.str(), "");
  c = "ABC";
  c = std::string_view{};
  EXPECT_EQ(c.str(), "");
  String<4> s("ABCD");
  s.clear();
  EXPECT_EQ(s.full(), "    ");
  s = "ABCD";
  s = std::string_view{};
  EXPECT_EQ(s.full(), "    ");
}

TEST(FixedWidthText, WidthsCountCharactersNotBytes) {
  // "ÑÁÉÍÓÚ" is six characters in twelve bytes.
  struct Case {
    std::string_view text;
    std::string_view string5;   // String<5>::full()
    std::string_view cstring6;  // CString<6>::str(): five characters
    bool cut;
  };
  const Case cases[] = {
      {"MILLÓN", "MILLÓ", "MILLÓ", true},
      {"ÑÁÉÍÓÚ", "ÑÁÉÍÓ", "ÑÁÉÍÓ", true},
      {"AÑO", "AÑO  ", "AÑO", false},
      {"€Ω", "€Ω   ", "€Ω", false},  // three and two bytes a character
      {"😀x", "😀x   ", "😀x", false},  // four bytes
      {"", "     ", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    String<5> s;
    EXPECT_EQ(s.assign(c.text), c.cut);
    EXPECT_EQ(s.full(), c.string5);
    EXPECT_EQ(CharCount(s.full()), 5u);
    CString<6> z;
    EXPECT_EQ(z.assign(c.text), c.cut);
    EXPECT_EQ(z.str(), c.cstring6);
  }
  // Padding after a cut keeps the width in characters.
  String<60> name("JOSÉ ÑUÑEZ MUÑOZ");
  EXPECT_EQ(CharCount(name.full()), 60u);
  EXPECT_EQ(name.trimmed(), "JOSÉ ÑUÑEZ MUÑOZ");
}

TEST(FixedWidthText, BytesThatAreNotUtf8AreCharactersOfTheirOwn) {
  // A stray continuation byte, a lead byte without its continuation, and a
  // run of continuation bytes longer than any character: each is counted,
  // so a field never holds more than four bytes a character.
  CString<4> bad("\xff\xfe\xfd\xfc");
  EXPECT_EQ(bad.str(), "\xff\xfe\xfd");
  String<2> lead(
      "\xc3"
      "A");
  EXPECT_EQ(lead.full(),
            "\xc3"
            "A");
  const std::string runs = "\xf0" + std::string(9, '\x80');
  String<3> s(runs);
  EXPECT_EQ(s.full(), "\xf0\x80\x80\x80\x80\x80");  // F0 80 80 80 | 80 | 80
  EXPECT_EQ(CharCount(runs), 7u);
}

}  // namespace
}  // namespace kvd27

namespace kvd27 {
namespace {

TEST(TrimRightTest, DropsEveryTrailingBlankAndNothingElse) {
  // Lengths around the eight-byte steps, with blanks inside and a tab at
  // the end that is no blank.
  for (std::size_t body = 0; body <= 20; ++body) {
    for (std::size_t blanks = 0; blanks <= 20; ++blanks) {
      std::string text;
      for (std::size_t i = 0; i < body; ++i) text += (i % 3 == 1) ? ' ' : 'x';
      if (body > 0) text.back() = '\t';
      std::string padded = text + std::string(blanks, ' ');
      EXPECT_EQ(TrimRight(padded), text) << body << " " << blanks;
    }
  }
}

}  // namespace
}  // namespace kvd27
