// docs/invoice-layout.md is the band's table as a reader sees it: it is
// made from the table itself, and this test fails when the two part.
// KVD27_UPDATE_DOCS=1 writes it anew.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "output/layout.h"

namespace kvd27 {
namespace {

// Builds the whole page in memory and returns it, so that writing the file and checking it both
// use the same text.
std::string LayoutDoc() {
  std::ostringstream out;
  out << "# The invoice band\n\n"
         "One band per page (15 × 7 in): the invoice on the left half, its copy on the right\n"
         "half. Positions and sizes are in thousandths of an inch from the band's top-left\n"
         "corner; a size of 0 means the control takes the size its picture needs in its font.\n"
         "Pictures: sN the first N characters, d6. a date as dd.mm.yyyy, N15 an amount rounded\n"
         "with thousands separated by commas, N15b the same but blank for zero.\n\n"
         "Fonts:\n\n";
  const Report::Layout layout = InvoiceLayout();
  const char codes[] = "RAGBS";
  // Letters and fonts are paired by position: codes[0], R, names layout.fonts[0], and codes[4], S,
  // names layout.fonts[4]. Reordering either side alone would document the wrong face under a
  // letter.
  for (int i = 0; i < 5; ++i) {
    const FontSpec& f = layout.fonts[i];
    out << "- " << codes[i] << ": \"" << f.face << "\" " << f.size << " pt"
        << (f.bold ? " bold" : "") << "\n";
  }
  out << "\n"
         "The copy of control n on the right half is control n + 57. The last row, the\n"
         "invoice number after its text, is in the band only when the setting\n"
         "`KVD27:NumeroFactura` is \"S\" (either case, blanks removed): then it is control 115\n"
         "and its copy 116, and it prints nothing for an invoice that drew no number. With\n"
         "any other value the band is the first 57 rows on each half, for pre-numbered\n"
         "forms.\n\n"
         "Dates: the page shows the run's date (`LOC:F_FACTURA`, the day the run is made)\n"
         "and a due date counted from it (`LOC:FECHA_VEN`: that day plus the agreement's\n"
         "days until due). The registry is left as it has always been: the invoice row\n"
         "`FCT` and the accounting export carry the period's date (`CPV:FECHA`), and\n"
         "`FCT:FECHA_VEN` equals `FCT:FECHA` (`FCT:DIAS` is 0). A run made on another day\n"
         "than the period's date therefore prints dates the registry does not hold.\n\n"
         "This page is made from the layout's table (`kInvoiceControls` in output/layout.cc)\n"
         "by `KVD27_UPDATE_DOCS=1 build/tests/unit_tests --gtest_filter=LayoutDoc.*`.\n\n"
         "| control | shows | picture | font | align | x | y | copy x | copy y | width | height "
         "| copy width | copy height |\n"
         "|---|---|---|---|---|---|---|---|---|---|---|---|---|\n";
  // Control numbers start at 1, while kNumberRow is compared as an index from 0.
  int n = 1;
  for (const ControlRow& c : kInvoiceControls) {
    // A row with a value shows its field in backquotes, one without shows its text in quotes, and
    // one with both shows the text and then the field. The text is read in either case, so it must
    // point to a string, if only an empty one.
    std::string shows =
        c.value ? std::string("`") + c.field + "`" : std::string("\"") + c.text + "\"";
    if (c.value && *c.text) shows = std::string("\"") + c.text + "\" " + shows;
    // Numbers 58 to 114 belong to the copies on the right half, so the row after the first 57
    // jumps to 2 * 57 + 1 = 115, as the paragraph above the table says.
    if (n == kNumberRow + 1) n = 2 * kControlsPerHalf + 1;
    out << "| " << n++ << " | " << shows << " | " << c.picture << " | " << c.font << " | "
        << (c.align == Align::kLeft ? "left" : "right") << " | " << c.x << " | " << c.y << " | "
        << c.copy_x << " | " << c.copy_y << " | " << c.width << " | " << c.height << " | "
        << c.copy_width << " | " << c.copy_height << " |\n";
  }
  return out.str();
}

TEST(LayoutDoc, TheDocumentedLayoutIsTheLayoutsTable) {
  const std::string path = KVD27_TEST_DATA "/../../docs/invoice-layout.md";
  const std::string want = LayoutDoc();
  // The variable counts as soon as it is set, even to an empty text or to 0.
  if (std::getenv("KVD27_UPDATE_DOCS") != nullptr) {
    // The stream is a temporary, closed at the end of this statement. The page is therefore fully
    // on disk before it is opened again below, and an updating run compares what it has just
    // written.
    std::ofstream(path, std::ios::binary) << want;
  }
  // Read as binary so that line ends count too. A missing file reads as an empty text and fails
  // the comparison.
  std::ifstream in(path, std::ios::binary);
  std::stringstream got;
  got << in.rdbuf();
  EXPECT_EQ(got.str(), want) << path << " is out of date: run with KVD27_UPDATE_DOCS=1";
}

}  // namespace
}  // namespace kvd27
