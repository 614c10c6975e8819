// Placement of the invoice page's controls: boxes sized by their pictures,
// right alignment on the text's real width, the font override everywhere.
#include "platform/render/placement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

#include "tests/render/invoice_page.h"

namespace kvd27::render_test {
namespace {

using render::PagePlan;
using render::PlacePage;
using render::TextRun;

TEST(Placement, PictureWidthInCharacters) {
  const std::pair<const char*, int> rows[] = {
      {"s60", 60}, {"s15", 15}, {"S18", 18}, {"N15", 15}, {"N15b", 15}, {"d6.", 10},
      {"", -1},    {"N 7", 7},  {"s+8", 8},  {"s-5", -1}, {"s0", -1},   {"s", -1},
  };
  for (const auto& [picture, chars] : rows) {
    EXPECT_EQ(render::PictureChars(picture), chars) << picture;
  }
}

// The run of a control, by its 1-based number.
const TextRun& RunOf(const PageModel& page, const PagePlan& plan, int control) {
  const std::string& text = page.controls[static_cast<std::size_t>(control - 1)].text;
  std::size_t skipped = 0;
  for (int i = 0; i < control - 1; ++i) {
    if (page.controls[static_cast<std::size_t>(i)].text.empty()) ++skipped;
  }
  const TextRun& run = plan.runs[static_cast<std::size_t>(control - 1) - skipped];
  // A boxed text may show only its first characters.
  if (run.clipped) {
    EXPECT_EQ(text.substr(0, run.text->text.size()), run.text->text);
  } else {
    EXPECT_EQ(run.text->text, text);
  }
  return run;
}

TEST(Placement, BoxesAreSizedByPictureOrGiven) {
  const PageModel page = InvoicePage();
  const PagePlan plan = PlacePage(page);
  constexpr double kCell = 1000.0 / 14.4;  // the printer face at 10 points: half an em
  constexpr double kLine = 1100.0 / 1000 * 1000 / 7.2;
  struct Row {
    int control;
    const char* what;
    double width, height;
    bool clipped;
  };
  const Row rows[] = {
      {3, "s40 in R", 40 * kCell, kLine, false},
      {5, "fixed text: as wide as itself", 21 * kCell, kLine, false},
      {6, "d6. in R: dd.mm.yyyy", 10 * kCell, kLine, false},
      {7, "address box", 3156, 188, true},
      {8, "phone box", 1625, 188, true},
      {12, "N15 in B", 15 * kCell, kLine, false},
      {19, "s60 in S: 8 points", 60 * 1000.0 / 18, 0, false},
      {22, "description box", 2938, 188, true},
      {57 + 10, "right half's message box", 4458, 188, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const TextRun& run = RunOf(page, plan, row.control);
    const ControlSpec& def = page.controls[static_cast<std::size_t>(row.control - 1)].def;
    EXPECT_EQ(run.box_x, def.x);
    EXPECT_EQ(run.box_y, def.y);
    EXPECT_NEAR(run.box_width, row.width, 1.0);
    if (row.height > 0) {
      EXPECT_NEAR(run.box_height, row.height, 0.5);
    }
    EXPECT_EQ(run.clipped, row.clipped);
  }
}

TEST(Placement, RightAlignmentUsesTheRealWidth) {
  // With a proportional face a number's width is not its characters times
  // a cell (the commas are narrow): amounts of a column still share their
  // right edge, 15 digit widths from the control's x.
  const FontSpec arial{"Arial", 12, true, 0x0000FF, 700};
  const PageModel page = InvoicePage(false, arial);
  const PagePlan plan = PlacePage(page);
  const double digit = 1139.0 / 2048 * 12 * 1000 / 72;  // Liberation Sans Bold "0" at 12 pt
  std::map<int, std::vector<const TextRun*>> columns;   // by the controls' x
  for (std::size_t i = 0, r = 0; i < page.controls.size(); ++i) {
    if (page.controls[i].text.empty()) continue;
    const TextRun& run = plan.runs[r++];
    if (page.controls[i].def.align == Align::kRight && page.controls[i].def.picture[0] == 'N') {
      columns[page.controls[i].def.x].push_back(&run);
    }
  }
  ASSERT_EQ(columns.size(), 4u);
  for (const auto& [x, runs] : columns) {
    SCOPED_TRACE(x);
    std::set<long> widths;
    for (const TextRun* run : runs) {
      EXPECT_NEAR(run->right(), x + 15 * digit, 0.05);
      widths.insert(std::lround(run->text->width));
    }
    EXPECT_GT(widths.size(), 1u);
  }
  // The override reaches every control.
  for (const TextRun& run : plan.runs) {
    EXPECT_EQ(run.font->family, "Liberation Sans");
    EXPECT_EQ(run.font->size, 12);
    EXPECT_EQ(run.font->weight, 700);
    EXPECT_EQ(run.color, 0x0000FF);
  }
}

}  // namespace
}  // namespace kvd27::render_test

namespace kvd27::render_test {
namespace {

// A text cut by its box shows the characters that fit whole and none of
// the next: the box never draws a part of a letter. The widths are the
// faces' own advances, measured here character by character.
TEST(Placement, BoxedTextsShowWholeCharactersOnly) {
  struct Row {
    const char* what;
    FontSpec font;
    const char* text;
    Align align;
    int width;
    const char* shown;
  };
  const FontSpec mono{"Sans Serif 12cpi", 10, false, 0, 0};
  const FontSpec arial{"Arial", 10, false, 0, 0};
  const double cell = 1000.0 / 14.4;
  const Row rows[] = {
      {"fits", mono, "AUXILIO", Align::kLeft, 2938, "AUXILIO"},
      {"cut after whole cells", mono, "PRESTACIONES, APORTES Y AUXILIO DE TRANSPORTE", Align::kLeft,
       2938, "PRESTACIONES, APORTES Y AUXILIO DE TRANSPO"},  // 42 cells
      {"exactly full", mono, "ÑÁÉÍÓÚÑÁÉÍ", Align::kLeft, static_cast<int>(std::ceil(10 * cell)),
       "ÑÁÉÍÓÚÑÁÉÍ"},
      {"one short of full", mono, "ÑÁÉÍÓÚÑÁÉÍ", Align::kLeft,
       static_cast<int>(std::floor(10 * cell)), "ÑÁÉÍÓÚÑÁÉ"},
      {"right-aligned keeps its end", mono, "0123456789", Align::kRight,
       static_cast<int>(4 * cell + 1), "6789"},
      {"narrower than one character", mono, "WWW", Align::kLeft, 60, ""},
      {"proportional", arial, "CARRERA 7 No. 71-21 TORRE B OFICINA 1204 BOGOTÁ D.C.", Align::kLeft,
       1625, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    PageModel page;
    PlacedControl c;
    c.def = {1000, 1000, row.width, 188, "s60", row.align, 'R'};
    c.text = row.text;
    c.font = row.font;
    page.controls.push_back(c);
    const PagePlan plan = PlacePage(page);
    const render::ResolvedFont font = render::ResolveFont(row.font);
    // What fits by the face's advances, taken one character more at a time.
    std::string expected = row.shown;
    if (row.font.face == "Arial") {
      const std::string all = row.text;
      for (std::size_t end = 1; end <= all.size(); ++end) {
        if (end < all.size() && (static_cast<unsigned char>(all[end]) & 0xC0) == 0x80) continue;
        if (render::MeasureShaped(font, all.substr(0, end))->width > row.width) break;
        expected = all.substr(0, end);
      }
      ASSERT_GT(expected.size(), 10u);
      ASSERT_LT(expected.size(), all.size());
    }
    if (expected.empty()) {
      EXPECT_TRUE(plan.runs.empty());
      continue;
    }
    ASSERT_EQ(plan.runs.size(), 1u);
    const TextRun& run = plan.runs[0];
    EXPECT_EQ(run.text->text, expected);
    EXPECT_TRUE(run.clipped);
    EXPECT_GE(run.x, run.box_x - 1e-6);
    EXPECT_LE(run.right(), run.box_x + run.box_width + 1e-6);
    if (row.align == Align::kRight) {
      EXPECT_NEAR(run.right(), run.box_x + run.box_width, 1e-6);
    }
  }
}

}  // namespace
}  // namespace kvd27::render_test
