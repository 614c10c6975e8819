#include "tests/render/expected.h"

#include "platform/render/fonts.h"
#include "platform/render/placement.h"

namespace kvd27::render_test {

std::vector<ExpectedText> ExpectedTexts(const PageModel& page) {
  std::vector<ExpectedText> out;
  for (std::size_t i = 0; i < page.controls.size(); ++i) {
    const PlacedControl& c = page.controls[i];
    if (c.text.empty()) continue;
    ExpectedText e;
    e.control = static_cast<int>(i) + 1;
    const render::ResolvedFont font = render::ResolveFont(c.font);
    e.fixed_pitch = font.fixed_pitch;
    // The fixed-pitch face's cell is half an em: 14.4 characters per inch
    // at 10 points.
    e.cell = e.fixed_pitch ? c.font.size * 1000.0 / 72.0 / 2 : 0;
    const bool sized = c.def.width == 0 && c.def.height == 0;
    e.boxed = !sized;
    // A boxed text shows the characters that fit in the box whole: so many
    // cells of the fixed-pitch face, or the longest start of the text the
    // face lays out within the box.
    std::vector<std::string> chars;
    for (std::size_t b = 0; b < c.text.size();) {
      std::size_t end = b + 1;
      while (end < c.text.size() && (static_cast<unsigned char>(c.text[end]) & 0xC0) == 0x80) ++end;
      chars.push_back(c.text.substr(b, end - b));
      b = end;
    }
    for (const std::string& ch : chars) {
      const std::string longer = e.text + ch;
      if (e.boxed) {
        const double width = e.fixed_pitch ? e.cell * static_cast<double>(e.chars.size() + 1)
                                           : render::MeasureShaped(font, longer)->width;
        if (width > c.def.width + 1e-6) break;
      }
      e.text = longer;
      e.chars.push_back(ch);
    }
    if (e.text.empty()) continue;
    const render::FontMetrics& m = render::MetricsOf(font);
    e.baseline = c.def.y + m.ascent;
    e.right_aligned = c.def.align == Align::kRight;
    const int picture = render::PictureChars(c.def.picture);
    const double cell = e.fixed_pitch ? e.cell : m.digit_width;
    const double width = sized ? (picture < 0 ? 0 : picture * cell) : c.def.width;
    if (e.right_aligned) {
      e.right = c.def.x + width;
      if (e.fixed_pitch)
        e.start = e.right - e.cell * static_cast<double>(e.chars.size());
      else
        e.last_advance = render::Measure(font, e.chars.back())->width;
    } else {
      e.start = c.def.x;
    }
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace kvd27::render_test
