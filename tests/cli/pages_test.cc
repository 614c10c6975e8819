// Every page of a generated month, as the built kvd27 command writes it to
// disk and as readers other than ours read it back: the metafile's records
// read after the format's description, the faces they name measured from
// the font files through FreeType, and libwmf's wmf2svg drawing them.
//
// A text's box runs along its baseline over the advances the record gives
// (what a player draws with), clipped to the record's rectangle, and from
// the highest to the lowest ink of its letters in the face named. No two
// boxes of a page may meet, and with KVD27:NumeroFactura "S" each half
// carries its invoice's number.
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include <gtest/gtest.h>
#include <iconv.h>
#include <sqlite3.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "tests/cli/process.h"
#include "tests/support/process.h"
#include "tests/support/sqlite_file.h"

namespace kvd27::test {
namespace {

using testing::Sql;

// ---- The metafile's texts, read by hand. ----

struct PageText {
  std::string face;
  int em = 0, weight = 0;  // em height in page units, 400/700
  int x = 0, y = 0;        // reference point: left end of the baseline
  bool clipped = false;
  int clip[4] = {};     // left, top, right, bottom
  std::string bytes;    // Windows-1252
  std::vector<int> dx;  // advance of each byte

  bool operator==(const PageText& o) const {
    return std::tie(face, em, weight, x, y, clipped, bytes, dx) ==
               std::tie(o.face, o.em, o.weight, o.x, o.y, o.clipped, o.bytes, o.dx) &&
           std::equal(clip, clip + 4, o.clip);
  }
};

int Word(const std::string& b, std::size_t at) {
  return static_cast<int16_t>(static_cast<unsigned char>(b[at]) |
                              static_cast<unsigned char>(b[at + 1]) << 8);
}

// Records after the placeable (22 bytes) and standard (18 bytes) headers:
// size in words (4 bytes), function (2 bytes), parameters. Objects take the
// lowest free slot; the pages delete none before their end.
std::vector<PageText> ReadTexts(const std::string& b) {
  std::vector<PageText> texts;
  std::vector<std::tuple<std::string, int, int>> objects;  // face, em, weight ("" not a font)
  std::tuple<std::string, int, int> font;
  for (std::size_t at = 40; at + 6 <= b.size();) {
    const std::size_t words = static_cast<std::uint16_t>(Word(b, at)) |
                              static_cast<std::size_t>(static_cast<std::uint16_t>(Word(b, at + 2)))
                                  << 16;
    const int function = static_cast<std::uint16_t>(Word(b, at + 4));
    const std::size_t p = at + 6;
    if (words < 3 || at + 2 * words > b.size()) {
      ADD_FAILURE() << "record past the end at byte " << at;
      break;
    }
    if (function == 0x02FB) {  // CREATEFONTINDIRECT
      const std::string face = b.substr(p + 18, 2 * words - 6 - 18);
      objects.emplace_back(face.substr(0, face.find('\0')), -Word(b, p), Word(b, p + 8));
    } else if (function == 0x02FA || function == 0x02FC) {  // pen, brush
      objects.emplace_back("", 0, 0);
    } else if (function == 0x012D) {  // SELECTOBJECT
      const auto& o = objects.at(static_cast<std::size_t>(Word(b, p)));
      if (!std::get<0>(o).empty()) font = o;
    } else if (function == 0x0A32) {  // EXTTEXTOUT
      PageText t;
      std::tie(t.face, t.em, t.weight) = font;
      t.y = Word(b, p);
      t.x = Word(b, p + 2);
      const int n = Word(b, p + 4);
      t.clipped = (Word(b, p + 6) & 0x0004) != 0;
      std::size_t q = p + 8;
      if (Word(b, p + 6) & 0x0006) {
        for (int i = 0; i < 4; ++i) t.clip[i] = Word(b, q + 2 * static_cast<std::size_t>(i));
        q += 8;
      }
      t.bytes = b.substr(q, static_cast<std::size_t>(n));
      q += static_cast<std::size_t>((n + 1) / 2 * 2);
      for (int i = 0; i < n; ++i) t.dx.push_back(Word(b, q + 2 * static_cast<std::size_t>(i)));
      texts.push_back(t);
    } else if (function == 0) {
      break;
    }
    at += 2 * words;
  }
  return texts;
}

std::string Utf8(const std::string& cp1252) {
  iconv_t cd = iconv_open("UTF-8", "CP1252");
  std::string out(cp1252.size() * 4, '\0');
  char* in = const_cast<char*>(cp1252.data());
  char* dst = out.data();
  std::size_t in_left = cp1252.size(), out_left = out.size();
  iconv(cd, &in, &in_left, &dst, &out_left);
  iconv_close(cd);
  out.resize(out.size() - out_left);
  return out;
}

// ---- Ink of a face's letters, from its font file. ----

class Faces {
 public:
  Faces() { FT_Init_FreeType(&library_); }
  ~Faces() {
    for (auto& [key, face] : faces_) FT_Done_Face(face.face);
    FT_Done_FreeType(library_);
  }

  // Highest and lowest ink of the character (Windows-1252 byte) above the
  // baseline, in ems. A digit counts as the tallest and deepest of the
  // face's digits and capitals: the page may draw other digit forms (lining)
  // than the face's default ones.
  std::pair<double, double> Ink(const std::string& family, int weight, unsigned char byte) {
    Face& f = Load(family, weight);
    if (byte >= '0' && byte <= '9') return f.digits;
    return GlyphInk(f, Utf8(std::string(1, static_cast<char>(byte))));
  }

 private:
  struct Face {
    FT_Face face = nullptr;
    std::pair<double, double> digits;
  };

  std::pair<double, double> GlyphInk(const Face& f, const std::string& utf8) {
    const unsigned char* u = reinterpret_cast<const unsigned char*>(utf8.data());
    unsigned long code = u[0];
    if (utf8.size() == 2) code = (u[0] & 0x1Fu) << 6 | (u[1] & 0x3Fu);
    if (utf8.size() == 3) code = (u[0] & 0x0Fu) << 12 | (u[1] & 0x3Fu) << 6 | (u[2] & 0x3Fu);
    FT_Load_Glyph(f.face, FT_Get_Char_Index(f.face, code), FT_LOAD_NO_SCALE);
    const FT_Glyph_Metrics& m = f.face->glyph->metrics;
    const double em = f.face->units_per_EM;
    return {m.horiBearingY / em, (m.horiBearingY - m.height) / em};
  }

  Face& Load(const std::string& family, int weight) {
    const std::string key = family + ":" + std::to_string(weight);
    auto it = faces_.find(key);
    if (it != faces_.end()) return it->second;
    const std::string name = family + (weight >= 600 ? ":bold" : "");
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(name.c_str()));
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    FcChar8* file = nullptr;
    FcChar8* matched = nullptr;
    Face f;
    if (match && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch &&
        FcPatternGetString(match, FC_FAMILY, 0, &matched) == FcResultMatch) {
      EXPECT_EQ(FT_New_Face(library_, reinterpret_cast<const char*>(file), 0, &f.face), 0);
    }
    EXPECT_NE(f.face, nullptr) << "no font file for " << name;
    if (match) FcPatternDestroy(match);
    f.digits = {0, 0};
    for (const char* c : {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "H"}) {
      const auto [top, bottom] = GlyphInk(f, c);
      f.digits.first = std::max(f.digits.first, top);
      f.digits.second = std::min(f.digits.second, bottom);
    }
    return faces_.emplace(key, f).first->second;
  }

  FT_Library library_ = nullptr;
  std::map<std::string, Face> faces_;
};

struct Box {
  double left, top, right, bottom;
};

Box BoxOf(const PageText& t, Faces& faces) {
  double advance = 0, top = 0, bottom = 0;
  for (std::size_t i = 0; i < t.bytes.size(); ++i) {
    advance += t.dx[i];
    if (t.bytes[i] == ' ') continue;
    const auto [up, down] = faces.Ink(t.face, t.weight, static_cast<unsigned char>(t.bytes[i]));
    top = std::max(top, up);
    bottom = std::min(bottom, down);
  }
  Box b{double(t.x), t.y - top * t.em, t.x + advance, t.y - bottom * t.em};
  if (t.clipped) {
    b.left = std::max<double>(b.left, t.clip[0]);
    b.top = std::max<double>(b.top, t.clip[1]);
    b.right = std::min<double>(b.right, t.clip[2]);
    b.bottom = std::min<double>(b.bottom, t.clip[3]);
  }
  return b;
}

bool Meet(const Box& a, const Box& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// ---- The month. ----

std::vector<std::vector<std::string>> Query(const std::string& db, const std::string& sql) {
  sqlite3* h = nullptr;
  std::vector<std::vector<std::string>> rows;
  if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return rows;
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(h, sql.c_str(), -1, &s, nullptr) == SQLITE_OK) {
    while (sqlite3_step(s) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int c = 0; c < sqlite3_column_count(s); ++c) {
        const unsigned char* v = sqlite3_column_text(s, c);
        row.emplace_back(v ? reinterpret_cast<const char*>(v) : "");
      }
      rows.push_back(row);
    }
  }
  sqlite3_finalize(s);
  sqlite3_close(h);
  return rows;
}

constexpr int kInvoices = 220;

class GeneratedMonth : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = (dir_ / "month.db").string();
    const std::string out = dir_.File("gen.out"), err = dir_.File("gen.err");
    const pid_t pid =
        testing::StartProcess({KVD27_BENCH, "generate", "--db", db_, "--agreements",
                               std::to_string(kInvoices), "--movements", "12", "--seed", "27"},
                              dir_.path(), out, err);
    ASSERT_EQ(testing::WaitForProcess(pid), 0) << ReadFile(err);
    // Descriptions with every Spanish accent, some longer than their box.
    Sql(db_,
        "UPDATE CRG SET DESCRIPCION = CASE RENGLON % 3 "
        "WHEN 0 THEN 'ÑANDÚ ÁGIL: PRESTACIÓN, AÑO Y MES DE CAUSACIÓN DE LA NÓMINA ÍNTEGRA' "
        "WHEN 1 THEN 'GESTIÓN ÚNICA DE ÉXITO' ELSE DESCRIPCION || ' ÁÉÍÓÚÑ' END");
    Sql(db_,
        "UPDATE PRO SET DIRECCION = 'Vía Ñuñoa Ávila Épica Ínsula Órbita Única ' || "
        "DIRECCION WHERE NIT % 3 = 0");
  }

  // The pages of a run with the setting at `value`, in page order.
  std::vector<std::vector<PageText>> Pages(const std::string& value, const std::string& folder) {
    std::filesystem::create_directory(dir_ / folder);
    ProcessResult r =
        RunKvd27({"settings", "--db", db_, "KVD27:NumeroFactura", value}, dir_.path());
    EXPECT_EQ(r.status, 0) << r.err;
    r = RunKvd27({"run", "--db", db_, "--date", "2026-11-30", "--destination", "MetaFile",
                  "--preview", "none", "GLOBAL"},
                 dir_ / folder);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::vector<PageText>> pages;
    for (int n = 1;; ++n) {
      char name[32];
      std::snprintf(name, sizeof name, "factura%03d.wmf", n);
      const std::filesystem::path path = dir_ / folder / name;
      if (!std::filesystem::exists(path)) break;
      pages.push_back(ReadTexts(ReadFile(path)));
    }
    return pages;
  }

  TempDir dir_;
  std::string db_;
};

TEST_F(GeneratedMonth, NoTwoTextsMeetAndEachHalfCarriesItsNumber) {
  const std::vector<std::vector<PageText>> numbered = Pages(" s ", "numbered");
  ASSERT_GE(numbered.size(), static_cast<std::size_t>(kInvoices));
  // The registered invoices in the order they were drawn, which is the
  // order of the pages.
  const auto registered = Query(db_, "SELECT TRIM(N_FACTURA), TRIM(NIT) FROM FCT ORDER BY ID");
  ASSERT_EQ(registered.size(), numbered.size());

  Faces faces;
  int accented = 0;
  for (std::size_t p = 0; p < numbered.size(); ++p) {
    SCOPED_TRACE("page " + std::to_string(p + 1));
    const std::vector<PageText>& page = numbered[p];
    std::vector<Box> boxes;
    for (const PageText& t : page) boxes.push_back(BoxOf(t, faces));
    for (std::size_t i = 0; i < page.size(); ++i) {
      for (std::size_t j = i + 1; j < page.size(); ++j) {
        EXPECT_FALSE(Meet(boxes[i], boxes[j]))
            << "\"" << Utf8(page[i].bytes) << "\" (" << page[i].face << ") meets \""
            << Utf8(page[j].bytes) << "\" (" << page[j].face << ")";
      }
      if (page[i].bytes.find_first_of("\xD1\xC1\xC9\xCD\xD3\xDA") != std::string::npos) ++accented;
    }
    // "Factura No. N" once on each half, N the invoice registered for
    // this page, whose client's tax id the page shows.
    const std::string want = "Factura No. " + registered[p][0];
    std::vector<int> at;
    bool nit_shown = false;
    for (const PageText& t : page) {
      if (t.bytes.rfind("Factura No.", 0) == 0) {
        EXPECT_EQ(t.bytes, want);
        at.push_back(t.x);
      }
      nit_shown = nit_shown || t.bytes.rfind(registered[p][1] + "-", 0) == 0;
    }
    EXPECT_EQ(at, (std::vector<int>{4990, 11656}));
    EXPECT_TRUE(nit_shown) << registered[p][1];
    if (HasFailure()) break;
  }
  EXPECT_GT(accented, kInvoices * 4);

  // Any other value: the same pages without the number, text for text.
  for (const char* value : {"N", ""}) {
    SCOPED_TRACE(std::string("KVD27:NumeroFactura '") + value + "'");
    Sql(db_, "DELETE FROM FCT; UPDATE CNS SET CONSECUTIVO = 0");
    const std::vector<std::vector<PageText>> plain =
        Pages(value, std::string("plain") + (*value ? value : "-blank"));
    ASSERT_EQ(plain.size(), numbered.size());
    for (std::size_t p = 0; p < plain.size(); ++p) {
      std::vector<PageText> without;
      for (const PageText& t : numbered[p]) {
        if (t.bytes.rfind("Factura No.", 0) != 0) without.push_back(t);
      }
      ASSERT_TRUE(plain[p] == without) << "page " << p + 1;
      ASSERT_LE(plain[p].size(), 114u);
    }
  }
}

// What a metafile player draws of a page: wmf2svg's characters are the
// records' characters, none more, so a text cut by its box is cut at a
// whole character in the file as in the drawing.
TEST_F(GeneratedMonth, APlayerDrawsTheRecordsCharactersOnly) {
  const std::vector<std::vector<PageText>> pages = Pages("S", "pages");
  ASSERT_GE(pages.size(), static_cast<std::size_t>(kInvoices));
  for (std::size_t p = 0; p < pages.size(); p += 37) {
    SCOPED_TRACE("page " + std::to_string(p + 1));
    char name[32];
    std::snprintf(name, sizeof name, "pages/factura%03d.wmf", static_cast<int>(p + 1));
    const std::string svg = dir_.File("p.svg");
    const std::string err = dir_.File("wmf2svg.err");
    const pid_t pid = testing::StartProcess({KVD27_WMF2SVG, "-o", svg, dir_.File(name)},
                                            dir_.path(), dir_.File("wmf2svg.out"), err);
    ASSERT_EQ(testing::WaitForProcess(pid), 0) << ReadFile(err);
    std::multiset<char> drawn, written;
    const std::string s = ReadFile(svg);
    for (std::size_t at = s.find("<text"); at != std::string::npos; at = s.find("<text", at + 1)) {
      const std::size_t open = s.find('>', at), close = s.find("</text>", at);
      std::string ch = s.substr(open + 1, close - open - 1);
      ch.erase(0, ch.find_first_not_of("\n\t"));
      if (ch == "&amp;") ch = "&";
      if (ch == "&lt;") ch = "<";
      if (ch == "&gt;") ch = ">";
      ASSERT_EQ(ch.size(), 1u) << ch;
      drawn.insert(ch[0]);
    }
    for (const PageText& t : pages[p]) {
      for (char c : t.bytes) written.insert(c);
    }
    EXPECT_EQ(drawn, written);
  }
}

}  // namespace
}  // namespace kvd27::test
