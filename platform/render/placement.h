// Placement of a page model's controls: where each text is drawn, in which
// font and inside which box. Every output draws from the same placement, so
// metafile, PDF and PNG pages agree to the thousandth of an inch.
#ifndef KVD27_PLATFORM_RENDER_PLACEMENT_H_
#define KVD27_PLATFORM_RENDER_PLACEMENT_H_

#include <memory>
#include <string_view>
#include <vector>

#include "platform/render/fonts.h"
#include "platform/report.h"

namespace kvd27::render {

// One control's text, placed. Positions are page coordinates in thousandths
// of an inch (origin top-left, y down), before any landscape turn.
struct TextRun {
  std::shared_ptr<const ResolvedFont> font;
  Long color = 0;  // 0x00BBGGRR
  Align align = Align::kLeft;
  double box_x = 0, box_y = 0, box_width = 0, box_height = 0;
  bool clipped = false;  // a control given a box is cut to it
  double x = 0;          // left end of the text's baseline
  double baseline = 0;
  std::shared_ptr<const MeasuredText> text;

  double right() const { return x + text->width; }
};

struct PagePlan {
  int width = 15000;  // the page as laid out, thousandths of an inch
  int height = 7000;
  bool landscape = false;
  std::vector<TextRun> runs;  // controls with a text, in control order

  // The sheet the page is output on: landscape turns the page a quarter
  // turn counter-clockwise onto a sheet height x width.
  int sheet_width() const { return landscape ? height : width; }
  int sheet_height() const { return landscape ? width : height; }
};

// Characters a picture reserves ("s60" 60, "N15" 15, "d6." 10 for
// dd.mm.yyyy); -1 for a fixed text, which is as wide as itself.
int PictureChars(std::string_view picture);

PagePlan PlacePage(const PageModel& page);

}  // namespace kvd27::render

#endif  // KVD27_PLATFORM_RENDER_PLACEMENT_H_
