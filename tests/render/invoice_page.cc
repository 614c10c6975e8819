#include "tests/render/invoice_page.h"

#include "output/layout.h"
#include "base/numtext.h"

namespace kvd27::render_test {

namespace {

struct Line {
  const char* description;
  Real base;  // 0: the base column stays blank
  Real value;
};

// Twelve printed lines: plain amounts, factor lines with their base, a
// blank line and deductions.
constexpr Line kLines[12] = {
    {"SALARIOS ORDINARIOS", 0, 1500000},
    {"HORAS EXTRAS Y RECARGOS", 0, 394104},
    {"INDEMNIZACIONES", 0, 1896},
    {kFactorLine, 1896000, 189600},
    {"SEGURIDAD SOCIAL 20.5%", 1896000, 388680},
    {"PARAFISCALES 9%", 1896000, 170640},
    {kLongLine, 0, 12500},
    {"IVA 19% SOBRE ADMINISTRACIÓN", 189600, 36024},
    {"", 0, 0},
    {"RETENCIÓN EN LA FUENTE 4%", 189600, -7584},
    {"RETENCIÓN DE IVA 15%", 36024, -5404},
    {"", 0, 0},
};

}  // namespace

std::vector<std::string> InvoiceTexts() {
  std::vector<std::string> half = {
      PictureText("s60", kClient),
      "30.09.2021",
      PictureText("s40", "0102 PLANTA ZONA FRANCA"),
      PictureText("S18", "900.123.456-7"),
      "Fecha de Vencimiento:",
      "15.10.2021",
      PictureText("s50", "CARRERA 7 No. 71-21 TORRE B OFICINA 1204 BOGOTÁ"),
      PictureText("s20", "601 3124567"),
      PictureText("s70", "FACTURA DE VENTA No. 000123 RESOLUCIÓN 18760000001 DE 2021"),
      PictureText("s60", "Consignar en la cuenta corriente No. 123-456789-01"),
      "TOTAL DEVENGADOS SALARIALES",
      PictureN15(1896000),
      "SUBTOTAL FACTURACION",
      PictureN15(2453940),
      "TOTAL FACTURADO",
      PictureN15(2489964),
      "NETO A PAGAR",
      PictureN15(2641232),
      PictureText("s60", kWords1),
      PictureText("s60", kWords2),
      PictureText("s15", kUser),
  };
  for (const Line& l : kLines) {
    half.push_back(PictureText("s60", l.description));
    half.push_back(PictureN15b(l.base));
    half.push_back(PictureN15(l.value));
  }
  std::vector<std::string> texts = half;
  texts.insert(texts.end(), half.begin(), half.end());
  return texts;
}

PageModel InvoicePage(bool landscape, std::optional<FontSpec> override_font) {
  Report report(InvoiceLayout());
  report.Open();
  if (override_font) {
    for (int n = 1; n <= report.Controls(); ++n) report.SetFont(n, *override_font);
  }
  report.SetLandscape(landscape);
  report.PrintBand(InvoiceTexts());
  report.EndPage();
  return report.Pages().front();
}

}  // namespace kvd27::render_test
