#include "platform/render/fonts.h"

#include <fontconfig/fontconfig.h>
#include <hb.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>
#include <strings.h>

#include <array>
#include <mutex>
#include <unordered_map>

namespace kvd27::render {

namespace {

// Faces the reports name and what stands in for each when it is missing.
// The substitutes are metric-compatible (Liberation Sans for Arial) or the
// closest free cut: EB Garamond's 12-point optical size for body text, with
// lining digits because its default old-style digits wander around the
// amounts' baseline (Debian's bold cut of it lacks accented letters, so
// fontconfig draws bold from the regular cut, emboldened, and "ñ" stays in
// the face). For the 12-characters-per-inch printer face, Inconsolata: a
// sans-serif fixed-pitch face with every Latin-1 letter, whose cell is half
// an em (14.4 characters per inch at 10 points, 0.06944 in). Cells of a
// twelfth of an inch cannot hold the layout: the due date starts 1.51 in
// after "Fecha de Vencimiento:" on the copy, and 21 such cells are 1.75 in.
// Half-em cells end the label 0.05 in before the date, and keep a full
// "LOC:CCOSTO" (40 cells) clear of the invoice date above it. The face has
// one weight, emboldened for bold.
struct Substitute {
  const char* face;
  const char* family;
  const char* features;
};
constexpr Substitute kSubstitutes[] = {
    {"Arial", "Liberation Sans", ""},
    {"Garamond", "EB Garamond 12", "lnum"},
    {"Sans Serif 12cpi", "Inconsolata", ""},
};

// Layouts are measured at 1000 dots per inch, so one device unit is one
// thousandth of an inch, the unit of page models.
constexpr double kUnitsPerInch = 1000.0;

// Caches grow with the distinct texts of a run, each holding its layout (a
// few kilobytes) once laid out or drawn; past this many entries the text
// cache starts again (entries still in use stay alive through their shared
// pointers).
constexpr std::size_t kMaxCachedTexts = 2048;

struct FaceInfo {
  std::string family;
  std::string features;
  bool fixed_pitch = false;
};

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// Characters a text may hold to be shaped straight through HarfBuzz (see
// Engine::Direct): Latin letters with their accents and combining marks, and
// the punctuation, currency and symbols around them. No controls, spaces
// other than the two of Latin-1, format characters (soft hyphen, joiners,
// direction marks), right-to-left or other scripts, variation selectors or
// emoji: Pango itemizes or shapes those in ways a single run would not.
struct CodeRange {
  char32_t first, last;
};
constexpr CodeRange kDirectRanges[] = {
    {0x0020, 0x007E},  // ASCII
    {0x00A0, 0x00AC},  // Latin-1 but the soft hyphen
    {0x00AE, 0x024F},  // ... and Latin Extended-A and B
    {0x0300, 0x034E},  // combining marks but the grapheme joiner
    {0x0350, 0x036F},  //
    {0x1E00, 0x1EFF},  // Latin Extended Additional
    {0x2010, 0x2027},  // dashes, quotes, bullets, ellipsis
    {0x2030, 0x205E},  // per mille, primes, angle quotes
    {0x20A0, 0x20CF},  // currency
    {0x2100, 0x22FF},  // letterlike, number forms, arrows, operators
};
constexpr char32_t kDirectLimit = 0x2300;

// What a character is to the direct shaping of one font.
enum DirectClass : unsigned char {
  kUnclassified = 0,
  kRefused,  // the text is laid out by Pango
  kCommon,   // punctuation, symbols, marks: a text of only these is Common
  kLatin,    // a Latin letter: the run is Latin
};

struct FontEntry {
  PangoFontDescription* desc = nullptr;
  bool have_metrics = false;
  FontMetrics metrics;
  std::shared_ptr<MeasuredText> cell;  // "0": the cell of a fixed-pitch face
  // Characters whose advances add up in this font but for pair kerning
  // (see Additive): their single advance, -1 for the others, and what a pair
  // adds to the advance of its first and of its second character.
  bool additive_checked = false;
  double additive_baseline = 0;
  std::array<double, 128> additive{};
  std::unordered_map<int, std::pair<double, double>> kern;  // (a << 8 | b)
  // Direct shaping (see Direct), set up and checked at the font's first
  // text that needs shaping: the font Pango's layout draws the text with,
  // its HarfBuzz font and coverage, the features and the baseline of the
  // line; null font when texts of this font are always laid out.
  bool direct_checked = false;
  PangoFont* direct_font = nullptr;
  hb_font_t* hb_font = nullptr;  // owned by direct_font
  PangoCoverage* coverage = nullptr;
  std::vector<hb_feature_t> features;
  double direct_baseline = 0;
  std::vector<DirectClass> classes;  // by code point below kDirectLimit, on first use
  // The font's measured texts, looked up by the text alone.
  std::unordered_map<std::string, std::shared_ptr<MeasuredText>, TextHash, std::equal_to<>> texts;
};

// Numbers, dates and amounts: most of a page's fresh texts.
constexpr std::string_view kAdditiveCandidates = "0123456789.,-/:#$ ";

// Texts laid out and shaped directly when a font is first shaped directly:
// any difference and its texts are always laid out. Ligatures, kerning
// pairs, accents precomposed and combining, lining digits among letters,
// symbols, spaces at the ends.
constexpr const char* kDirectChecks[] = {
    "Oficina fi ffl fl Th AV To Wa Yo",
    "Señora Núñez Güell Ávila Érika",
    "Calle 12 # 34-56, Bogotá D.C. Tel. 601 2345678",
    "x\u0301 «€ 1.234,56» © — § ± № ™",
    "  Sr.  Pérez  ",
};

// Each glyph's advance goes to the cluster (first byte) it belongs to; a
// cluster of several characters (a ligature) shares its advance evenly.
// Pango's layout and direct shaping both measure through here.
class Clusters {
 public:
  explicit Clusters(std::size_t bytes) : width_(bytes, 0), start_(bytes, false) {}

  void Add(std::size_t byte, long width) {
    if (byte >= width_.size()) return;
    start_[byte] = true;
    width_[byte] += width;
  }

  // The advances of the text's characters and their sum.
  void Measure(MeasuredText* m) const {
    const std::size_t n = width_.size();
    m->advances.reserve(n);
    std::size_t i = 0;
    double total = 0;
    while (i < n) {
      std::size_t end = i + 1;
      int chars = 1;
      while (end < n && !start_[end]) {
        if ((static_cast<unsigned char>(m->text[end]) & 0xC0) != 0x80) ++chars;
        ++end;
      }
      const double each = width_[i] / double(PANGO_SCALE) / chars;
      for (int c = 0; c < chars; ++c) m->advances.push_back(each);
      total += each * chars;
      i = end;
    }
    m->width = total;
  }

 private:
  std::vector<long> width_;
  std::vector<bool> start_;
};

std::string AliasConfig() {
  // <accept> puts the substitute after the named face: a real Arial or
  // Garamond, when installed, is still preferred.
  std::string xml =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n";
  for (const Substitute& s : kSubstitutes) {
    xml += std::string("<alias binding=\"same\"><family>") + s.face + "</family><accept><family>" +
           s.family + "</family></accept></alias>\n";
  }
  xml += "</fontconfig>\n";
  return xml;
}

class Engine {
 public:
  static Engine& Get() {
    // Never destroyed: layouts handed out may outlive static destruction.
    static Engine* engine = new Engine;
    return *engine;
  }

  std::recursive_mutex mu;

  const FaceInfo& Face(const std::string& face) {
    auto it = faces_.find(face);
    if (it != faces_.end()) return it->second;
    return faces_.emplace(face, LookUp(face)).first->second;
  }

  FontEntry& Entry(const ResolvedFont& font) {
    // A page asks for the same font many times in a row.
    if (last_entry_ != nullptr && last_key_ == font.Key()) return *last_entry_;
    const std::string& key = font.Key();
    auto it = fonts_.find(key);
    if (it != fonts_.end()) {
      last_key_ = key;
      last_entry_ = &it->second;
      return it->second;
    }
    FontEntry e;
    e.desc = pango_font_description_new();
    pango_font_description_set_family(e.desc, font.family.c_str());
    pango_font_description_set_size(e.desc, static_cast<gint>(font.size * PANGO_SCALE + 0.5));
    pango_font_description_set_weight(e.desc, static_cast<PangoWeight>(font.weight));
    FontEntry& added = fonts_.emplace(key, std::move(e)).first->second;
    last_key_ = key;
    last_entry_ = &added;
    return added;
  }

  const FontMetrics& Metrics(const ResolvedFont& font) {
    FontEntry& e = Entry(font);
    if (e.have_metrics) return e.metrics;
    PangoFont* f = pango_context_load_font(context_, e.desc);
    if (f) {
      PangoFontMetrics* m = pango_font_get_metrics(f, pango_context_get_language(context_));
      e.metrics.ascent = pango_font_metrics_get_ascent(m) / double(PANGO_SCALE);
      e.metrics.descent = pango_font_metrics_get_descent(m) / double(PANGO_SCALE);
      e.metrics.line_height = pango_font_metrics_get_height(m) / double(PANGO_SCALE);
      if (e.metrics.line_height <= 0) e.metrics.line_height = e.metrics.ascent + e.metrics.descent;
      pango_font_metrics_unref(m);
      g_object_unref(f);
    }
    e.metrics.digit_width = Text(font, "0")->width;
    e.have_metrics = true;
    return e.metrics;
  }

  std::shared_ptr<const MeasuredText> Text(const ResolvedFont& font, std::string_view text) {
    // Texts measured without shaping are not kept: they cost less to
    // measure again than the room they would take from shaped ones.
    std::shared_ptr<MeasuredText> m =
        font.fixed_pitch ? FixedPitch(font, text) : Additive(font, text);
    if (m) return m;
    // Found without building a key: most texts of a page were measured on
    // the page before.
    FontEntry& e = Entry(font);
    auto it = e.texts.find(text);
    if (it != e.texts.end()) return it->second;
    m = Direct(font, &e, text);
    if (!m) m = LayOut(font, text);
    if (cached_texts_ >= kMaxCachedTexts) {
      for (auto& [key, f] : fonts_) f.texts.clear();
      cached_texts_ = 0;
    }
    e.texts.emplace(std::string(text), m);
    ++cached_texts_;
    return m;
  }

 private:
  Engine() {
    config_ = FcInitLoadConfig();
    const std::string xml = AliasConfig();
    FcConfigParseAndLoadFromMemory(config_, reinterpret_cast<const FcChar8*>(xml.c_str()), FcTrue);
    FcConfigBuildFonts(config_);
    map_ = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
    pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(map_), config_);
    context_ = pango_font_map_create_context(map_);
    pango_cairo_context_set_resolution(context_, kUnitsPerInch);
    // Unhinted outlines and unrounded positions: at a thousandth of an inch
    // per unit, hinting or rounding would move every glyph by whole units.
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(context_, options);
    cairo_font_options_destroy(options);
    pango_context_set_round_glyph_positions(context_, FALSE);
    pango_context_set_language(context_, pango_language_from_string("es"));
    language_ = pango_context_get_language(context_);
    hb_language_ = hb_language_from_string(pango_language_to_string(language_), -1);
    buffer_ = hb_buffer_create();
  }

  FaceInfo LookUp(const std::string& face) {
    FaceInfo info;
    const Substitute* sub = nullptr;
    for (const Substitute& s : kSubstitutes) {
      if (strcasecmp(s.face, face.c_str()) == 0) sub = &s;
    }
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(face.c_str()));
    FcConfigSubstitute(config_, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result;
    FcPattern* match = FcFontMatch(config_, pattern, &result);
    FcPatternDestroy(pattern);
    if (!match) {
      info.family = sub ? sub->family : face;
      return info;
    }
    // A font file lists several family names ("EB Garamond", "EB Garamond
    // 12"): keep the one asked for, else the substitute's, else the first.
    std::string first, chosen;
    FcChar8* name = nullptr;
    for (int i = 0; FcPatternGetString(match, FC_FAMILY, i, &name) == FcResultMatch; ++i) {
      const char* n = reinterpret_cast<const char*>(name);
      if (i == 0) first = n;
      if (strcasecmp(n, face.c_str()) == 0) {
        chosen = n;
        break;
      }
      if (sub && strcasecmp(n, sub->family) == 0) chosen = n;
    }
    info.family = chosen.empty() ? first : chosen;
    if (sub && info.family == sub->family) info.features = sub->features;
    int spacing = 0;
    if (FcPatternGetInteger(match, FC_SPACING, 0, &spacing) == FcResultMatch) {
      info.fixed_pitch = spacing == FC_MONO || spacing == FC_CHARCELL;
    }
    FcPatternDestroy(match);
    return info;
  }

  // In a proportional face, digits and the signs around them are shaped
  // one by one but for pair kerning ("11" is drawn tighter, the pair's
  // kerning shared between its two advances): no ligature or other glyph
  // between them. A text made only of characters for which every pair, and
  // every run of three where both pairs kern, shapes that way (checked once
  // per font) is measured by adding advances and kerning: exactly what
  // shaping gives. Other texts return null and are shaped.
  std::shared_ptr<MeasuredText> Additive(const ResolvedFont& font, std::string_view text) {
    if (text.empty()) return nullptr;
    FontEntry& e = Entry(font);
    if (!e.additive_checked) CheckAdditive(font, &e);
    for (char c : text) {
      const unsigned char u = static_cast<unsigned char>(c);
      if (u >= 128 || e.additive[u] < 0) return nullptr;
    }
    std::shared_ptr<MeasuredText> m = Recycled();
    m->text.assign(text);
    m->baseline = e.additive_baseline;
    AddAdvances(e, text, &m->advances);
    double total = 0;
    for (double w : m->advances) total += w;
    m->width = total;
    return m;
  }

  static int PairKey(char a, char b) {
    return static_cast<unsigned char>(a) << 8 | static_cast<unsigned char>(b);
  }

  static void AddAdvances(const FontEntry& e, std::string_view text, std::vector<double>* out) {
    std::vector<double>& advances = *out;
    advances.clear();
    advances.reserve(text.size());
    for (char c : text) advances.push_back(e.additive[static_cast<unsigned char>(c)]);
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
      auto k = e.kern.find(PairKey(text[i], text[i + 1]));
      if (k == e.kern.end()) continue;
      advances[i] += k->second.first;
      advances[i + 1] += k->second.second;
    }
  }
  static std::vector<double> AddedAdvances(const FontEntry& e, std::string_view text) {
    std::vector<double> advances;
    AddAdvances(e, text, &advances);
    return advances;
  }

  // Texts measured without shaping are many on every page and are let go
  // with it: their objects serve again once nobody holds them, so that
  // measuring a page's numbers allocates nothing. An object still held (a
  // page kept for the preview) is passed over.
  std::shared_ptr<MeasuredText> Recycled() {
    constexpr std::size_t kPool = 512, kTries = 8;
    const std::size_t n = recycled_.size();
    for (std::size_t t = 0; t < kTries && t < n; ++t) {
      std::shared_ptr<MeasuredText>& m = recycled_[next_recycled_++ % n];
      if (m.use_count() != 1) continue;
      m->text.clear();
      m->advances.clear();
      m->width = m->baseline = 0;
      if (m->layout) {
        g_object_unref(m->layout);
        m->layout = nullptr;
      }
      return m;
    }
    auto m = std::make_shared<MeasuredText>();
    if (n < kPool) recycled_.push_back(m);
    return m;
  }

  void CheckAdditive(const ResolvedFont& font, FontEntry* e) {
    e->additive_checked = true;
    e->additive.fill(-1);
    const double baseline = LayOut(font, "0")->baseline;
    std::string set;
    for (char c : kAdditiveCandidates) {
      auto m = LayOut(font, std::string(1, c));
      if (m->advances.size() != 1 || m->baseline != baseline) continue;
      e->additive[static_cast<unsigned char>(c)] = m->advances[0];
      set += c;
    }
    auto drop = [&](char c) {
      e->additive[static_cast<unsigned char>(c)] = -1;
      set.erase(set.find(c), 1);
    };
    auto shapes_as_added = [&](const std::string& t) {
      auto m = LayOut(font, t);
      return m->baseline == baseline && m->advances == AddedAdvances(*e, t);
    };
    // Each pair is shaped once: what it adds to the two single advances is
    // its kerning, which must give the shaped advances back to the bit.
    std::string bad;
    for (char a : set) {
      for (char b : set) {
        auto m = LayOut(font, std::string{a, b});
        const double single_a = e->additive[static_cast<unsigned char>(a)];
        const double single_b = e->additive[static_cast<unsigned char>(b)];
        if (m->baseline != baseline || m->advances.size() != 2) {
          bad += std::string{a, b};
          continue;
        }
        const double first = m->advances[0] - single_a, second = m->advances[1] - single_b;
        if (single_a + first != m->advances[0] || single_b + second != m->advances[1]) {
          bad += std::string{a, b};
        } else if (first != 0 || second != 0) {
          e->kern[PairKey(a, b)] = {first, second};
        }
      }
    }
    // Runs of three where both pairs kern are where a shaper could do other
    // than add the two kernings.
    for (char a : set) {
      for (char b : set) {
        if (!e->kern.count(PairKey(a, b))) continue;
        for (char c : set) {
          if (e->kern.count(PairKey(b, c)) && !shapes_as_added(std::string{a, b, c})) {
            bad += std::string{a, b, c};
          }
        }
      }
    }
    for (char c : bad) {
      if (set.find(c) != std::string::npos) drop(c);
    }
    e->additive_baseline = baseline;
  }

  // A text Pango's layout would shape as one run in one font is shaped here
  // straight through HarfBuzz, as Pango shapes a run: on the HarfBuzz font
  // of the font the layout picks, with the buffer and features Pango gives
  // it, the advances in Pango units summed by cluster as LayOut sums them
  // and the baseline of a line in that font. It gives what LayOut gives to
  // the bit for a fraction of the cost: no layout, no breaking of lines, no
  // itemizing. Only texts made of characters the font has among
  // kDirectRanges are taken (others return null and are laid out), and a
  // font whose first texts (kDirectChecks) differ in any way from LayOut is
  // never shaped here.
  std::shared_ptr<MeasuredText> Direct(const ResolvedFont& font, FontEntry* e,
                                       std::string_view text) {
    if (text.empty() || text.size() > static_cast<std::size_t>(G_MAXINT / 2)) return nullptr;
    if (!e->direct_checked) SetUpDirect(font, e);
    if (e->direct_font == nullptr) return nullptr;
    return Shape(e, text);
  }

  // Pango's itemizing gives a text of such characters one run: left to
  // right (no right-to-left letters or direction controls), one script
  // (Common characters and marks go with the Latin letters, or a text of
  // only them is Common), one font (the first of the font set whenever it
  // covers the character), and nothing the itemizer or the shaper treats
  // apart (tabs, line and paragraph separators, ignorables, emoji).
  DirectClass Classify(const FontEntry& e, char32_t c) {
    bool listed = false;
    for (const CodeRange& r : kDirectRanges) listed = listed || (c >= r.first && c <= r.last);
    if (!listed) return kRefused;
    const GUnicodeScript script = g_unichar_get_script(c);
    if (script != G_UNICODE_SCRIPT_LATIN && script != G_UNICODE_SCRIPT_COMMON &&
        script != G_UNICODE_SCRIPT_INHERITED) {
      return kRefused;
    }
    switch (g_unichar_type(c)) {
      case G_UNICODE_CONTROL:
      case G_UNICODE_FORMAT:
      case G_UNICODE_UNASSIGNED:
      case G_UNICODE_PRIVATE_USE:
      case G_UNICODE_SURROGATE:
      case G_UNICODE_LINE_SEPARATOR:
      case G_UNICODE_PARAGRAPH_SEPARATOR:
        return kRefused;
      default:
        break;
    }
    // In the font itself: a fallback font would draw it otherwise.
    hb_codepoint_t glyph = 0;
    if (!hb_font_get_nominal_glyph(e.hb_font, c, &glyph) ||
        pango_coverage_get(e.coverage, static_cast<int>(c)) != PANGO_COVERAGE_EXACT) {
      return kRefused;
    }
    return script == G_UNICODE_SCRIPT_LATIN ? kLatin : kCommon;
  }

  // Whether every character of the text (valid UTF-8) may be shaped
  // directly, and whether any is a Latin letter.
  bool DirectChars(FontEntry* e, std::string_view text, bool* latin) {
    const std::size_t n = text.size();
    bool any_latin = false;
    for (std::size_t i = 0; i < n;) {
      const unsigned char b0 = static_cast<unsigned char>(text[i]);
      char32_t c;
      if (b0 < 0x80) {
        c = b0;
        i += 1;
      } else if ((b0 & 0xE0) == 0xC0 && i + 1 < n) {
        const unsigned char b1 = static_cast<unsigned char>(text[i + 1]);
        if ((b1 & 0xC0) != 0x80) return false;
        c = (char32_t(b0 & 0x1F) << 6) | (b1 & 0x3F);
        if (c < 0x80) return false;  // overlong
        i += 2;
      } else if ((b0 & 0xF0) == 0xE0 && i + 2 < n) {
        const unsigned char b1 = static_cast<unsigned char>(text[i + 1]);
        const unsigned char b2 = static_cast<unsigned char>(text[i + 2]);
        if ((b1 & 0xC0) != 0x80 || (b2 & 0xC0) != 0x80) return false;
        c = (char32_t(b0 & 0x0F) << 12) | (char32_t(b1 & 0x3F) << 6) | (b2 & 0x3F);
        if (c < 0x800) return false;  // overlong
        i += 3;
      } else {
        return false;  // invalid, or past kDirectLimit
      }
      if (c >= kDirectLimit) return false;
      DirectClass& k = e->classes[c];
      if (k == kUnclassified) k = Classify(*e, c);
      if (k == kRefused) return false;
      any_latin = any_latin || k == kLatin;
    }
    *latin = any_latin;
    return true;
  }

  std::shared_ptr<MeasuredText> Shape(FontEntry* e, std::string_view text) {
    bool latin = false;
    if (!DirectChars(e, text, &latin)) return nullptr;
    // The buffer as Pango sets it for a run of level 0 and South gravity.
    const GUnicodeScript script = latin ? G_UNICODE_SCRIPT_LATIN : G_UNICODE_SCRIPT_COMMON;
    hb_buffer_clear_contents(buffer_);
    hb_buffer_set_direction(buffer_, HB_DIRECTION_LTR);
    hb_buffer_set_script(buffer_, static_cast<hb_script_t>(g_unicode_script_to_iso15924(script)));
    hb_buffer_set_language(buffer_, hb_language_);
    hb_buffer_set_cluster_level(buffer_, HB_BUFFER_CLUSTER_LEVEL_MONOTONE_CHARACTERS);
    hb_buffer_set_flags(buffer_,
                        static_cast<hb_buffer_flags_t>(HB_BUFFER_FLAG_BOT | HB_BUFFER_FLAG_EOT));
    hb_buffer_set_invisible_glyph(buffer_, PANGO_GLYPH_EMPTY);
    const int length = static_cast<int>(text.size());
    hb_buffer_add_utf8(buffer_, text.data(), length, 0, length);
    hb_shape(e->hb_font, buffer_, e->features.data(), static_cast<unsigned>(e->features.size()));

    unsigned count = 0;
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer_, &count);
    const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer_, nullptr);
    // Pango turns a negative advance around and falls back on an empty
    // run: leave both to it.
    if (count == 0 || pos == nullptr) return nullptr;
    Clusters clusters(text.size());
    for (unsigned g = 0; g < count; ++g) {
      if (pos[g].x_advance < 0) return nullptr;
      clusters.Add(info[g].cluster, pos[g].x_advance);
    }
    auto m = std::make_shared<MeasuredText>();
    m->text = std::string(text);
    m->baseline = e->direct_baseline;
    clusters.Measure(m.get());
    return m;
  }

  static bool SameMeasure(const MeasuredText& a, const MeasuredText& b) {
    return a.text == b.text && a.width == b.width && a.baseline == b.baseline &&
           a.advances == b.advances;
  }

  void DropDirect(FontEntry* e) {
    if (e->coverage) pango_coverage_unref(e->coverage);
    if (e->direct_font) g_object_unref(e->direct_font);
    e->coverage = nullptr;
    e->direct_font = nullptr;
    e->hb_font = nullptr;
  }

  void SetUpDirect(const ResolvedFont& font, FontEntry* e) {
    e->direct_checked = true;
    // The first font of the set the itemizer loads for the description in
    // the context's language: the one it gives every character it covers.
    PangoFontset* set = pango_context_load_fontset(context_, e->desc, language_);
    if (set == nullptr) return;
    PangoFont* first = nullptr;
    pango_fontset_foreach(
        set,
        [](PangoFontset*, PangoFont* f, gpointer data) -> gboolean {
          *static_cast<PangoFont**>(data) = f;
          return TRUE;
        },
        &first);
    if (first) g_object_ref(first);
    g_object_unref(set);
    if (first == nullptr) return;
    e->direct_font = first;
    e->hb_font = pango_font_get_hb_font(first);
    e->coverage = pango_font_get_coverage(first, language_);
    if (e->hb_font == nullptr || e->coverage == nullptr) return DropDirect(e);

    // The font's own features, then those of the layout's attribute: one
    // feature per comma, over the whole text.
    std::array<hb_feature_t, 32> own;
    guint count = 0;
    pango_font_get_features(first, own.data(), static_cast<guint>(own.size()), &count);
    e->features.assign(own.begin(), own.begin() + count);
    for (std::size_t at = 0; !font.features.empty() && at <= font.features.size();) {
      std::size_t end = font.features.find(',', at);
      if (end == std::string::npos) end = font.features.size();
      hb_feature_t f;
      if (hb_feature_from_string(font.features.data() + at, static_cast<int>(end - at), &f)) {
        f.start = 0;
        f.end = PANGO_ATTR_INDEX_TO_TEXT_END;
        e->features.push_back(f);
      }
      at = end + 1;
    }

    // Every glyph of a cairo font has the font's ascent and descent as its
    // logical extents: a line in one font has its baseline at the ascent.
    hb_codepoint_t space = 0;
    if (!hb_font_get_nominal_glyph(e->hb_font, ' ', &space)) return DropDirect(e);
    PangoRectangle logical;
    pango_font_get_glyph_extents(first, space, nullptr, &logical);
    e->direct_baseline = -logical.y / double(PANGO_SCALE);
    e->classes.assign(kDirectLimit, kUnclassified);

    for (const char* t : kDirectChecks) {
      auto shaped = Shape(e, t);
      if (!shaped) continue;
      auto laid = LayOut(font, t);
      PangoLayoutLine* line = pango_layout_get_line_readonly(laid->layout, 0);
      const bool one_run =
          line && line->runs && !line->runs->next &&
          static_cast<PangoGlyphItem*>(line->runs->data)->item->analysis.font == first;
      if (!one_run || !SameMeasure(*shaped, *laid)) return DropDirect(e);
    }
  }

  // A fixed-pitch face gives every character of Latin-1 text the same
  // advance, so such a text is measured without shaping it: n cells of the
  // width of "0", exactly what shaping gives. Its layout is made only if it
  // is drawn. Other texts (or other faces) return null and are shaped.
  std::shared_ptr<MeasuredText> FixedPitch(const ResolvedFont& font, std::string_view text) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(text[i]);
      if (c >= 0x20 && c < 0x7F) {
        ++chars;
      } else if ((c == 0xC2 || c == 0xC3) && i + 1 < text.size() &&
                 (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80 &&
                 !(c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0)) {
        ++chars;  // U+00A0..U+00FF
        ++i;
      } else {
        return nullptr;
      }
    }
    FontEntry& e = Entry(font);
    if (!e.cell) e.cell = LayOut(font, "0");
    std::shared_ptr<MeasuredText> m = Recycled();
    m->text.assign(text);
    if (chars == 0) return m;
    m->baseline = e.cell->baseline;
    m->advances.assign(chars, e.cell->width);
    m->width = e.cell->width * static_cast<double>(chars);
    return m;
  }

 public:
  std::shared_ptr<const MeasuredText> Shaped(const ResolvedFont& font, std::string_view text) {
    return LayOut(font, text);
  }

  PangoLayout* Layout(const ResolvedFont& font, const MeasuredText& m) {
    if (m.layout == nullptr && !m.text.empty()) m.layout = NewLayout(font, m.text);
    return m.layout;
  }

 private:
  PangoLayout* NewLayout(const ResolvedFont& font, const std::string& text) {
    PangoLayout* layout = pango_layout_new(context_);
    pango_layout_set_font_description(layout, Entry(font).desc);
    if (!font.features.empty()) {
      PangoAttrList* attrs = pango_attr_list_new();
      pango_attr_list_insert(attrs, pango_attr_font_features_new(font.features.c_str()));
      pango_layout_set_attributes(layout, attrs);
      pango_attr_list_unref(attrs);
    }
    pango_layout_set_single_paragraph_mode(layout, TRUE);
    pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
    return layout;
  }

  std::shared_ptr<MeasuredText> LayOut(const ResolvedFont& font, std::string_view text) {
    auto m = std::make_shared<MeasuredText>();
    gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    m->text = valid;
    g_free(valid);
    if (m->text.empty()) return m;

    PangoLayout* layout = NewLayout(font, m->text);
    m->layout = layout;
    m->baseline = pango_layout_get_baseline(layout) / double(PANGO_SCALE);

    Clusters clusters(m->text.size());
    PangoLayoutLine* line = pango_layout_get_line_readonly(layout, 0);
    for (GSList* r = line ? line->runs : nullptr; r; r = r->next) {
      const PangoGlyphItem* run = static_cast<const PangoGlyphItem*>(r->data);
      for (int g = 0; g < run->glyphs->num_glyphs; ++g) {
        clusters.Add(static_cast<std::size_t>(run->item->offset + run->glyphs->log_clusters[g]),
                     run->glyphs->glyphs[g].geometry.width);
      }
    }
    clusters.Measure(m.get());
    return m;
  }

  FcConfig* config_ = nullptr;
  PangoFontMap* map_ = nullptr;
  PangoContext* context_ = nullptr;
  PangoLanguage* language_ = nullptr;
  hb_language_t hb_language_ = HB_LANGUAGE_INVALID;
  hb_buffer_t* buffer_ = nullptr;                        // reused by every direct shaping
  std::vector<std::shared_ptr<MeasuredText>> recycled_;  // see Recycled
  std::size_t next_recycled_ = 0;
  std::unordered_map<std::string, FaceInfo> faces_;
  std::unordered_map<std::string, FontEntry> fonts_;
  std::size_t cached_texts_ = 0;  // in all fonts' text caches
  std::string last_key_;
  FontEntry* last_entry_ = nullptr;  // entries never move: the map keeps nodes
};

}  // namespace

MeasuredText::~MeasuredText() {
  if (layout) g_object_unref(layout);
}

FontLock::FontLock() { Engine::Get().mu.lock(); }
FontLock::~FontLock() { Engine::Get().mu.unlock(); }

ResolvedFont ResolveFont(const FontSpec& wanted) {
  FontLock lock;
  ResolvedFont f;
  f.face = wanted.face;
  const FaceInfo& info = Engine::Get().Face(wanted.face);
  f.family = info.family;
  f.features = info.features;
  f.fixed_pitch = info.fixed_pitch;
  f.size = wanted.size > 0 ? wanted.size : 10;
  // An overriding style carries the weight in its low bits; without one the
  // bold switch decides.
  const int style_weight = static_cast<int>(wanted.style & 0xFFF);
  if (style_weight >= 100 && style_weight <= 1000) {
    f.weight = style_weight;
  } else {
    f.weight = wanted.bold ? 700 : 400;
  }
  f.key = f.family + '\x1f' + f.features + '\x1f' +
          std::to_string(static_cast<long>(f.size * 1000 + 0.5)) + '\x1f' +
          std::to_string(f.weight);
  return f;
}

std::shared_ptr<const ResolvedFont> SharedFont(const FontSpec& wanted) {
  // A page uses a handful of fonts: the last few are compared field by field.
  struct Entry {
    FontSpec asked;
    std::shared_ptr<const ResolvedFont> font;
  };
  thread_local std::vector<Entry> recent;
  for (const Entry& e : recent) {
    if (e.asked.size == wanted.size && e.asked.bold == wanted.bold &&
        e.asked.style == wanted.style && e.asked.face == wanted.face) {
      return e.font;
    }
  }
  auto font = std::make_shared<const ResolvedFont>(ResolveFont(wanted));
  if (recent.size() >= 16) recent.erase(recent.begin());
  recent.push_back({wanted, font});
  return font;
}

PangoLayout* DrawingLayout(const ResolvedFont& font, const MeasuredText& text) {
  FontLock lock;
  return Engine::Get().Layout(font, text);
}

const FontMetrics& MetricsOf(const ResolvedFont& font) {
  FontLock lock;
  return Engine::Get().Metrics(font);
}

std::shared_ptr<const MeasuredText> Measure(const ResolvedFont& font, std::string_view text) {
  FontLock lock;
  return Engine::Get().Text(font, text);
}

std::shared_ptr<const MeasuredText> MeasureShaped(const ResolvedFont& font, std::string_view text) {
  FontLock lock;
  return Engine::Get().Shaped(font, text);
}

}  // namespace kvd27::render
