#include "platform/render/placement.h"

#include <cctype>
#include <cstdlib>
#include <string>

namespace kvd27::render {

int PictureChars(std::string_view picture) {
  if (picture.empty()) return -1;
  // Dates always print dd.mm.yyyy, whatever the picture's digit says.
  if (picture[0] == 'd' || picture[0] == 'D') return 10;
  std::size_t i = 0;
  while (i < picture.size() && std::isalpha(static_cast<unsigned char>(picture[i]))) ++i;
  const int n = std::atoi(std::string(picture.substr(i)).c_str());
  return n > 0 ? n : -1;
}

PagePlan PlacePage(const PageModel& page) {
  FontLock lock;
  PagePlan plan;
  plan.width = page.width;
  plan.height = page.height;
  plan.landscape = page.landscape;
  plan.runs.reserve(page.controls.size());
  for (const PlacedControl& c : page.controls) {
    if (c.text.empty()) continue;
    TextRun run;
    run.font = SharedFont(c.font);
    run.color = c.font.color;
    run.align = c.def.align;
    run.text = Measure(*run.font, c.text);
    if (run.text->text.empty()) continue;
    const FontMetrics& metrics = MetricsOf(*run.font);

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
    run.x = run.align == Align::kRight ? run.box_x + run.box_width - run.text->width : run.box_x;
    run.baseline = run.box_y + metrics.ascent;
    plan.runs.push_back(std::move(run));
  }
  return plan;
}

}  // namespace kvd27::render
