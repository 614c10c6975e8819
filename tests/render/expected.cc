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
    e.text = c.text;
    for (std::size_t b = 0; b < c.text.size();) {
      std::size_t end = b + 1;
      while (end < c.text.size() && (static_cast<unsigned char>(c.text[end]) & 0xC0) == 0x80) ++end;
      e.chars.push_back(c.text.substr(b, end - b));
      b = end;
    }
    const render::ResolvedFont font = render::ResolveFont(c.font);
    e.fixed_pitch = font.fixed_pitch;
    // The fixed-pitch face keeps 12 characters per inch at 10 points.
    e.cell = e.fixed_pitch ? c.font.size * 1000.0 / 120.0 : 0;
    const render::FontMetrics& m = render::MetricsOf(font);
    e.baseline = c.def.y + m.ascent;
    e.right_aligned = c.def.align == Align::kRight;
    const bool sized = c.def.width == 0 && c.def.height == 0;
    e.boxed = !sized;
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
