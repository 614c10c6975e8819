// PNG output checked by pngcheck (structure, size, resolution) and read
// back through netpbm's pngtopnm (pixels).
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "platform/render/pages.h"
#include "tests/render/invoice_page.h"
#include "tests/render/readers.h"

namespace kvd27::render_test {
namespace {

using render::WritePng;

// pngtopnm writes the decoded pixels to its standard output, which ParsePnm reads. Failures are
// recorded with EXPECT, since ASSERT cannot leave a function that returns a value, so the caller
// goes on with whatever the image then holds.
Raster Pixels(const std::string& png) {
  Raster image;
  const ToolResult r = RunTool({ToolPath("pngtopnm"), png});
  EXPECT_EQ(r.status, 0) << "pngtopnm (Debian netpbm) failed on " << png;
  EXPECT_TRUE(ParsePnm(r.out, &image));
  return image;
}

TEST(Png, ValidImageOfTheSheetAtTheResolutionAsked) {
  struct Row {
    double dpi;
    bool landscape;
    int width, height;
  };
  // Sizes are the 15 by 7 inch sheet times the resolution: 72 dpi gives 15 * 72 = 1080 by 7 * 72 =
  // 504. Landscape swaps the two.
  const Row rows[] = {
      {100, false, 1500, 700},
      {72, false, 1080, 504},
      {200, false, 3000, 1400},
      {100, true, 700, 1500},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.dpi) + (row.landscape ? " landscape" : ""));
    TempDir dir;
    const std::string path = dir.File("page.png");
    const Status written = WritePng(InvoicePage(row.landscape), path, row.dpi);
    ASSERT_TRUE(written.ok()) << written.message();
    const ToolResult check = RunTool({ToolPath("pngcheck"), "-v", path});
    EXPECT_EQ(check.status, 0) << check.out;
    const std::string size = std::to_string(row.width) + " x " + std::to_string(row.height);
    EXPECT_NE(check.out.find(size + " image, 24-bit RGB, non-interlaced"), std::string::npos)
        << check.out;
    // The cast drops the decimals std::to_string prints for a double: 100, not 100.000000.
    EXPECT_NE(check.out.find("(" + std::to_string(static_cast<int>(row.dpi)) + " dpi)"),
              std::string::npos)
        << check.out;
    const Raster image = Pixels(path);
    EXPECT_EQ(image.width, row.width);
    EXPECT_EQ(image.height, row.height);
  }
}

TEST(Png, BlackTextOnWhite) {
  TempDir dir;
  const std::string path = dir.File("page.png");
  const Status written = WritePng(InvoicePage(), path, 100);
  ASSERT_TRUE(written.ok()) << written.message();
  const Raster image = Pixels(path);
  ASSERT_EQ(image.channels, 3);
  // The four corners and a spot low in the middle must be pure white.
  for (auto [x, y] : {std::pair{0, 0}, {1499, 0}, {0, 699}, {1499, 699}, {750, 650}}) {
    for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(image.at(x, y, ch), 255) << x << "," << y;
  }
  // The client's name: from x 1448, its capitals between y 479 and 605.
  int dark = 0;
  // At 100 dpi a pixel covers 10 layout units, so y 479 to 605 becomes rows 48 to 60 and x 1448
  // becomes column 145.
  for (int y = 48; y < 61; ++y) {
    for (int x = 145; x < 290; ++x) dark += image.at(x, y, 0) < 64 && image.at(x, y, 2) < 64;
  }
  EXPECT_GT(dark, 200);
}

TEST(Png, OverrideColourKeepsItsChannels) {
  // 0x00BBGGRR: a swapped byte order would paint red as blue.
  struct Row {
    Long color;
    int strong;  // channel that must dominate: 0 red, 1 green, 2 blue
  };
  for (const Row& row : {Row{0x0000FF, 0}, Row{0x00FF00, 1}, Row{0xFF0000, 2}}) {
    SCOPED_TRACE(row.strong);
    TempDir dir;
    const std::string path = dir.File("page.png");
    const Status written =
        WritePng(InvoicePage(false, FontSpec{"Arial", 10, false, row.color, 0}), path, 100);
    ASSERT_TRUE(written.ok()) << written.message();
    const Raster image = Pixels(path);
    int inked = 0, right_colour = 0;
    for (int y = 0; y < image.height; ++y) {
      for (int x = 0; x < image.width; ++x) {
        const int c[3] = {image.at(x, y, 0), image.at(x, y, 1), image.at(x, y, 2)};
        // Edge pixels blended with white count as ink up to this sum: red at (255, 172, 172) adds
        // up to 599 and is kept, (255, 200, 200) gives 655 and is skipped.
        if (c[0] + c[1] + c[2] > 600) continue;  // background and light edges
        ++inked;
        const int s = c[row.strong];
        // The modulo reaches the other two channels: for blue, 2, they are 0 and 1. A kept edge
        // pixel still clears the margin of 60, as 255 exceeds 172 by 83.
        right_colour += s > c[(row.strong + 1) % 3] + 60 && s > c[(row.strong + 2) % 3] + 60;
      }
    }
    EXPECT_GT(inked, 5000);
    EXPECT_GT(right_colour, inked * 9 / 10);
  }
}

TEST(Png, FailuresAreReportedAndLeaveNoFile) {
  TempDir dir;
  struct Row {
    std::string path;
    double dpi;
    const char* message;
  };
  // Two rows fail on the file and two on the resolution. The latter name a path that could be
  // created, so a file left behind would show in the directory.
  const Row rows[] = {
      {dir.File("missing/p.png"), 100, "No such file or directory"},
      {"/dev/full", 100, "/dev/full: No space left on device"},
      {dir.File("p.png"), 0, "resolution"},
      {dir.File("p.png"), -5, "resolution"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path + " " + std::to_string(row.dpi));
    const Status written = WritePng(InvoicePage(), row.path, row.dpi);
    EXPECT_FALSE(written.ok());
    EXPECT_NE(written.message().find(row.message), std::string::npos) << written.message();
  }
  // Cleaning up after a failed write must not remove the device itself.
  EXPECT_TRUE(std::filesystem::exists("/dev/full"));
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace
}  // namespace kvd27::render_test
