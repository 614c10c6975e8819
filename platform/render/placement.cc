#include "platform/render/placement.h"

#include <cctype>
#include <climits>
#include <string>
#include <utility>

namespace kvd27::render {

int PictureChars(std::string_view picture) {
  if (picture.empty()) return -1;
  // Dates always print dd.mm.yyyy, whatever the picture's digit says.
  if (picture[0] == 'd' || picture[0] == 'D') return 10;
  std::size_t i = 0;
  while (i < picture.size() && std::isalpha(static_cast<unsigned char>(picture[i]))) ++i;
  // The number after the letters as atoi reads it (blanks, a sign, digits),
  // without a string made for it: every control of every page asks.
  while (i < picture.size() && std::isspace(static_cast<unsigned char>(picture[i]))) ++i;
  bool negative = false;
  if (i < picture.size() && (picture[i] == '+' || picture[i] == '-'))
    negative = picture[i++] == '-';
  long n = 0;
  for (; i < picture.size() && std::isdigit(static_cast<unsigned char>(picture[i])); ++i) {
    n = n * 10 + (picture[i] - '0');
    if (n > INT_MAX) return -1;
  }
  return !negative && n > 0 ? static_cast<int>(n) : -1;
}

namespace {

// Bytes of the first `chars` characters of a UTF-8 text.
std::size_t CharBytes(const std::string& text, std::size_t chars) {
  std::size_t i = 0;
  for (std::size_t c = 0; c < chars && i < text.size(); ++c) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return i;
}

// A boxed text cut to the characters whose advance lies wholly inside a box
// `width` wide: a left-aligned text loses its last characters, a
// right-aligned one its first. A box is never drawn through a letter. The
// cut text is measured anew (a character's advance can change with its
// neighbour, by kerning), so it is cut again until it fits.
std::shared_ptr<const MeasuredText> WholeCharacters(const ResolvedFont& font,
                                                    std::shared_ptr<const MeasuredText> text,
                                                    double width, Align align) {
  // Within a millionth of a unit: a run of equal cells that exactly fills the
  // box must not lose its last character to rounding.
  constexpr double kSlack = 1e-6;
  while (text->width > width + kSlack && !text->advances.empty()) {
    const std::vector<double>& advances = text->advances;
    const std::size_t n = advances.size();
    std::size_t keep = 0;
    double used = 0;
    if (align == Align::kRight) {
      while (keep < n && used + advances[n - 1 - keep] <= width + kSlack) {
        used += advances[n - 1 - keep];
        ++keep;
      }
      if (keep == n) keep = n - 1;  // fits only as measured alone: drop one more
      text = Measure(font, std::string_view(text->text).substr(CharBytes(text->text, n - keep)));
    } else {
      while (keep < n && used + advances[keep] <= width + kSlack) {
        used += advances[keep];
        ++keep;
      }
      if (keep == n) keep = n - 1;
      text = Measure(font, std::string_view(text->text).substr(0, CharBytes(text->text, keep)));
    }
  }
  return text;
}

}  // namespace

PagePlan PlacePage(const PageModel& page) {
  FontLock lock;
  PagePlan plan;
  plan.width = page.width;
  plan.height = page.height;
  plan.landscape = page.landscape;
  plan.runs.reserve(page.controls.size());
  // Controls mostly share the font of the one before: it is resolved, and
  // its metrics looked up, only when the font asked for changes.
  const FontSpec* last_spec = nullptr;
  std::shared_ptr<const ResolvedFont> last_font;
  FontMetrics metrics;
  bool have_metrics = false;
  for (const PlacedControl& c : page.controls) {
    if (c.text.empty()) continue;
    const bool same_font = last_spec != nullptr && last_spec->size == c.font.size &&
                           last_spec->bold == c.font.bold && last_spec->style == c.font.style &&
                           last_spec->face == c.font.face;
    if (!same_font) {
      last_spec = &c.font;
      last_font = SharedFont(c.font);
      have_metrics = false;
    }
    TextRun run;
    run.font = last_font;
    run.color = c.font.color;
    run.align = c.def.align;
    run.text = Measure(*run.font, c.text);
    if (run.text->text.empty()) continue;
    if (!have_metrics) {
      metrics = MetricsOf(*run.font);
      have_metrics = true;
    }

    run.box_x = c.def.x;
    run.box_y = c.def.y;
    if (c.def.width == 0 && c.def.height == 0) {
      const int chars = PictureChars(c.def.picture);
      run.box_width = chars < 0 ? run.text->width : chars * metrics.digit_width;
      run.box_height = metrics.line_height;
    } else {
      run.box_width = c.def.width;
      run.box_height = c.def.height;
      run.clipped = true;
    }
    if (run.clipped) {
      run.text = WholeCharacters(*run.font, std::move(run.text), run.box_width, run.align);
      if (run.text->text.empty()) continue;
    }
    run.x = run.align == Align::kRight ? run.box_x + run.box_width - run.text->width : run.box_x;
    run.baseline = run.box_y + metrics.ascent;
    plan.runs.push_back(std::move(run));
  }
  return plan;
}

}  // namespace kvd27::render
