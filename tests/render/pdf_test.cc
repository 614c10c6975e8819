// PDF output read back by poppler: page count and size (pdfinfo), the
// invoice's texts (pdftotext), where they stand (pdftotext -bbox) and what
// the clip leaves visible (pdftoppm).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <regex>

#include "platform/render/pages.h"
#include "tests/render/expected.h"
#include "tests/render/invoice_page.h"
#include "tests/render/readers.h"

namespace kvd27::render_test {
namespace {

using render::PdfWriter;
using render::WritePdf;

constexpr double kPointsPerUnit = 72.0 / 1000;

std::string Pdfinfo(const std::string& pdf, int last_page = 1) {
  const ToolResult r =
      RunTool({ToolPath("pdfinfo"), "-f", "1", "-l", std::to_string(last_page), pdf});
  EXPECT_EQ(r.status, 0) << "pdfinfo (Debian poppler-utils) failed on " << pdf;
  return r.out;
}

std::string PdfText(const std::string& pdf, const std::vector<std::string>& options) {
  std::vector<std::string> argv = {ToolPath("pdftotext")};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(pdf);
  argv.push_back("-");
  const ToolResult r = RunTool(argv);
  EXPECT_EQ(r.status, 0) << "pdftotext failed on " << pdf;
  return r.out;
}

TEST(Pdf, PagesAreFifteenBySevenInches) {
  TempDir dir;
  const std::string path = dir.File("invoices.pdf");
  const Status written = WritePdf({InvoicePage(), InvoicePage(), InvoicePage()}, path);
  ASSERT_TRUE(written.ok()) << written.message();
  const std::string info = Pdfinfo(path, 3);
  EXPECT_TRUE(std::regex_search(info, std::regex("Pages: +3\n"))) << info;
  for (int n = 1; n <= 3; ++n) {
    EXPECT_TRUE(std::regex_search(
        info, std::regex("Page +" + std::to_string(n) + " size: +1080 x 504 pts")))
        << info;
  }
}

TEST(Pdf, TextShowsTheInvoice) {
  TempDir dir;
  const std::string path = dir.File("invoice.pdf");
  const Status written = WritePdf({InvoicePage()}, path);
  ASSERT_TRUE(written.ok()) << written.message();
  const std::string text = PdfText(path, {"-layout"});
  // Each twice: the invoice and its copy, side by side on a line.
  const char* lines[] = {
      "COMPAÑÍA ANDINA DE ALIMENTOS S.A. +COMPAÑÍA ANDINA DE ALIMENTOS S.A.",
      "ADMINISTRACIÓN 10% +1,896,000 +189,600 +ADMINISTRACIÓN 10% +1,896,000 +189,600",
      "INDEMNIZACIONES +1,896 +INDEMNIZACIONES +1,896\n",
      "RETENCIÓN EN LA FUENTE 4% +189,600 +-7,584 ",
      "TOTAL DEVENGADOS SALARIALES +1,896,000 ",
      "SUBTOTAL FACTURACION +2,453,940 ",
      "TOTAL FACTURADO +2,489,964 ",
      "NETO A PAGAR +2,641,232 ",
      "DOS MILLONES SEISCIENTOS CUARENTA Y UN MIL +DOS MILLONES SEISCIENTOS CUARENTA Y UN MIL",
      "DOSCIENTOS TREINTA Y DOS PESOS M/CTE. +DOSCIENTOS TREINTA Y DOS PESOS M/CTE.",
      "mpeña +mpeña",
  };
  for (const char* line : lines) {
    EXPECT_TRUE(std::regex_search(text, std::regex(line))) << line << "\n" << text;
  }
}

// The words of a text on its baseline, nearest to where it should start or
// end: the first word's xMin, the last word's xMax, in points.
bool FindInBbox(const std::vector<PdfWord>& words, const ExpectedText& e, double* x_min,
                double* x_max) {
  std::vector<std::string> parts;
  for (std::size_t b = 0; b < e.text.size();) {
    const std::size_t end = std::min(e.text.find(' ', b), e.text.size());
    if (end > b) parts.push_back(e.text.substr(b, end - b));
    b = end + 1;
  }
  // A boxed text is drawn as far as it fits whole: all of that is extracted.
  const double baseline = e.baseline * kPointsPerUnit;
  const double anchor = (e.right_aligned ? e.right : e.start) * kPointsPerUnit;
  double best = 1e9;
  for (std::size_t i = 0; i + parts.size() <= words.size(); ++i) {
    bool match = true;
    for (std::size_t k = 0; k < parts.size() && match; ++k) {
      const PdfWord& w = words[i + k];
      match = w.text == parts[k] && w.y_min <= baseline && baseline <= w.y_max;
    }
    if (!match) continue;
    const double lo = words[i].x_min, hi = words[i + parts.size() - 1].x_max;
    const double d = std::abs((e.right_aligned ? hi : lo) - anchor);
    if (d < best) {
      best = d;
      *x_min = lo;
      *x_max = hi;
    }
  }
  return best < 1e9;
}

TEST(Pdf, TextsStandWhereTheLayoutPutsThem) {
  const PageModel page = InvoicePage();
  TempDir dir;
  const std::string path = dir.File("invoice.pdf");
  const Status written = WritePdf({page}, path);
  ASSERT_TRUE(written.ok()) << written.message();
  const std::vector<PdfWord> words = ParsePdfBbox(PdfText(path, {"-bbox"}));
  ASSERT_FALSE(words.empty());
  for (const ExpectedText& e : ExpectedTexts(page)) {
    SCOPED_TRACE("control " + std::to_string(e.control) + " \"" + e.text + "\"");
    double x_min = 0, x_max = 0;
    ASSERT_TRUE(FindInBbox(words, e, &x_min, &x_max));
    if (e.right_aligned) {
      EXPECT_NEAR(x_max, e.right * kPointsPerUnit, 0.5);
    } else {
      EXPECT_NEAR(x_min, e.start * kPointsPerUnit, 0.5);
    }
  }
}

TEST(Pdf, BoxedControlsShowWholeCharactersInsideTheirBox) {
  const PageModel page = InvoicePage();
  TempDir dir;
  const std::string path = dir.File("invoice.pdf");
  const Status written = WritePdf({page}, path);
  ASSERT_TRUE(written.ok()) << written.message();
  ASSERT_EQ(RunTool({ToolPath("pdftoppm"), "-r", "100", "-gray", path, dir.File("p")}).status, 0);
  Raster image;
  ASSERT_TRUE(ParsePnm(ReadBytes(dir.File("p-1.pgm")), &image));
  ASSERT_EQ(image.width, 1500);
  ASSERT_EQ(image.height, 700);
  // The address and the long description overflow their boxes: each shows
  // the characters that fit whole, ink up to the last of them and none
  // after it, inside the box or out (a letter cut by the box would leave
  // ink there). At 100 dpi a pixel is 10 units.
  const std::vector<PdfWord> words = ParsePdfBbox(PdfText(path, {"-bbox"}));
  int checked = 0;
  for (const ExpectedText& e : ExpectedTexts(page)) {
    const ControlSpec& def = page.controls[static_cast<std::size_t>(e.control - 1)].def;
    const std::string& full = page.controls[static_cast<std::size_t>(e.control - 1)].text;
    const bool long_line = full.rfind("DOTACIÓN", 0) == 0 || full.rfind("CARRERA", 0) == 0;
    if (!long_line || def.width == 0) continue;
    SCOPED_TRACE(e.text);
    ASSERT_LT(e.text.size(), full.size());
    // Where the shown text ends, as poppler reads it back.
    double x_min = 0, x_max = 0;
    ASSERT_TRUE(FindInBbox(words, e, &x_min, &x_max));
    EXPECT_LE(x_max, (def.x + def.width) * kPointsPerUnit + 1e-6);
    const int end = static_cast<int>(std::lround(x_max / kPointsPerUnit / 10));
    const int right = (def.x + def.width) / 10;
    const int top = def.y / 10, bottom = (def.y + def.height) / 10;
    int ink_inside = 0, ink_after = 0;
    for (int y = top; y <= bottom; ++y) {
      for (int x = end - 6; x < end - 1; ++x) ink_inside += image.at(x, y) < 128;
      for (int x = end + 2; x < right + 60; ++x) ink_after += image.at(x, y) < 250;
    }
    EXPECT_GT(ink_inside, 3);
    EXPECT_EQ(ink_after, 0);
    ++checked;
  }
  EXPECT_EQ(checked, 4);  // two of each, one per half
}

TEST(PdfWriter, WritesPagesAsTheyComeInTheirOwnOrientation) {
  TempDir dir;
  const std::string path = dir.File("printer.pdf");
  PdfWriter writer;
  const Status opened = writer.Open(path);
  ASSERT_TRUE(opened.ok()) << opened.message();
  for (bool landscape : {false, true, false}) {
    const Status added = writer.AddPage(InvoicePage(landscape));
    ASSERT_TRUE(added.ok()) << added.message();
  }
  EXPECT_EQ(writer.pages(), 3);
  const Status closed = writer.Close();
  ASSERT_TRUE(closed.ok()) << closed.message();
  EXPECT_FALSE(writer.is_open());
  const std::string info = Pdfinfo(path, 3);
  EXPECT_TRUE(std::regex_search(info, std::regex("Page +1 size: +1080 x 504 pts"))) << info;
  EXPECT_TRUE(std::regex_search(info, std::regex("Page +2 size: +504 x 1080 pts"))) << info;
  EXPECT_TRUE(std::regex_search(info, std::regex("Page +3 size: +1080 x 504 pts"))) << info;
  // The turned page still holds real text.
  const std::string text = PdfText(path, {"-f", "2", "-l", "2", "-layout"});
  EXPECT_NE(text.find(kClient), std::string::npos) << text;
  EXPECT_NE(text.find("2,641,232"), std::string::npos) << text;
  // Landscape turns counter-clockwise: the page's top (the client's name)
  // runs up the sheet's left edge.
  const std::vector<PdfWord> words = ParsePdfBbox(PdfText(path, {"-f", "2", "-l", "2", "-bbox"}));
  bool found = false;
  for (const PdfWord& w : words) {
    if (w.text != "COMPAÑÍA") continue;
    found = true;
    EXPECT_LT(w.x_max, 504 / 2);
    EXPECT_GT(w.y_max - w.y_min, w.x_max - w.x_min);  // a word standing up
  }
  EXPECT_TRUE(found);
}

TEST(PdfWriter, FailuresAreReportedAndLeaveNoFile) {
  TempDir dir;
  // No pages: nothing to print is not a document.
  Status failed = WritePdf({}, dir.File("none.pdf"));
  EXPECT_FALSE(failed.ok());
  EXPECT_NE(failed.message().find("no pages"), std::string::npos) << failed.message();
  {
    PdfWriter writer;
    const Status opened = writer.Open(dir.File("empty.pdf"));
    ASSERT_TRUE(opened.ok()) << opened.message();
    failed = writer.Close();
    EXPECT_FALSE(failed.ok());
    EXPECT_NE(failed.message().find("no pages"), std::string::npos) << failed.message();
  }
  PdfWriter closed;
  EXPECT_FALSE(closed.AddPage(InvoicePage()).ok());
  failed = closed.Open(dir.File("missing/x.pdf"));
  EXPECT_FALSE(failed.ok());
  EXPECT_NE(failed.message().find(dir.File("missing/x.pdf") + ": No such file or directory"),
            std::string::npos)
      << failed.message();
  failed = WritePdf({InvoicePage()}, "/dev/full");
  EXPECT_FALSE(failed.ok());
  EXPECT_NE(failed.message().find("/dev/full: No space left on device"), std::string::npos)
      << failed.message();
  EXPECT_TRUE(std::filesystem::exists("/dev/full"));
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace
}  // namespace kvd27::render_test
