/*
 * Builds one invoice page from fixed data for tests to render. InvoiceTexts fills a band from
 * constants and the line table and turns it into texts; InvoicePage prints those texts once
 * through a report on the invoice layout and returns the resulting page. No state is kept between
 * calls.
 */
#include "tests/render/invoice_page.h"

#include "base/numtext.h"
#include "output/layout.h"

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
  InvoiceBand band;
  band.emppro = kClient;
  band.f_factura = YmdToDay(2021, 9, 30);
  band.ccosto = "0102 PLANTA ZONA FRANCA";
  band.nit = "900.123.456-7";
  band.fecha_ven = YmdToDay(2021, 10, 15);
  band.dir = "CARRERA 7 No. 71-21 TORRE B OFICINA 1204 BOGOTÁ";
  band.tel = "601 3124567";
  band.firmat = "FACTURA DE VENTA No. 000123 RESOLUCIÓN 18760000001 DE 2021";
  band.mensaje = "Consignar en la cuenta corriente No. 123-456789-01";
  // These totals are not computed from kLines: 1500000 + 394104 + 1896 gives 1896000, and 2453940
  // plus the IVA line's 36024 gives 2489964. A changed line needs them changed by hand.
  band.devengados = 1896000;
  band.subtotal = 2453940;
  band.totalfact = 2489964;
  band.totalneto = 2641232;
  band.linmnt1 = kWords1;
  band.linmnt2 = kWords2;
  band.usuario = kUser;
  for (std::size_t i = 0; i < 12; ++i) {
    band.lines[i] = {kLines[i].description, kLines[i].base, kLines[i].value};
  }
  return BandTexts(band);
}

PageModel InvoicePage(bool landscape, std::optional<FontSpec> override_font) {
  Report report(InvoiceLayout());
  report.Open();
  if (override_font) {
    // Controls are numbered from 1, so the last one is Controls() itself.
    for (int n = 1; n <= report.Controls(); ++n) report.SetFont(n, *override_font);
  }
  report.SetLandscape(landscape);
  report.PrintBand(InvoiceTexts());
  report.EndPage();
  return report.Pages().front();
}

}  // namespace kvd27::render_test
