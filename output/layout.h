// The invoice report: one detail band holding the invoice on the left half
// of the page and its copy on the right half, 57 text controls each, and
// the invoice number on each half when the run is set to print it.
//
// kInvoiceControls is the one table of the band: a row per control of the
// left half with its position (and the copy's), size, font, alignment,
// picture and what it shows. The report layout, the band's texts, the
// tests and docs/invoice-layout.md all come from it.
#ifndef KVD27_OUTPUT_LAYOUT_H_
#define KVD27_OUTPUT_LAYOUT_H_

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "base/types.h"
#include "core/run_state.h"
#include "platform/report.h"

namespace kvd27 {

// What one invoice band shows.
struct InvoiceBand {
  std::string_view emppro, ccosto, nit, dir, tel, firmat, mensaje, linmnt1, linmnt2, usuario;
  std::string_view documento;  // the invoice's number without leading blanks; "" when none
  Date f_factura = 0, fecha_ven = 0;
  Real devengados = 0, subtotal = 0, totalfact = 0, totalneto = 0;
  struct Line {
    std::string_view descri;
    Real vlrngr = 0, vlrgrv = 0;
  };
  std::array<Line, 12> lines{};  // invoice lines 1 to 12
};

// A control's value before its picture shapes it.
struct BandValue {
  std::string_view text;
  Date date = 0;
  Real amount = 0;
};

struct ControlRow {
  // The field shown ("LOC:EMPPRO", "TVP:DESCRI[3]"), or "" for a fixed text.
  const char* field;
  // The field's value; nullptr for a fixed text.
  BandValue (*value)(const InvoiceBand& band);
  const char* text;     // the fixed text, or what precedes the field's value ("")
  const char* picture;  // "s60", "S18", "d6.", "N15", "N15b"; "" for a fixed text
  char font;            // R A G B S (the layout's fonts)
  Align align;
  int x, y;            // left half, thousandths of an inch from the band's corner
  int copy_x, copy_y;  // the copy on the right half
  int width, height;   // 0: sized by the picture
  int copy_width, copy_height;
};

// The controls every band has on each half: the first rows of the table.
inline constexpr int kControlsPerHalf = 57;
// The last row: "Factura No. " and the invoice number, on numbered bands only.
inline constexpr int kNumberRow = kControlsPerHalf;
extern const std::array<ControlRow, kControlsPerHalf + 1> kInvoiceControls;

// Whether a value of KVD27:NumeroFactura prints the invoice number: "S" in
// either case once its blanks are removed. Any other value keeps the band
// as pre-numbered forms need it.
bool NumberOnPage(std::string_view setting);

// The stored layout: controls in control-number order (the left half's 57,
// then the right half's 57; when `numbered`, then the number on the left
// half and on the right half, controls 115 and 116), fonts, band and page
// sizes.
Report::Layout InvoiceLayout(bool numbered = false);

// The text a picture gives a value.
std::string PictureText(std::string_view picture, std::string_view text);
// The text control `row` prints for `band`.
std::string ControlText(const ControlRow& row, const InvoiceBand& band);
// The band's texts in control-number order, both halves, as InvoiceLayout
// orders them.
std::vector<std::string> BandTexts(const InvoiceBand& band, bool numbered = false);

// The band's texts of the invoice just valued.
std::vector<std::string> InvoiceBandTexts(const RunState& r);
// Before its commit: hands a host that keeps pages the page the invoice
// just valued and numbered is to be drawn on.
void KeepPage(RunState& r, const std::vector<std::string>& texts);
// Prints the invoice band of the invoice just valued.
void PrintBand(RunState& r, const std::vector<std::string>& texts);

}  // namespace kvd27

#endif  // KVD27_OUTPUT_LAYOUT_H_
