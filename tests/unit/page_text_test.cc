// A page kept as text comes back exactly as it was drawn.
#include "platform/page_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kvd27 {
namespace {

// The values in braces fill the definition by position, so their order must follow its members.
PlacedControl Control(int x, int y, int w, int h, std::string picture, Align align, char code,
                      FontSpec font, std::string text) {
  PlacedControl c;
  c.def = {x, y, w, h, std::move(picture), align, code};
  c.font = std::move(font);
  c.text = std::move(text);
  return c;
}

// Compares member by member. A member left out here could be lost in encoding without the round
// trip below noticing.
bool Same(const PageModel& a, const PageModel& b) {
  // The counts must be known equal before the loop, which uses one index for both lists.
  if (a.width != b.width || a.height != b.height || a.landscape != b.landscape ||
      a.controls.size() != b.controls.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.controls.size(); ++i) {
    const PlacedControl &p = a.controls[i], &q = b.controls[i];
    if (p.def.x != q.def.x || p.def.y != q.def.y || p.def.width != q.def.width ||
        p.def.height != q.def.height || p.def.picture != q.def.picture ||
        p.def.align != q.def.align || p.def.font_code != q.def.font_code || p.text != q.text ||
        p.font.face != q.font.face || p.font.size != q.font.size || p.font.bold != q.font.bold ||
        p.font.color != q.font.color || p.font.style != q.font.style) {
      return false;
    }
  }
  return true;
}

// The texts are chosen against the encoding, which keeps one text a line and writes a reference to
// an earlier one as a backslash, an equals sign and a number. Hence the repeated name and empty
// text, the line breaks inside a text, and a text that itself looks like a reference.
TEST(PageTextTest, EveryPageComesBackAsItWas) {
  const FontSpec mono{"Sans Serif 12cpi", 10, false, 0, 0};
  const FontSpec serif{"Garamond", 10, true, 0x00112233, 700};
  const std::vector<std::string> texts = {
      "",          "CLÍNICA SAN RAFAEL S.A.S.", "a\\b", "\\=0", "line\nend\r",
      " blanks  ", "CLÍNICA SAN RAFAEL S.A.S.", "\\",   "=1",   "",
  };
  for (bool landscape : {false, true}) {
    PageModel page;
    page.width = 15000;
    page.height = 7000;
    page.landscape = landscape;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      // The properties change at different steps: picture and alignment every second control,
      // height every third, font every fourth, letter every fifth. Neighbours thus differ in
      // varying combinations, and a value carried over from the control before would show.
      page.controls.push_back(Control(static_cast<int>(100 * i), 7000 - static_cast<int>(i), 0,
                                      i % 3 == 0 ? 0 : 250, i % 2 ? "s60" : "",
                                      i % 2 ? Align::kRight : Align::kLeft, "RAGBS"[i % 5],
                                      i % 4 ? mono : serif, texts[i]));
    }
    const PageText text = EncodePage(page);
    // Every page of a run shares the layout: the texts alone differ.
    EXPECT_EQ(text.layout.find("CLÍNICA"), std::string::npos);
    PageModel back;
    // Layout and texts are handed over separately, and decoding needs both halves to rebuild the
    // page.
    ASSERT_TRUE(DecodePage(text.layout, text.texts, &back).ok());
    EXPECT_TRUE(Same(page, back)) << text.layout << text.texts;
  }
}

// Each case spoils one thing in a good page of two controls, which needs exactly two lines of
// text. The case with the unknown font adds a third text along with its control, so that the
// counts still match and the font alone is the reason for refusal.
TEST(PageTextTest, APageThatCannotBeReadIsRefused) {
  PageModel page;
  page.controls.push_back(Control(1, 2, 3, 4, "N15", Align::kRight, 'R', {"Arial"}, "x"));
  page.controls.push_back(Control(5, 6, 0, 0, "", Align::kLeft, 'A', {"Arial"}, "y"));
  const PageText good = EncodePage(page);
  struct Case {
    std::string layout, texts;
  } cases[] = {
      {good.layout, "x\n"},        // a text too few
      {good.layout, "x\ny\nz\n"},  // a text too many
      {good.layout, "x\n\\=5\n"},  // a reference ahead
      {good.layout, "x\n\\q\n"},   // an unknown escape
      {"page 1 2\n" + good.layout.substr(good.layout.find('\n') + 1), good.texts},
      {good.layout + "control 1 2 3 4 L R 9 \n", good.texts + "z\n"},  // an unknown font
      {good.layout + "nonsense\n", good.texts},
  };
  for (const Case& c : cases) {
    PageModel back;
    // The kind is checked, not just the failure, so another sort of error would not pass for a
    // refusal.
    EXPECT_EQ(DecodePage(c.layout, c.texts, &back).kind(), Status::Kind::kInvalid)
        << c.layout << "|" << c.texts;
  }
}

}  // namespace
}  // namespace kvd27
