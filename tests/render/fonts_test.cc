// The faces that stand in for the report's fonts, and the measurement facts
// the layout relies on: the printer face's 12 characters per inch, widths
// unrounded, an advance for every character.
#include "platform/render/fonts.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/render/pages.h"
#include "tests/render/readers.h"

namespace kvd27::render_test {
namespace {

using render::MetricsOf;
using render::ResolveFont;

TEST(Fonts, ReportFacesResolveToTheirSubstitutes) {
  struct Row {
    const char* face;
    bool bold;
    const char* family;
    const char* features;
    bool fixed_pitch;
    int weight;
  };
  const Row rows[] = {
      {"Arial", false, "Liberation Sans", "", false, 400},
      {"Garamond", true, "EB Garamond 12", "lnum", false, 700},
      {"garamond", false, "EB Garamond 12", "lnum", false, 400},  // host names ignore case
      {"Sans Serif 12cpi", false, "Liberation Mono", "", true, 400},
      {"Sans Serif 12cpi", true, "Liberation Mono", "", true, 700},
      {"Courier New", false, "Liberation Mono", "", true, 400},  // an override's face
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.face);
    const render::ResolvedFont f = ResolveFont({row.face, 10, row.bold, 0, 0});
    EXPECT_EQ(f.family, row.family);
    EXPECT_EQ(f.features, row.features);
    EXPECT_EQ(f.fixed_pitch, row.fixed_pitch);
    EXPECT_EQ(f.weight, row.weight);
  }
  // An override's style code carries the weight; a size of 0 is the default.
  EXPECT_EQ(ResolveFont({"Arial", 0, false, 0, 700}).weight, 700);
  EXPECT_EQ(ResolveFont({"Arial", 0, false, 0, 700}).size, 10);
}

TEST(Fonts, PrinterFaceKeepsTwelveCharactersPerInch) {
  // Size in points -> the character cell in thousandths of an inch. A
  // hinted or rounded measurement would make it 83 or 84 at 10 points.
  struct Row {
    int size;
    double cell;
  };
  for (const Row& row : {Row{10, 1000.0 / 12}, Row{8, 1000.0 / 15}, Row{12, 100.0}}) {
    SCOPED_TRACE(row.size);
    const render::ResolvedFont f = ResolveFont({"Sans Serif 12cpi", row.size, false, 0, 0});
    EXPECT_NEAR(MetricsOf(f).digit_width, row.cell, 0.02);
    // A full "s60" field stays within a thousandth of an inch of 60 cells.
    const std::string sixty(60, 'W');
    EXPECT_NEAR(render::Measure(f, sixty)->width, 60 * row.cell, 1.0);
  }
  // Line spacing of the face at 10 points: (1705 + 615) / 2048 em.
  EXPECT_NEAR(MetricsOf(ResolveFont({"Sans Serif 12cpi", 10, false, 0, 0})).line_height,
              2320.0 / 2048 * 1000 / 7.2, 0.5);
}

TEST(Fonts, EveryCharacterHasAnAdvance) {
  // Multi-byte characters and ligatures ("fi" in EB Garamond) still give
  // one advance per character, adding up to the text's width: the metafile
  // stores one advance per character.
  struct Row {
    const char* face;
    const char* text;
    std::size_t chars;
  };
  const Row rows[] = {
      {"Arial", "COMPAÑÍA ANDINA", 15},
      {"Garamond", "Oficina Ñuñoa", 13},
      {"Garamond", "fi", 2},
      {"Sans Serif 12cpi", "ADMINISTRACIÓN 10%", 18},
      {"Sans Serif 12cpi", "€ →", 3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    const auto m = render::Measure(ResolveFont({row.face, 10, false, 0, 0}), row.text);
    ASSERT_EQ(m->advances.size(), row.chars);
    double sum = 0;
    for (double a : m->advances) {
      EXPECT_GT(a, 0);
      sum += a;
    }
    EXPECT_NEAR(sum, m->width, 1e-6);
  }
  const auto bad = render::Measure(ResolveFont({"Arial", 10, false, 0, 0}),
                                   "A\xFF"
                                   "B");
  EXPECT_EQ(bad->advances.size(), 3u);  // the invalid byte is replaced, not dropped
}

TEST(Fonts, GaramondDigitsAreLining) {
  // Old-style 3, 4, 5, 7 and 9 hang below the baseline; lining digits sit
  // on it. Rendered large through the PDF output and read back by
  // pdftoppm, no ink may show below the baseline.
  const FontSpec font{"Garamond", 72, false, 0, 0};
  PageModel page;
  page.width = 5000;
  page.height = 2000;
  PlacedControl c;
  c.def = {200, 200, 0, 0, "", Align::kLeft, 'G'};
  c.text = "34579";
  c.font = font;
  page.controls.push_back(c);
  TempDir dir;
  std::string error;
  ASSERT_TRUE(render::WritePdf({page}, dir.File("d.pdf"), &error)) << error;
  ASSERT_EQ(RunTool({ToolPath("pdftoppm"), "-r", "100", "-gray", dir.File("d.pdf"), dir.File("d")})
                .status,
            0);
  Raster image;
  ASSERT_TRUE(ParsePnm(ReadBytes(dir.File("d-1.pgm")), &image));
  const double baseline = (200 + MetricsOf(ResolveFont(font)).ascent) / 10;  // pixels
  int ink_above = 0, ink_below = 0;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      if (image.at(x, y) > 128) continue;
      if (y < baseline - 2) ++ink_above;
      if (y > baseline + 2) ++ink_below;
    }
  }
  EXPECT_GT(ink_above, 1000);
  EXPECT_EQ(ink_below, 0);
}

}  // namespace
}  // namespace kvd27::render_test

namespace kvd27::render_test {
namespace {

// Measure adds advances instead of shaping where a face allows it (fixed
// pitch, and numbers in the others); the result must be shaping's to the
// last bit, or the pages would change.
TEST(Fonts, ShortcutMeasurementsEqualShaping) {
  const FontSpec fonts[] = {
      {"Arial", 8, false, 0, 0},
      {"Arial", 10, true, 0, 0},
      {"Garamond", 9, false, 0, 0},
      {"Garamond", 12, true, 0, 0},
      {"Sans Serif 12cpi", 10, false, 0, 0},
  };
  const std::string alphabet = "0123456789.,-/:#$ ";
  std::vector<std::string> texts = {"1,234,567", "-0.50", "22/12/2026", "# 000123", "$ 9.999",
                                    "  7",       "11",    "1.1",        "Ab12",     "NIT 900.123"};
  unsigned seed = 12345;
  for (int n = 0; n < 300; ++n) {
    std::string t;
    const int len = 1 + n % 14;
    for (int k = 0; k < len; ++k) {
      seed = seed * 1103515245u + 12345u;
      t += alphabet[(seed >> 16) % alphabet.size()];
    }
    texts.push_back(t);
  }
  for (const FontSpec& wanted : fonts) {
    const render::ResolvedFont f = ResolveFont(wanted);
    for (const std::string& t : texts) {
      SCOPED_TRACE(wanted.face + " " + std::to_string(wanted.size) + " '" + t + "'");
      auto fast = render::Measure(f, t);
      auto shaped = render::MeasureShaped(f, t);
      ASSERT_EQ(fast->width, shaped->width);
      ASSERT_EQ(fast->baseline, shaped->baseline);
      ASSERT_EQ(fast->advances, shaped->advances);
    }
  }
}

}  // namespace
}  // namespace kvd27::render_test
