// The independent readers the render tests judge output by: libwmf's
// wmf2svg, poppler's pdfinfo, pdftotext and pdftoppm, and pngcheck, run as
// programs; plus small parsers for what they print.
#ifndef KVD27_TESTS_RENDER_READERS_H_
#define KVD27_TESTS_RENDER_READERS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace kvd27::render_test {

struct ToolResult {
  int status = -1;  // exit status; -1 when the program could not be run
  std::string out;  // standard output; standard error goes to the test's
};

// Runs a program (no shell) and collects its output.
ToolResult RunTool(const std::vector<std::string>& argv);

// Full path of a reader found at configure time, or "" when missing.
std::string ToolPath(const char* name);

using testing::ReadBytes;
using testing::TempDir;

std::string Latin1ToUtf8(const std::string& s);

// One <text> element of wmf2svg's output, placed: (x, y) is its origin on
// the baseline after its transform, (dir_x, dir_y) the direction it reads.
struct SvgText {
  std::string text;  // UTF-8
  double x = 0, y = 0;
  double dir_x = 1, dir_y = 0;
  std::string style;
};

struct SvgRect {
  double x = 0, y = 0, width = 0, height = 0;
};

struct Svg {
  double width = 0, height = 0;  // user units (from the viewBox when there is one)
  std::vector<SvgRect> rects;
  std::vector<SvgText> texts;
};

// Parses wmf2svg's output (its bytes are Windows-1252/Latin-1).
Svg ParseSvg(const std::string& latin1);

// A word of `pdftotext -bbox`, in points from the page's top-left corner.
struct PdfWord {
  int page = 0;  // 1-based
  std::string text;
  double x_min = 0, y_min = 0, x_max = 0, y_max = 0;
};
std::vector<PdfWord> ParsePdfBbox(const std::string& xhtml);

// An image as pdftoppm or pngtopnm write it: binary PGM (grey) or PPM (RGB).
struct Raster {
  int width = 0, height = 0, channels = 0;
  std::vector<std::uint8_t> pixels;
  std::uint8_t at(int x, int y, int channel = 0) const {
    return pixels[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                   static_cast<std::size_t>(x)) *
                      static_cast<std::size_t>(channels) +
                  static_cast<std::size_t>(channel)];
  }
};
bool ParsePnm(const std::string& bytes, Raster* image);

}  // namespace kvd27::render_test

#endif  // KVD27_TESTS_RENDER_READERS_H_
