/*
 * Measures a word in the stamp font, shrinks it if it is too wide, and puts two centred controls
 * at the front of the page's list, so PlacePage places them before the page's own texts.
 */
#include "platform/render/stamp.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/render/fonts.h"

namespace kvd27::render {

void StampPage(PageModel* page, std::string_view word) {
  if (word.empty()) return;
  const int half = page->width / 2;
  FontSpec font{"Arial", 72, true, kStampColor, 0};
  // A long word is made smaller, to fill at most nine tenths of a half.
  double width = Measure(*SharedFont(font), word)->width;
  if (width > 0.9 * half) {
    // With a half of 7500 and a width of 10000, 72 points become 48 (48.6 cut down).
    font.size = std::max(12, static_cast<int>(font.size * 0.9 * half / width));
    width = Measure(*SharedFont(font), word)->width;
  }
  const double height = MetricsOf(*SharedFont(font)).line_height;
  std::vector<PlacedControl> stamped;
  for (int left : {0, half}) {
    PlacedControl c;
    c.def.x = left + static_cast<int>((half - width) / 2);
    c.def.y = static_cast<int>((page->height - height) / 2);
    // With no size and no picture, PlacePage makes the box as wide as the text.
    c.def.picture = "";
    c.def.font_code = 'A';
    c.text = std::string(word);
    c.font = font;
    stamped.push_back(std::move(c));
  }
  page->controls.insert(page->controls.begin(), stamped.begin(), stamped.end());
}

}  // namespace kvd27::render
