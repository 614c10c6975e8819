// The faces that stand in for the report's fonts, and the measurement facts
// the layout relies on: the printer face's cells of half an em, widths
// unrounded, an advance for every character.
#include "platform/render/fonts.h"

#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>
#include <pango/pango.h>

#include <cmath>
#include <random>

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
      {"Sans Serif 12cpi", false, "Inconsolata", "", true, 400},
      {"Sans Serif 12cpi", true, "Inconsolata", "", true, 700},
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

TEST(Fonts, PrinterFaceHasCellsOfHalfAnEm) {
  // Size in points -> the character cell in thousandths of an inch: half an
  // em, 14.4 characters per inch at 10 points. A hinted or rounded
  // measurement would make it 69 or 70 at 10 points.
  struct Row {
    int size;
    double cell;
  };
  for (const Row& row : {Row{10, 1000.0 / 14.4}, Row{8, 1000.0 / 18}, Row{12, 1000.0 / 12}}) {
    SCOPED_TRACE(row.size);
    const render::ResolvedFont f = ResolveFont({"Sans Serif 12cpi", row.size, false, 0, 0});
    EXPECT_NEAR(MetricsOf(f).digit_width, row.cell, 0.02);
    // A full "s60" field stays within a thousandth of an inch of 60 cells,
    // accented capitals too.
    const std::string sixty(60, 'W');
    EXPECT_NEAR(render::Measure(f, sixty)->width, 60 * row.cell, 1.0);
    std::string accented;
    for (int i = 0; i < 10; ++i) accented += "ÑÁÉÍÓÚ";
    EXPECT_NEAR(render::MeasureShaped(f, accented)->width, 60 * row.cell, 1.0);
  }
  // Line spacing of the face at 10 points: (834 + 176 + 90) / 1000 em.
  EXPECT_NEAR(MetricsOf(ResolveFont({"Sans Serif 12cpi", 10, false, 0, 0})).line_height,
              1100.0 / 1000 * 1000 / 7.2, 0.5);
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
  const Status written = render::WritePdf({page}, dir.File("d.pdf"));
  ASSERT_TRUE(written.ok()) << written.message();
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

namespace kvd27::render_test {
namespace {

// The faces the pages are drawn with: the report faces' substitutes at the
// demo's sizes and others, and a face no substitute covers (fontconfig's
// default sans, whose Spanish language system drops its ligatures).
const FontSpec kShapedFonts[] = {
    {"Arial", 10, false, 0, 0},
    {"Arial", 10, true, 0, 0},
    {"Arial", 8, false, 0, 0},
    {"Garamond", 10, true, 0, 0},
    {"Garamond", 9, false, 0, 0},
    {"Garamond", 12, false, 0, 0},
    {"Sans Serif 12cpi", 10, false, 0, 0},
    {"Sans Serif 12cpi", 8, true, 0, 0},
    {"Tahoma", 10, false, 0, 0},
};

std::string Describe(const FontSpec& f, const std::string& text) {
  return f.face + (f.bold ? " bold " : " ") + std::to_string(f.size) + " '" + text + "'";
}

void ExpectSameMeasure(const render::MeasuredText& fast, const render::MeasuredText& shaped) {
  EXPECT_EQ(fast.text, shaped.text);
  EXPECT_EQ(fast.advances, shaped.advances);  // every double to the bit
  EXPECT_EQ(fast.width, shaped.width);
  EXPECT_EQ(fast.baseline, shaped.baseline);
}

// Names and addresses as the pages hold them, built from pieces: Spanish
// letters, capitals, punctuation, ligatures (fi, ffl, Th) and kerning pairs
// (AV, To, Wa), digits among letters, spaces doubled and at the ends. Past
// Latin-1: quotes, dashes, currency, symbols and combining marks, alone too
// (a text of no letter is shaped as Common script).
struct GeneratedText {
  std::string text;
  bool in_every_face;  // only characters every proportional face of kShapedFonts has
};

// Whether the face a font is drawn with has a glyph for every character of
// the text, by fontconfig's account of the face's file: the printer face
// has Latin-1 and a few more, so its dashes and arrows come from a fallback.
bool FaceHasEvery(const render::ResolvedFont& f, const std::string& text) {
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(f.family.c_str()));
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcPatternDestroy(pattern);
  FcCharSet* charset = nullptr;
  bool all = match && FcPatternGetCharSet(match, FC_CHARSET, 0, &charset) == FcResultMatch;
  for (const char* p = text.c_str(); all && *p; p = g_utf8_next_char(p)) {
    all = FcCharSetHasChar(charset, g_utf8_get_char(p));
  }
  if (match) FcPatternDestroy(match);
  return all;
}

std::vector<GeneratedText> GeneratedTexts(unsigned seed, int count) {
  const std::vector<std::string> latin1 = {
      "Núñez",  "PEÑA",   "Güell",    "María",   "José",    "Ángel",    "Íñigo",   "Óscar",
      "Úrsula", "Ñuñoa",  "pingüino", "GÜEMES",  "Oficina", "Official", "Waffle",  "Rafflesia",
      "The",    "Thomas", "AVENIDA",  "Avda.",   "Torre",   "Wagner",   "Yolanda", "LTDA.",
      "S.A.S.", "Calle",  "Cra.",     "No.",     "#",       "Apto.",    "Bogotá",  "Medellín",
      "Cúcuta", "Ibagué", "Popayán",  "fjord",   "ffi",     "ffl",      "fi",      "fl",
      "AV",     "To",     "Wa",       "Ty",      "LT",      "P.",       "Vd.",     "\"Rú\"",
      "(Sur)",  "[B]",    "'Te'",     "12",      "3ª",      "4º",       "45-67",   "1.234,56",
      "N°7",    "km 3",   "2B",       "Piso 10", "¿Qué?",   "¡Sí!",     "«Cía»",   "Façade",
      "Ærø",    "Œuvre",  "ß",        "½",       "§",       "©",        "±",       "×",
      "÷",      "µm",     "&",        "@",       "%"};
  const std::vector<std::string> wider = {
      "€",       "€ 1.500", "—",       "–",       "“Cía.”",    "‘x’",      "…", "•",
      "™",       "→",       "≤",       "№",       "Ŀlobregat", "Łódź",     "ẞ", "Ỳ",
      "e\u0301", "n\u0303", "x\u0301", "u\u0308", "\u0301a",   "c\u0327a", "†", "′"};
  // Missing from some faces: such texts go to a fallback font.
  const std::vector<std::string> sometimes = {"‰", "₡", "‣"};
  const std::vector<std::string> separators = {" ", "  ", ", ", " - ", "/", ""};
  std::mt19937 random(seed);
  auto pick = [&](const std::vector<std::string>& v) { return v[random() % v.size()]; };
  std::vector<GeneratedText> texts;
  for (int n = 0; n < count; ++n) {
    GeneratedText t{"", true};
    const int words = 1 + static_cast<int>(random() % 6);
    const unsigned mix = random() % 10;  // 0-5 Latin-1, 6-8 wider too, 9 some missing
    if (random() % 8 == 0) t.text += random() % 2 ? " " : "  ";
    for (int w = 0; w < words; ++w) {
      if (w > 0) t.text += pick(separators);
      const unsigned which = random() % 4;
      if (mix == 9 && which == 0) {
        t.text += pick(sometimes);
        t.in_every_face = false;
      } else if (mix >= 6 && which <= 1) {
        t.text += pick(wider);
      } else {
        t.text += pick(latin1);
      }
    }
    if (random() % 8 == 0) t.text += random() % 2 ? " " : "  ";
    texts.push_back(t);
  }
  // Texts of no letter at all; Liberation Sans kerns "11" and "’’" only
  // among Latin letters.
  for (const char* common : {"— € —", "“…”", " • ", "± × ÷ ≤", "€ 1.234,56 —", "\u0301", "‘‘11’’",
                             "’ ’’ —", "11 — 11"}) {
    texts.push_back({common, true});
  }
  return texts;
}

// Names and addresses are shaped without a layout; what that gives must be
// Pango's layout (MeasureShaped) to the last bit of every advance, the width
// and the baseline, or the pages would change.
TEST(Fonts, DirectShapingEqualsTheLayout) {
  const std::vector<GeneratedText> texts = GeneratedTexts(20261130, 400);
  for (const FontSpec& wanted : kShapedFonts) {
    const render::ResolvedFont f = ResolveFont(wanted);
    for (const GeneratedText& t : texts) {
      SCOPED_TRACE(Describe(wanted, t.text));
      auto fast = render::Measure(f, t.text);
      auto shaped = render::MeasureShaped(f, t.text);
      ExpectSameMeasure(*fast, *shaped);
      // Measured without a layout: not laid out by Pango.
      if (t.in_every_face && FaceHasEvery(f, t.text)) {
        EXPECT_EQ(fast->layout, nullptr);
      }
      if (HasFailure()) return;
    }
  }
}

// Texts Pango would itemize apart, shape otherwise or draw from a fallback
// font are laid out as before: one advance per character all the same.
TEST(Fonts, TextsNotShapedDirectlyAreLaidOut) {
  struct Row {
    const char* face;
    const char* text;
    std::size_t chars;
  };
  const Row rows[] = {
      {"Arial", "Calle\t12", 8},                        // tab
      {"Arial", "dos\nlíneas", 10},                     // newline, one paragraph
      {"Arial", "fin\r", 4},                            // carriage return
      {"Arial", "Sr. \u05E9\u05DC\u05D5\u05DD", 8},     // Hebrew
      {"Arial", "Ahmed \u0623\u062D\u0645\u062F", 10},  // Arabic
      {"Arial", "Ωμέγα Ltda.", 11},                     // Greek script run
      {"Arial", "ООО Москва", 10},                      // Cyrillic
      {"Garamond", "東京 S.A.", 7},                     // CJK, from a fallback font
      {"Arial", "Feliz 😀", 7},                          // emoji
      {"Arial", "Te \u2764\uFE0F", 5},                  // variation selector
      {"Arial", "co\u00ADoperativa", 12},               // soft hyphen
      {"Arial", "a\u200Db a\u200Cb a\u200Bb", 11},      // joiners, zero-width space
      {"Arial", "\u200Fabc \u202Edef\u202C", 10},       // direction marks and overrides
      {"Arial", "x\u034Fy", 3},                         // grapheme joiner
      {"Arial", "uno\u2028dos", 7},                     // line separator
      {"Arial", "Bogot\xC3", 6},                        // cut in a character
      {"Arial", "A\xC0\xAFZ", 4},                       // overlong
      {"Arial", "\xED\xA0\x80z", 4},                    // surrogate
      {"Arial", "‣ Ítem", 6},                           // no such glyph in Liberation Sans
      {"Garamond", "‣ Ítem", 6},                        // nor in EB Garamond
      {"Garamond", "Tasa 5‰", 7},
      {"Garamond", "Cuenta ₡ 500", 12},
  };
  for (const Row& row : rows) {
    for (bool bold : {false, true}) {
      const FontSpec wanted{row.face, 10, bold, 0, 0};
      SCOPED_TRACE(Describe(wanted, row.text));
      const render::ResolvedFont f = ResolveFont(wanted);
      auto fast = render::Measure(f, row.text);
      auto shaped = render::MeasureShaped(f, row.text);
      EXPECT_NE(fast->layout, nullptr);
      EXPECT_EQ(fast->advances.size(), row.chars);
      ExpectSameMeasure(*fast, *shaped);
    }
  }
}

// A text shaped directly gets its layout when first drawn: its text, at the
// baseline measured.
TEST(Fonts, DirectlyShapedTextsDrawAsMeasured) {
  for (const FontSpec& wanted : kShapedFonts) {
    const std::string text = "Sra. Ángela Núñez “Avda. Wagner” 12, Bogotá";
    SCOPED_TRACE(Describe(wanted, text));
    const render::ResolvedFont f = ResolveFont(wanted);
    auto m = render::Measure(f, text);
    ASSERT_EQ(m->layout, nullptr);
    PangoLayout* layout = render::DrawingLayout(f, *m);
    ASSERT_NE(layout, nullptr);
    EXPECT_EQ(m->layout, layout);
    EXPECT_EQ(render::DrawingLayout(f, *m), layout);
    EXPECT_STREQ(pango_layout_get_text(layout), text.c_str());
    EXPECT_EQ(pango_layout_get_baseline(layout) / double(PANGO_SCALE), m->baseline);
    int width = 0, height = 0;
    pango_layout_get_size(layout, &width, &height);
    EXPECT_NEAR(width / double(PANGO_SCALE), m->width, 1e-6);
  }
}

}  // namespace
}  // namespace kvd27::render_test
