// Page metafiles: their records read byte by byte, and the pages read back
// through libwmf's wmf2svg, which must find every text where the layout
// puts it.
#include "platform/wmf/wmf.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "output/layout.h"
#include "platform/render/fonts.h"
#include "tests/render/expected.h"
#include "tests/render/invoice_page.h"
#include "tests/render/readers.h"

namespace kvd27::render_test {
namespace {

// ---- A metafile read by hand, after the format's own description. ----

struct WmfRecord {
  std::uint16_t function = 0;
  std::string params;  // the record's bytes after its function word

  int16_t Word(std::size_t i) const {
    int16_t v;
    std::memcpy(&v, params.data() + 2 * i, 2);
    return v;
  }
};

struct WmfFile {
  std::uint32_t key = 0;
  int16_t frame[4] = {};  // left, top, right, bottom
  std::uint16_t inch = 0;
  bool checksum_ok = false;
  std::uint16_t type = 0, header_words = 0, version = 0, objects = 0;
  std::uint32_t size_words = 0, max_record = 0;
  std::vector<WmfRecord> records;
};

std::uint16_t Le16(const std::string& b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                    static_cast<unsigned char>(b[at + 1]) << 8);
}
std::uint32_t Le32(const std::string& b, std::size_t at) {
  return Le16(b, at) | static_cast<std::uint32_t>(Le16(b, at + 2)) << 16;
}

// Placeable header (22 bytes), then the standard header (18 bytes), then
// records of (size in words: 4 bytes, function: 2 bytes, parameters).
bool ReadWmf(const std::string& b, WmfFile* f) {
  if (b.size() < 40) return false;
  f->key = Le32(b, 0);
  for (int i = 0; i < 4; ++i) f->frame[i] = static_cast<int16_t>(Le16(b, 6 + 2 * i));
  f->inch = Le16(b, 14);
  std::uint16_t x = 0;
  for (int i = 0; i < 10; ++i) x ^= Le16(b, 2 * i);
  f->checksum_ok = x == Le16(b, 20);
  f->type = Le16(b, 22);
  f->header_words = Le16(b, 24);
  f->version = Le16(b, 26);
  f->size_words = Le32(b, 28);
  f->objects = Le16(b, 32);
  f->max_record = Le32(b, 34);
  std::size_t at = 40;
  while (at + 6 <= b.size()) {
    const std::uint32_t words = Le32(b, at);
    if (words < 3 || at + 2 * words > b.size()) return false;
    WmfRecord r;
    r.function = Le16(b, at + 4);
    r.params = b.substr(at + 6, 2 * words - 6);
    f->records.push_back(r);
    at += 2 * words;
    if (r.function == 0) break;
  }
  return at == b.size();
}

constexpr std::uint16_t kSetWindowOrg = 0x020B, kSetWindowExt = 0x020C, kSetMapMode = 0x0103,
                        kSetBkMode = 0x0102, kRectangle = 0x041B, kCreateFont = 0x02FB,
                        kSetTextAlign = 0x012E, kExtTextOut = 0x0A32, kEof = 0x0000;

// The texts of a page's EXTTEXTOUT records, with the text alignment in
// force when each was drawn.
struct TextRecord {
  int16_t x = 0, y = 0;
  std::uint16_t options = 0, align = 0;
  int16_t rect[4] = {};
  std::string bytes;
  std::vector<int16_t> dx;
};

std::vector<TextRecord> TextRecords(const WmfFile& f) {
  std::vector<TextRecord> out;
  std::uint16_t align = 0;
  for (const WmfRecord& r : f.records) {
    if (r.function == kSetTextAlign) align = static_cast<std::uint16_t>(r.Word(0));
    if (r.function != kExtTextOut) continue;
    TextRecord t;
    t.y = r.Word(0);
    t.x = r.Word(1);
    const int len = r.Word(2);
    t.options = static_cast<std::uint16_t>(r.Word(3));
    t.align = align;
    std::size_t at = 8;
    if (t.options & 0x0006) {  // ETO_OPAQUE, ETO_CLIPPED: a rectangle follows
      for (int i = 0; i < 4; ++i) t.rect[i] = r.Word(4 + i);
      at += 8;
    }
    t.bytes = r.params.substr(at, static_cast<std::size_t>(len));
    at += static_cast<std::size_t>((len + 1) / 2 * 2);
    for (int i = 0; i < len && at + 2 <= r.params.size(); ++i, at += 2) {
      int16_t v;
      std::memcpy(&v, r.params.data() + at, 2);
      t.dx.push_back(v);
    }
    out.push_back(t);
  }
  return out;
}

// The invoice texts hold only Latin-1 letters, which Windows-1252 keeps
// at the same code points.
std::string ToLatin1(const std::string& utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F));
    }
  }
  return out;
}

std::string WritePage(const TempDir& dir, const PageModel& page, const std::string& name) {
  const std::string path = dir.File(name);
  const Status written = WriteWmfPage(page, path);
  EXPECT_TRUE(written.ok()) << written.message();
  return path;
}

TEST(WmfFile, HeadersFrameThePageInThousandthsOfAnInch) {
  struct Row {
    bool landscape;
    int16_t width, height;
  };
  for (const Row& row : {Row{false, 15000, 7000}, Row{true, 7000, 15000}}) {
    SCOPED_TRACE(row.landscape ? "landscape" : "portrait");
    TempDir dir;
    const std::string bytes = ReadBytes(WritePage(dir, InvoicePage(row.landscape), "p.wmf"));
    WmfFile f;
    ASSERT_TRUE(ReadWmf(bytes, &f));
    EXPECT_EQ(f.key, 0x9AC6CDD7u);
    EXPECT_EQ(f.frame[0], 0);
    EXPECT_EQ(f.frame[1], 0);
    EXPECT_EQ(f.frame[2], row.width);
    EXPECT_EQ(f.frame[3], row.height);
    EXPECT_EQ(f.inch, 1000);
    EXPECT_TRUE(f.checksum_ok);
    EXPECT_EQ(f.type, 1);
    EXPECT_EQ(f.header_words, 9);
    EXPECT_EQ(f.version, 0x0300);
    EXPECT_EQ(f.size_words * 2, bytes.size());
    std::uint32_t largest = 0;
    for (const WmfRecord& r : f.records) {
      largest =
          std::max<std::uint32_t>(largest, static_cast<std::uint32_t>(r.params.size() / 2 + 3));
    }
    EXPECT_EQ(f.max_record, largest);
    ASSERT_FALSE(f.records.empty());
    EXPECT_EQ(f.records.back().function, kEof);

    // Mapping and the white sheet come before the first text.
    std::map<std::uint16_t, const WmfRecord*> first;
    std::size_t first_text = f.records.size();
    for (std::size_t i = 0; i < f.records.size(); ++i) {
      first.emplace(f.records[i].function, &f.records[i]);
      if (f.records[i].function == kExtTextOut && first_text == f.records.size()) first_text = i;
    }
    for (std::uint16_t fn : {kSetWindowExt, kSetWindowOrg, kSetBkMode, kRectangle}) {
      ASSERT_TRUE(first.count(fn)) << std::hex << fn;
      EXPECT_LT(first[fn] - f.records.data(), static_cast<std::ptrdiff_t>(first_text)) << fn;
    }
    // A turned page leaves the mapping to the player (see WriteWmfPage).
    ASSERT_EQ(first.count(kSetMapMode), row.landscape ? 0u : 1u);
    EXPECT_EQ(first[kSetWindowExt]->Word(0), row.height);  // stored y first
    EXPECT_EQ(first[kSetWindowExt]->Word(1), row.width);
    EXPECT_EQ(first[kSetWindowOrg]->Word(0), 0);
    EXPECT_EQ(first[kSetWindowOrg]->Word(1), 0);
    if (!row.landscape) {
      EXPECT_EQ(first[kSetMapMode]->Word(0), 8);  // MM_ANISOTROPIC
      EXPECT_LT(first[kSetMapMode] - f.records.data(), static_cast<std::ptrdiff_t>(first_text));
    }
    EXPECT_EQ(first[kSetBkMode]->Word(0), 1);  // TRANSPARENT
    // RECTANGLE stores bottom, right, top, left.
    const WmfRecord& sheet = *first[kRectangle];
    EXPECT_EQ(sheet.Word(0), row.height);
    EXPECT_EQ(sheet.Word(1), row.width);
    EXPECT_EQ(sheet.Word(2), 0);
    EXPECT_EQ(sheet.Word(3), 0);
  }
}

TEST(WmfFile, FontsAreTheSubstitutesAtTheirEmHeight) {
  TempDir dir;
  WmfFile f;
  ASSERT_TRUE(ReadWmf(ReadBytes(WritePage(dir, InvoicePage(), "p.wmf")), &f));
  // Height, weight and face of every font the page creates.
  std::set<std::tuple<int, int, std::string>> fonts;
  for (const WmfRecord& r : f.records) {
    if (r.function != kCreateFont) continue;
    const std::string face = r.params.substr(18);
    fonts.emplace(r.Word(0), r.Word(4), face.substr(0, face.find('\0')));
  }
  const std::set<std::tuple<int, int, std::string>> expected = {
      {-139, 400, "Inconsolata"},      // R: 10 pt is 139 thousandths of an inch
      {-139, 700, "Inconsolata"},      // B
      {-111, 400, "Inconsolata"},      // S: 8 pt
      {-139, 400, "Liberation Sans"},  // A
      {-139, 700, "EB Garamond 12"},   // G
  };
  EXPECT_EQ(fonts, expected);
}

TEST(WmfFile, TextRecordsCarryTextPositionAdvancesAndClip) {
  const PageModel page = InvoicePage();
  TempDir dir;
  WmfFile f;
  ASSERT_TRUE(ReadWmf(ReadBytes(WritePage(dir, page, "p.wmf")), &f));
  const std::vector<TextRecord> texts = TextRecords(f);
  const std::vector<ExpectedText> expected = ExpectedTexts(page);
  ASSERT_EQ(texts.size(), expected.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const TextRecord& t = texts[i];
    const ExpectedText& e = expected[i];
    const ControlSpec& def = page.controls[static_cast<std::size_t>(e.control - 1)].def;
    SCOPED_TRACE("control " + std::to_string(e.control) + " \"" + e.text + "\"");
    EXPECT_EQ(t.bytes, ToLatin1(e.text));
    ASSERT_EQ(t.dx.size(), t.bytes.size());
    EXPECT_NEAR(t.y, e.baseline, 0.5);
    // Drawn from the baseline's left end, right-aligned texts too: their
    // advances then end at the box's edge.
    EXPECT_EQ(t.align, 0x18);
    int sum = 0;
    for (int16_t d : t.dx) {
      if (e.fixed_pitch) {
        EXPECT_LE(std::abs(d - e.cell), 1.0);
      }
      sum += d;
    }
    if (e.right_aligned) {
      EXPECT_NEAR(t.x + sum, e.right, 1.0);
    } else {
      EXPECT_NEAR(t.x, e.start, 0.5);
    }
    if (e.fixed_pitch) {
      EXPECT_NEAR(sum, e.cell * static_cast<double>(t.dx.size()), 1.0);
    }
    const bool boxed = def.width != 0 || def.height != 0;
    EXPECT_EQ(t.options, boxed ? 0x0004 : 0);  // ETO_CLIPPED
    if (boxed) {
      EXPECT_EQ(t.rect[0], def.x);
      EXPECT_EQ(t.rect[1], def.y);
      EXPECT_EQ(t.rect[2], def.x + def.width);
      EXPECT_EQ(t.rect[3], def.y + def.height);
    }
  }
}

// ---- Whole files against golden copies. ----

// The demo invoice with a few controls given other fonts and colours, and
// texts that Windows-1252 has only in part: font switches, colour changes
// and transliterated characters in one page.
PageModel MixedInvoicePage(bool landscape) {
  PageModel page = InvoicePage(landscape);
  const FontSpec red_arial{"Arial", 12, true, 0x0000FF, 0};
  const FontSpec blue_garamond{"Garamond", 9, false, 0xFF0000, 0};
  const FontSpec grey_heavy{"Sans Serif 12cpi", 10, false, 0x808080, 550};  // weight from style
  page.controls[0].font = red_arial;
  page.controls[6].font = blue_garamond;
  // Quotes, a letter, transliterations and "?"; every character is in the
  // face, so no advance hangs on the fallback fonts a machine happens to have.
  page.controls[6].text = "“Ó” ñ A→B Ω … ∆";
  page.controls[18].font = grey_heavy;
  page.controls[18].text = "€ 1,896";
  page.controls[57].font = blue_garamond;
  page.controls[60].font = red_arial;
  return page;
}

// Edge cases on a page of its own: positions beyond 16 bits clamped, a
// text with a NUL byte, texts of one and two bytes, and an odd sheet size.
PageModel EdgePage() {
  PageModel page;
  page.width = 8500;
  page.height = 11693;
  const FontSpec mono{"Sans Serif 12cpi", 10, false, 0, 0};
  const FontSpec sans{"Arial", 10, false, 0x00FF00, 0};
  auto add = [&](ControlSpec def, std::string text, const FontSpec& font) {
    PlacedControl c;
    c.def = std::move(def);
    c.text = std::move(text);
    c.font = font;
    page.controls.push_back(std::move(c));
  };
  add({1000, 1000, 0, 0, "", Align::kLeft, 'R'}, "A", mono);
  add({1000, 1500, 0, 0, "", Align::kLeft, 'A'}, "AB", sans);
  add({1000, 2000, 2000, 300, "", Align::kRight, 'A'}, std::string("A\0B", 3), sans);
  add({-40000, 2500, 50000, 200, "", Align::kLeft, 'R'}, "far left", mono);
  add({40000, 40000, 1000, 200, "", Align::kLeft, 'R'}, "far right", mono);
  add({1000, 3000, 0, 0, "", Align::kLeft, 'R'}, "", mono);  // no text: no record
  add({1000, 3500, 0, 0, "s10", Align::kLeft, 'R'}, "back to mono", mono);
  return page;
}

// Compares a page's file with its golden copy in tests/data; with
// KVD27_UPDATE_GOLDEN set the golden copy is rewritten first.
void ExpectGolden(const PageModel& page, const std::string& golden) {
  SCOPED_TRACE(golden);
  TempDir dir;
  const std::string got = ReadBytes(WritePage(dir, page, "p.wmf"));
  ASSERT_FALSE(got.empty());
  const std::string path = std::string(KVD27_TEST_DATA) + "/" + golden;
  if (std::getenv("KVD27_UPDATE_GOLDEN")) std::ofstream(path, std::ios::binary) << got;
  const std::string want = ReadBytes(path);
  ASSERT_FALSE(want.empty()) << "no golden file " << path;
  std::size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  EXPECT_EQ(got.size(), want.size());
  EXPECT_EQ(at, want.size()) << "first difference at byte " << at;
  WmfFile f;
  EXPECT_TRUE(ReadWmf(got, &f));
}

TEST(WmfGolden, InvoicePage) { ExpectGolden(InvoicePage(), "invoice_page.wmf"); }

TEST(WmfGolden, LandscapeInvoicePage) {
  ExpectGolden(InvoicePage(/*landscape=*/true), "invoice_page_landscape.wmf");
}

TEST(WmfGolden, MixedFontsColoursAndCharacters) {
  ExpectGolden(MixedInvoicePage(false), "invoice_page_mixed.wmf");
  ExpectGolden(MixedInvoicePage(true), "invoice_page_mixed_landscape.wmf");
}

TEST(WmfGolden, FontOverrideOnEveryControl) {
  ExpectGolden(InvoicePage(false, FontSpec{"Arial", 12, true, 0x0000FF, 700}),
               "invoice_page_override.wmf");
}

TEST(WmfGolden, EdgeCases) { ExpectGolden(EdgePage(), "edge_page.wmf"); }

TEST(WmfGolden, BlankPage) {
  PageModel blank;
  blank.landscape = true;
  ExpectGolden(blank, "blank_page.wmf");
}

// ---- Pages read back through wmf2svg. ----

// How page units land in the SVG: origin and scale of each axis.
struct SvgMap {
  double x0 = 0, y0 = 0, scale_x = 1, scale_y = 1;
};

// Converts the metafile; the SVG is 100 pixels per inch of sheet.
Svg ToSvg(const std::string& wmf, int sheet_width, int sheet_height) {
  const std::string svg_path = wmf + ".svg";
  const ToolResult r =
      RunTool({ToolPath("wmf2svg"), "--maxpect", "--maxwidth=" + std::to_string(sheet_width / 10),
               "--maxheight=" + std::to_string(sheet_height / 10), "-o", svg_path, wmf});
  EXPECT_EQ(r.status, 0) << "wmf2svg (Debian libwmf-bin) failed on " << wmf;
  return ParseSvg(ReadBytes(svg_path));
}

// A glyph for `ch` on the row at y, nearest to x, within a pixel.
const SvgText* GlyphAt(const Svg& svg, const std::string& ch, double x, double y) {
  const SvgText* best = nullptr;
  double best_d = 1.0;
  for (const SvgText& t : svg.texts) {
    if (t.text != ch) continue;
    const double d = std::max(std::abs(t.x - x), std::abs(t.y - y));
    if (d <= best_d) {
      best_d = d;
      best = &t;
    }
  }
  return best;
}

// Checks that the SVG shows the text where expected. Fixed-pitch texts are
// checked character by character at their cells; proportional ones by
// where they start (left-aligned) or end (right-aligned), the characters
// following in order along the baseline.
void ExpectTextAt(const Svg& svg, const ExpectedText& e, const SvgMap& map, bool landscape,
                  double page_width) {
  SCOPED_TRACE("control " + std::to_string(e.control) + " \"" + e.text + "\"");
  auto to_svg = [&](double x, double y, double* sx, double* sy) {
    if (landscape) {
      *sx = map.x0 + y * map.scale_x;
      *sy = map.y0 + (page_width - x) * map.scale_y;
    } else {
      *sx = map.x0 + x * map.scale_x;
      *sy = map.y0 + y * map.scale_y;
    }
  };
  if (e.fixed_pitch) {
    for (std::size_t i = 0; i < e.chars.size(); ++i) {
      double sx, sy;
      to_svg(e.start + e.cell * static_cast<double>(i), e.baseline, &sx, &sy);
      const SvgText* g = GlyphAt(svg, e.chars[i], sx, sy);
      ASSERT_NE(g, nullptr) << "character " << i << " '" << e.chars[i] << "' not at " << sx << ", "
                            << sy;
      if (landscape) {
        EXPECT_NEAR(g->dir_y, -1, 1e-6);  // reads upward
      }
    }
    return;
  }
  // Proportional: walk the baseline from the anchor.
  std::vector<const SvgText*> row;
  double bx, by;
  to_svg(0, e.baseline, &bx, &by);
  for (const SvgText& t : svg.texts) {
    if (landscape ? std::abs(t.x - bx) <= 1.0 : std::abs(t.y - by) <= 1.0) row.push_back(&t);
  }
  auto along = [&](const SvgText* t) { return landscape ? -t->y : t->x; };
  std::sort(row.begin(), row.end(),
            [&](const SvgText* a, const SvgText* b) { return along(a) < along(b); });
  double ax, ay;
  if (e.right_aligned) {
    to_svg(e.right - e.last_advance, e.baseline, &ax, &ay);
    const SvgText* last = GlyphAt(svg, e.chars.back(), ax, ay);
    ASSERT_NE(last, nullptr) << "last character not ending at the box's right edge";
    // Walk back from the last character.
    std::size_t k = e.chars.size();
    double limit = along(last) + 1e-9;
    for (auto it = row.rbegin(); it != row.rend() && k > 0; ++it) {
      if (along(*it) > limit) continue;
      if ((*it)->text == e.chars[k - 1]) {
        --k;
        limit = along(*it) - 1e-9;
      }
    }
    EXPECT_EQ(k, 0u) << "characters missing before the end";
  } else {
    to_svg(e.start, e.baseline, &ax, &ay);
    const SvgText* first = GlyphAt(svg, e.chars.front(), ax, ay);
    ASSERT_NE(first, nullptr) << "first character not at the box's left edge " << ax << ", " << ay;
    std::size_t k = 0;
    double from = along(first) - 1e-9;
    for (const SvgText* t : row) {
      if (k == e.chars.size()) break;
      if (along(t) < from) continue;
      if (t->text == e.chars[k]) {
        ++k;
        from = along(t) + 1e-9;
      }
    }
    EXPECT_EQ(k, e.chars.size()) << "characters missing after the start";
  }
}

TEST(WmfReadBack, EveryTextStandsWhereTheLayoutPutsIt) {
  const PageModel page = InvoicePage();
  TempDir dir;
  const Svg svg = ToSvg(WritePage(dir, page, "p.wmf"), 15000, 7000);
  ASSERT_GT(svg.width, 0);
  // The SVG is the page: 15 x 7 in at 100 pixels per inch, and the white
  // sheet fills it.
  EXPECT_NEAR(svg.width, 1500, 1);
  EXPECT_NEAR(svg.height, 700, 1);
  ASSERT_FALSE(svg.rects.empty());
  EXPECT_NEAR(svg.rects[0].x, 0, 1);
  EXPECT_NEAR(svg.rects[0].y, 0, 1);
  EXPECT_NEAR(svg.rects[0].width, svg.width, 1);
  EXPECT_NEAR(svg.rects[0].height, svg.height, 1);
  const SvgMap map{0, 0, svg.width / page.width, svg.height / page.height};
  EXPECT_NEAR(map.scale_x, map.scale_y, 1e-3);
  const std::vector<ExpectedText> expected = ExpectedTexts(page);
  ASSERT_EQ(expected.size(), 98u);  // 114 controls less 8 blank ones a half
  for (const ExpectedText& e : expected) ExpectTextAt(svg, e, map, false, page.width);
}

TEST(WmfReadBack, AmountsEndAtTheRightEdgeOfTheirColumn) {
  const PageModel page = InvoicePage();
  TempDir dir;
  const Svg svg = ToSvg(WritePage(dir, page, "p.wmf"), 15000, 7000);
  const double scale = svg.width / page.width;
  // The four amount columns: x of the controls, 15 cells of half an em.
  constexpr double kCell = 1000.0 / 14.4;
  int checked = 0;
  for (const ExpectedText& e : ExpectedTexts(page)) {
    const ControlSpec& def = page.controls[static_cast<std::size_t>(e.control - 1)].def;
    if (def.picture != "N15" && def.picture != "N15b") continue;
    SCOPED_TRACE(e.text);
    const double edge = def.x + 15 * kCell;
    const SvgText* last = GlyphAt(svg, e.chars.back(), (edge - kCell) * scale, e.baseline * scale);
    ASSERT_NE(last, nullptr);
    EXPECT_NEAR(last->x + kCell * scale, edge * scale, 1.0);
    ++checked;
  }
  EXPECT_EQ(checked, 2 * (4 + 12 + 6));  // totals, values, bases not blank
}

TEST(WmfReadBack, LandscapeTurnsThePageOntoATallSheet) {
  const PageModel page = InvoicePage(/*landscape=*/true);
  TempDir dir;
  const Svg svg = ToSvg(WritePage(dir, page, "p.wmf"), 7000, 15000);
  EXPECT_NEAR(svg.width, 700, 1);
  EXPECT_NEAR(svg.height, 1500, 1);
  ASSERT_FALSE(svg.rects.empty());
  EXPECT_NEAR(svg.rects[0].x, 0, 1);
  EXPECT_NEAR(svg.rects[0].y, 0, 1);
  EXPECT_NEAR(svg.rects[0].width, svg.width, 1);
  EXPECT_NEAR(svg.rects[0].height, svg.height, 1);
  const SvgMap map{0, 0, svg.width / page.height, svg.height / page.width};
  for (const ExpectedText& e : ExpectedTexts(page)) ExpectTextAt(svg, e, map, true, page.width);
}

TEST(WmfReadBack, FontOverrideSetsFaceSizeWeightAndColour) {
  // Colours are 0x00BBGGRR; wmf2svg names the pure ones.
  struct Row {
    Long color;
    const char* fill;
  };
  for (const Row& row :
       {Row{0x0000FF, "fill:red"}, Row{0xFF0000, "fill:blue"}, Row{0x00FF00, "fill:lime"}}) {
    SCOPED_TRACE(row.fill);
    FontSpec font{"Arial", 12, true, row.color, 700};
    const PageModel page = InvoicePage(false, font);
    TempDir dir;
    const Svg svg = ToSvg(WritePage(dir, page, "p.wmf"), 15000, 7000);
    ASSERT_FALSE(svg.texts.empty());
    const double px_per_point = svg.width / 15.0 / 72.0;
    for (const SvgText& t : svg.texts) {
      ASSERT_NE(t.style.find("font-weight:bold"), std::string::npos) << t.style;
      ASSERT_NE(t.style.find(row.fill), std::string::npos) << t.style;
      const std::size_t at = t.style.find("font-size:");
      ASSERT_NE(at, std::string::npos);
      EXPECT_NEAR(std::stod(t.style.substr(at + 10)), 12 * px_per_point, 0.1);
    }
    const SvgMap map{0, 0, svg.width / page.width, svg.height / page.height};
    for (const ExpectedText& e : ExpectedTexts(page)) ExpectTextAt(svg, e, map, false, page.width);
  }
}

TEST(WmfReadBack, CharactersOutsideWindows1252) {
  // Text -> bytes stored: Windows-1252 where it has the character, a
  // transliteration or "?" where it has not; each byte keeps an advance.
  struct Row {
    const char* text;
    const char* bytes;
  };
  const Row rows[] = {
      {"€ 1,896", "\x80 1,896"}, {"“Ó” ñ", "\x93\xD3\x94 \xF1"}, {"A→B", "A->B"}, {"Ω 12", "O 12"},
      {"中 12", "? 12"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    PageModel page;
    PlacedControl c;
    c.def = {1000, 1000, 0, 0, "s60", Align::kLeft, 'R'};
    c.text = row.text;
    c.font = {"Sans Serif 12cpi", 10, false, 0, 0};
    page.controls.push_back(c);
    TempDir dir;
    const std::string path = WritePage(dir, page, "p.wmf");
    WmfFile f;
    ASSERT_TRUE(ReadWmf(ReadBytes(path), &f));
    const std::vector<TextRecord> texts = TextRecords(f);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].bytes, row.bytes);
    ASSERT_EQ(texts[0].dx.size(), texts[0].bytes.size());
    int sum = 0;
    for (int16_t d : texts[0].dx) sum += d;
    const double width = render::Measure(render::ResolveFont(c.font), row.text)->width;
    EXPECT_NEAR(sum, width, 1.0);
    // libwmf reads the record whole: the last byte drawn where the text ends.
    const Svg svg = ToSvg(path, 15000, 7000);
    ASSERT_EQ(svg.texts.size(), texts[0].bytes.size());
    const double scale = svg.width / page.width;
    EXPECT_NEAR(svg.texts.back().x + texts[0].dx.back() * scale, (1000 + width) * scale, 1.0);
  }
}

// ---- The report engine's page capture. ----

TEST(WmfCapture, EachFinishedPageBecomesANumberedFile) {
  TempDir dir;
  PageQueue queue;
  Report report(InvoiceLayout());
  report.Open();
  WmfCapturer capturer(dir.path());
  report.SetPageQueue(
      &queue, [&capturer](const PageModel& page, int n) { return capturer.Capture(page, n); });
  for (int i = 0; i < 3; ++i) report.PrintBand(InvoiceTexts());  // one band fills a page
  report.EndPage();
  ASSERT_EQ(queue.size(), 3u);
  for (int n = 1; n <= 3; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "/page%03d.wmf", n);
    const std::string file(queue[static_cast<std::size_t>(n - 1)].filename.trimmed());
    EXPECT_EQ(file, dir.path() + name);
    EXPECT_TRUE(capturer.last().ok()) << capturer.last().message();
    const Svg svg = ToSvg(file, 15000, 7000);
    const PageModel& page = report.Pages()[static_cast<std::size_t>(n - 1)];
    std::size_t glyphs = 0;  // one per character drawn: boxed texts as far as they fit whole
    for (const ExpectedText& e : ExpectedTexts(page)) glyphs += ToLatin1(e.text).size();
    EXPECT_EQ(svg.texts.size(), glyphs) << "page " << n;
    const SvgMap map{0, 0, svg.width / page.width, svg.height / page.height};
    for (const ExpectedText& e : ExpectedTexts(page)) {
      if (e.text == kClient) ExpectTextAt(svg, e, map, false, page.width);
    }
  }
}

TEST(WmfCapture, AFailedPageHasNoNameAndTellsWhy) {
  TempDir dir;
  const std::string missing = dir.File("no-such-folder");
  WmfCapturer capture(missing);
  EXPECT_EQ(capture.Capture(InvoicePage(), 7), "");
  const std::string why = capture.last().message();
  EXPECT_NE(why.find(missing + "/page007.wmf"), std::string::npos) << why;
  EXPECT_NE(why.find("No such file or directory"), std::string::npos) << why;
  // The next page that works clears the error.
  std::filesystem::create_directory(missing);
  EXPECT_EQ(capture.Capture(InvoicePage(), 8), missing + "/page008.wmf");
  EXPECT_TRUE(capture.last().ok()) << capture.last().message();
  WmfCapturer slashed(dir.path() + "/");
  EXPECT_EQ(slashed.Capture(InvoicePage(), 1000), dir.File("page1000.wmf"));
  EXPECT_TRUE(slashed.last().ok()) << slashed.last().message();
}

TEST(WmfFile, WriteFailuresAreReportedAndLeaveNoFile) {
  TempDir dir;
  struct Row {
    std::string path;
    const char* reason;
  };
  const Row rows[] = {
      {dir.File("missing/p.wmf"), "No such file or directory"},
      {dir.path(), "Is a directory"},
      {"/dev/full", "No space left on device"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    const Status written = WriteWmfPage(InvoicePage(), row.path);
    const std::string& error = written.message();
    EXPECT_FALSE(written.ok());
    EXPECT_NE(error.find(row.path), std::string::npos) << error;
    EXPECT_NE(error.find(row.reason), std::string::npos) << error;
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  EXPECT_TRUE(std::filesystem::exists("/dev/full"));

  PageModel huge;
  huge.width = 40000;
  const Status huge_written = WriteWmfPage(huge, dir.File("huge.wmf"));
  EXPECT_FALSE(huge_written.ok());
  EXPECT_NE(huge_written.message().find("does not fit"), std::string::npos)
      << huge_written.message();
}

TEST(WmfFile, ATextTooLongForItsRecordFailsThePage) {
  // EXTTEXTOUT counts its bytes in a signed 16-bit word: 32767 fit.
  auto page_with = [](std::size_t chars) {
    PageModel page;
    PlacedControl c;
    c.def = {1000, 1000, 0, 0, "", Align::kLeft, 'R'};
    c.text = std::string(chars, 'W');
    c.font = {"Sans Serif 12cpi", 10, false, 0, 0};
    page.controls.push_back(c);
    return page;
  };
  TempDir dir;
  WmfFile f;
  ASSERT_TRUE(ReadWmf(ReadBytes(WritePage(dir, page_with(32767), "longest.wmf")), &f));
  const std::vector<TextRecord> texts = TextRecords(f);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].bytes, std::string(32767, 'W'));
  EXPECT_EQ(texts[0].dx.size(), 32767u);

  const std::string path = dir.File("too-long.wmf");
  const Status written = WriteWmfPage(page_with(32768), path);
  EXPECT_FALSE(written.ok());
  EXPECT_NE(written.message().find(path + ": cannot build its records"), std::string::npos)
      << written.message();
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace kvd27::render_test
