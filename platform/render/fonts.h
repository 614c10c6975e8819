// Fonts and text measurement for page output. Every output (metafile, PDF,
// PNG) measures through here, so a text takes the same width in all of
// them. Sizes are in thousandths of an inch, unrounded.
#ifndef KVD27_PLATFORM_RENDER_FONTS_H_
#define KVD27_PLATFORM_RENDER_FONTS_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/report.h"

typedef struct _PangoLayout PangoLayout;

namespace kvd27::render {

// A report font as it is drawn: the face really used and its attributes.
struct ResolvedFont {
  std::string face;      // the name the report gave, e.g. "Arial"
  std::string family;    // the face drawn, e.g. "Liberation Sans"
  std::string features;  // OpenType features the face is drawn with ("lnum")
  double size = 10;      // points
  int weight = 400;      // 400 regular, 700 bold
  bool fixed_pitch = false;

  // Identifies the font for caches: equal keys measure alike. Built once
  // by ResolveFont; measuring looks fonts up by it for every text.
  const std::string& Key() const { return key; }
  std::string key;
};

struct FontMetrics {
  double ascent = 0;       // baseline below the top of the line
  double descent = 0;      // bottom of the line below the baseline
  double line_height = 0;  // distance between baselines
  double digit_width = 0;  // width of "0": the character cell of pictures
};

// A text laid out in one font. Shared and immutable once made.
struct MeasuredText {
  MeasuredText() = default;
  MeasuredText(const MeasuredText&) = delete;
  MeasuredText& operator=(const MeasuredText&) = delete;
  ~MeasuredText();

  std::string text;              // the text laid out (valid UTF-8)
  double width = 0;              // advance of the whole text
  double baseline = 0;           // baseline below the layout's top
  std::vector<double> advances;  // one per character (code point), summing to width
  // For drawing; null for an empty text, and until first drawn for a text
  // measured without one (see DrawingLayout).
  mutable PangoLayout* layout = nullptr;
};

// The face, size and weight a report font is drawn with. A face that is not
// installed is replaced by its metric-compatible substitute.
ResolvedFont ResolveFont(const FontSpec& wanted);
// The same, shared: repeated requests for one font (every control of a
// page) get one object instead of copies.
std::shared_ptr<const ResolvedFont> SharedFont(const FontSpec& wanted);

// Metrics of a resolved font, cached.
const FontMetrics& MetricsOf(const ResolvedFont& font);

// The text laid out in the font, cached per font and text. Invalid UTF-8 is
// replaced, never dropped.
std::shared_ptr<const MeasuredText> Measure(const ResolvedFont& font, std::string_view text);
// The same, always laid out by Pango and never cached: what Measure's
// shortcuts for fixed-pitch faces and for numbers, and its shaping of other
// texts without a layout, must give exactly.
std::shared_ptr<const MeasuredText> MeasureShaped(const ResolvedFont& font, std::string_view text);

// Serialises use of the shared Pango objects (layouts are drawn from several
// outputs). Every function of this module takes it; drawing code takes it too.
// The layout that draws a measured text in its font, made on first use.
PangoLayout* DrawingLayout(const ResolvedFont& font, const MeasuredText& text);

class FontLock {
 public:
  FontLock();
  ~FontLock();
  FontLock(const FontLock&) = delete;
  FontLock& operator=(const FontLock&) = delete;
};

}  // namespace kvd27::render

#endif  // KVD27_PLATFORM_RENDER_FONTS_H_
