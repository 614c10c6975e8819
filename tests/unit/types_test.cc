// Fixed-width texts: cutting, padding, comparing.
#include "base/types.h"

#include <gtest/gtest.h>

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

TEST(FixedWidthText, CutNeverSplitsAUtf8Character) {
  // "MILLÓN" is 7 bytes: a cut at 5 bytes would split the Ó.
  String<5> s("MILLÓN");
  EXPECT_EQ(s.full(), "MILL ");
  String<6> t("MILLÓN");
  EXPECT_EQ(t.full(), "MILLÓ");  // 6 bytes, whole
  CString<4> bad("\xff\xfe\xfd\xfc");
  EXPECT_EQ(bad.str().size(), 3u);  // not UTF-8: cut where it falls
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
