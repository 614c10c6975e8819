// The invoice band's one table, the report layout made from it, and the
// band's texts from the working storage.
#include "output/layout.h"

#include <cstdlib>

#include "base/numtext.h"
#include "platform/page_text.h"

namespace kvd27 {

namespace {

// Builds the table of the invoice's controls at compile time, then makes from it both the page
// layout and the strings that fill it. InvoiceBandTexts gathers the current invoice from the run's
// working storage, and BandTexts turns it into strings through ControlText. KeepPage and PrintBand
// take those finished strings to the host or the report. The strings carry no control name, so
// their position is the only link to a control: InvoiceLayout and BandTexts must walk the table in
// the same order and be given the same `numbered`.
constexpr Align L = Align::kLeft;
constexpr Align R = Align::kRight;

// Each helper fills one member of BandValue and leaves the others empty or zero. ControlText picks
// the member by the row's picture, so value function and picture must agree: an Amount under an
// "s60" picture would compile and print nothing.
BandValue Text(std::string_view s) { return {s, 0, 0}; }
BandValue Day(Date d) { return {{}, d, 0}; }
BandValue Amount(Real v) { return {{}, 0, v}; }

// Plain functions, one per field, because the constexpr table needs addresses known at compile
// time. A text value is a view into whatever the band points at, not a copy.
BandValue Emppro(const InvoiceBand& b) { return Text(b.emppro); }
BandValue FFactura(const InvoiceBand& b) { return Day(b.f_factura); }
BandValue Ccosto(const InvoiceBand& b) { return Text(b.ccosto); }
BandValue Nit(const InvoiceBand& b) { return Text(b.nit); }
BandValue FechaVen(const InvoiceBand& b) { return Day(b.fecha_ven); }
BandValue Dir(const InvoiceBand& b) { return Text(b.dir); }
BandValue Tel(const InvoiceBand& b) { return Text(b.tel); }
BandValue Firmat(const InvoiceBand& b) { return Text(b.firmat); }
BandValue Mensaje(const InvoiceBand& b) { return Text(b.mensaje); }
BandValue Devengados(const InvoiceBand& b) { return Amount(b.devengados); }
BandValue Subtotal(const InvoiceBand& b) { return Amount(b.subtotal); }
BandValue Totalfact(const InvoiceBand& b) { return Amount(b.totalfact); }
BandValue Totalneto(const InvoiceBand& b) { return Amount(b.totalneto); }
BandValue Linmnt1(const InvoiceBand& b) { return Text(b.linmnt1); }
BandValue Linmnt2(const InvoiceBand& b) { return Text(b.linmnt2); }
BandValue Usuario(const InvoiceBand& b) { return Text(b.usuario); }
BandValue Documento(const InvoiceBand& b) { return Text(b.documento); }

// The 21 controls of the head and foot of the invoice, then three per
// invoice line (description, first and second value column) at the rows
// of kLineRows.
// clang-format off
constexpr ControlRow kHead[] = {
  // field             value       fixed text                     pict.  font     x     y copy_x copy_y    w    h copy_w copy_h
  {"LOC:EMPPRO",     Emppro,     "",                            "s60", 'A', L,  1448,   479,  7740,   479,     0,     0,     0,     0},
  {"LOC:F_FACTURA",  FFactura,   "",                            "d6.", 'G', R,  4656,   625, 11365,   625,     0,     0,     0,     0},
  {"LOC:CCOSTO",     Ccosto,     "",                            "s40", 'R', L,  1448,   646,  7740,   646,     0,     0,     0,     0},
  {"LOC:NIT",        Nit,        "",                            "S18", 'A', L,  1448,   885,  7729,   885,     0,     0,     0,     0},
  {"",               nullptr,    "Fecha de Vencimiento:",       "",    'R', L,  3469,   885, 10146,   885,     0,     0,     0,     0},
  {"LOC:FECHA_VEN",  FechaVen,   "",                            "d6.", 'R', R,  4990,   885, 11656,   885,     0,     0,     0,     0},
  {"LOC:DIR",        Dir,        "",                            "s50", 'A', L,  1448,  1063,  7729,  1063,  3156,   188,  3156,   188},
  {"LOC:TEL",        Tel,        "",                            "s20", 'A', L,  1458,  1260,  7729,  1240,  1625,   188,  1625,   188},
  {"LOC:FIRMAT",     Firmat,     "",                            "s70", 'R', L,   823,  1573,  7115,  1573,     0,     0,     0,     0},
  {"LOC:MENSAJE",    Mensaje,    "",                            "s60", 'R', L,   823,  1792,  7115,  1792,  4500,   188,  4458,   188},
  {"",               nullptr,    "TOTAL DEVENGADOS SALARIALES", "",    'B', L,   823,  2604,  7115,  2604,     0,     0,     0,     0},
  {"LOC:DEVENGADOS", Devengados, "",                            "N15", 'B', R,  5260,  2604, 11510,  2604,     0,     0,     0,     0},
  {"",               nullptr,    "SUBTOTAL FACTURACION",        "",    'B', L,   823,  3031,  7115,  3031,     0,     0,     0,     0},
  {"LOC:SUBTOTAL",   Subtotal,   "",                            "N15", 'B', R,  5260,  3031, 11510,  3031,     0,     0,     0,     0},
  {"",               nullptr,    "TOTAL FACTURADO",             "",    'B', L,   823,  4177,  7115,  4177,     0,     0,     0,     0},
  {"LOC:TOTALFACT",  Totalfact,  "",                            "N15", 'B', R,  5260,  4177, 11510,  4177,     0,     0,     0,     0},
  {"",               nullptr,    "NETO A PAGAR",                "",    'B', L,   823,  4979,  7115,  4979,     0,     0,     0,     0},
  {"LOC:TOTALNETO",  Totalneto,  "",                            "N15", 'B', R,  5260,  4979, 11510,  4979,     0,     0,     0,     0},
  {"LINMNT1",        Linmnt1,    "",                            "s60", 'S', L,  1719,  5698,  8031,  5698,     0,     0,     0,     0},
  {"LINMNT2",        Linmnt2,    "",                            "s60", 'S', L,  1010,  5854,  7344,  5854,     0,     0,     0,     0},
  {"GLO:USUARIO",    Usuario,    "",                            "s15", 'G', L,  2469,  6115,  8885,  6115,     0,     0,     0,     0},
};
// clang-format on
constexpr int kHeadRows = sizeof kHead / sizeof kHead[0];

// Value row and description row of invoice lines 1 to 12.
constexpr int kLineRows[12][2] = {{2000, 2021}, {2177, 2198}, {2354, 2375}, {2792, 2813},
                                  {3229, 3250}, {3406, 3427}, {3583, 3604}, {3760, 3781},
                                  {3938, 3958}, {4385, 4406}, {4563, 4583}, {4740, 4760}};

// The columns stand in the order AddLine reads them: description, vlrngr, vlrgrv. Line N is in row
// N - 1.
constexpr const char* kLineFields[12][3] = {
    {"TVP:DESCRI[1]", "TVP:VLRNGR[1]", "TVP:VLRGRV[1]"},
    {"TVP:DESCRI[2]", "TVP:VLRNGR[2]", "TVP:VLRGRV[2]"},
    {"TVP:DESCRI[3]", "TVP:VLRNGR[3]", "TVP:VLRGRV[3]"},
    {"TVP:DESCRI[4]", "TVP:VLRNGR[4]", "TVP:VLRGRV[4]"},
    {"TVP:DESCRI[5]", "TVP:VLRNGR[5]", "TVP:VLRGRV[5]"},
    {"TVP:DESCRI[6]", "TVP:VLRNGR[6]", "TVP:VLRGRV[6]"},
    {"TVP:DESCRI[7]", "TVP:VLRNGR[7]", "TVP:VLRGRV[7]"},
    {"TVP:DESCRI[8]", "TVP:VLRNGR[8]", "TVP:VLRGRV[8]"},
    {"TVP:DESCRI[9]", "TVP:VLRNGR[9]", "TVP:VLRGRV[9]"},
    {"TVP:DESCRI[10]", "TVP:VLRNGR[10]", "TVP:VLRGRV[10]"},
    {"TVP:DESCRI[11]", "TVP:VLRNGR[11]", "TVP:VLRGRV[11]"},
    {"TVP:DESCRI[12]", "TVP:VLRNGR[12]", "TVP:VLRGRV[12]"},
};

// The three controls of invoice line N.
template <int N>
constexpr void AddLine(std::array<ControlRow, kControlsPerHalf + 1>* rows) {
  const int at = kHeadRows + 3 * (N - 1);
  const int value_y = kLineRows[N - 1][0], desc_y = kLineRows[N - 1][1];
  (*rows)[at] = {kLineFields[N - 1][0],
                 [](const InvoiceBand& b) { return Text(b.lines[N - 1].descri); },
                 "",
                 "s60",
                 'R',
                 L,
                 823,
                 desc_y,
                 7115,
                 desc_y,
                 2938,
                 188,
                 2938,
                 188};
  (*rows)[at + 1] = {kLineFields[N - 1][1],
                     [](const InvoiceBand& b) { return Amount(b.lines[N - 1].vlrngr); },
                     "",
                     "N15b",
                     'R',
                     R,
                     3906,
                     value_y,
                     10146,
                     value_y,
                     0,
                     0,
                     0,
                     0};
  (*rows)[at + 2] = {kLineFields[N - 1][2],
                     [](const InvoiceBand& b) { return Amount(b.lines[N - 1].vlrgrv); },
                     "",
                     "N15",
                     'R',
                     R,
                     5260,
                     value_y,
                     11510,
                     value_y,
                     0,
                     0,
                     0,
                     0};
}

// The invoice number, in the header's font, below the due date where the
// address's box has ended: clear of every other text of the half for a
// number of up to nine digits.
// clang-format off
constexpr ControlRow kNumber =
  // field             value       fixed text                     pict.  font     x     y copy_x copy_y    w    h copy_w copy_h
  {"LOC:DOCUMENTO",  Documento,  "Factura No. ",                "s9",  'R', L,  4990,  1063, 11656,  1063,     0,     0,     0,     0};
// clang-format on

template <int... N>
constexpr std::array<ControlRow, kControlsPerHalf + 1> MakeControls(
    std::integer_sequence<int, N...>) {
  std::array<ControlRow, kControlsPerHalf + 1> rows{};
  for (int i = 0; i < kHeadRows; ++i) rows[static_cast<std::size_t>(i)] = kHead[i];
  (AddLine<N + 1>(&rows), ...);
  // Standing last, the number leaves the first 57 rows the same for numbered and unnumbered bands,
  // and loops up to kControlsPerHalf skip it.
  rows[kNumberRow] = kNumber;
  return rows;
}

static_assert(kHeadRows + 12 * 3 == kControlsPerHalf, "each half of the band holds 57 controls");

// At most n characters of a UTF-8 text.
std::string FirstChars(std::string_view s, std::size_t n) {
  // `i` counts bytes and `chars` counts characters; they part at the first character outside
  // ASCII.
  std::size_t i = 0, chars = 0;
  while (i < s.size() && chars < n) {
    // Steps over the first byte of a character; the inner loop then takes its continuation bytes
    // (10xxxxxx), so a cut never splits a character. "Año 1" with n = 3 stops at byte 4 and gives
    // "Año".
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    ++chars;
  }
  return std::string(s.substr(0, i));
}

}  // namespace

constinit const std::array<ControlRow, kControlsPerHalf + 1> kInvoiceControls =
    MakeControls(std::make_integer_sequence<int, 12>{});

// Only "s" and "S" pictures shape the text, and both do the same: trailing blanks go first, then
// the text is cut to the picture's count of characters. Leading blanks stay and count towards the
// width. Any other picture returns the text unchanged.
std::string PictureText(std::string_view picture, std::string_view text) {
  if (picture.empty()) return std::string(text);
  if (picture[0] == 's' || picture[0] == 'S') {
    // atoi needs a terminated string, which a view does not promise, hence the copy. "s60" gives
    // 60; a picture with no digits gives 0 and so an empty text.
    std::size_t n = static_cast<std::size_t>(std::atoi(std::string(picture.substr(1)).c_str()));
    return FirstChars(TrimRight(text), n);
  }
  return std::string(text);
}

// Blanks are dropped wherever they stand, so a padded "S   " matches. "SI" and an empty setting do
// not, and a tab is not taken as a blank.
bool NumberOnPage(std::string_view setting) {
  std::string value;
  for (char c : setting) {
    if (c != ' ') value += c;
  }
  return value == "S" || value == "s";
}

// Fixed texts must leave first, since their rows have no function to call.
std::string ControlText(const ControlRow& row, const InvoiceBand& band) {
  if (row.value == nullptr) return row.text;
  const BandValue v = row.value(band);
  // As a string_view the picture is compared by its characters; comparing the bare pointers would
  // not do that.
  const std::string_view picture = row.picture;
  // Dates and amounts return before the leading text is looked at, so `row.text` is printed before
  // a value only in rows with a text picture.
  if (picture == "d6.") return DateDmyDots(v.date);
  if (picture == "N15") return PictureN15(v.amount);
  if (picture == "N15b") return PictureN15b(v.amount);
  std::string shown = PictureText(picture, v.text);
  // A text before the value goes with it: no value, no text.
  if (shown.empty() || *row.text == '\0') return shown;
  // The picture limits the value alone, not the words before it: under "s9" the number "123"
  // prints as "Factura No. 123".
  return row.text + shown;
}

// Gives 114 strings, or 116 when numbered. Empty values still take their place, because leaving
// one out would shift every later text to the wrong control.
std::vector<std::string> BandTexts(const InvoiceBand& band, bool numbered) {
  std::vector<std::string> texts;
  texts.reserve(2 * (kControlsPerHalf + 1));
  for (int i = 0; i < kControlsPerHalf; ++i)
    texts.push_back(ControlText(kInvoiceControls[i], band));
  // The copy on the right half shows the same fields as the invoice.
  for (int i = 0; i < kControlsPerHalf; ++i) texts.push_back(texts[static_cast<std::size_t>(i)]);
  // The number's two strings go after both halves, not at the end of each, so positions 0 to 113
  // do not depend on `numbered`.
  if (numbered) {
    texts.push_back(ControlText(kInvoiceControls[kNumberRow], band));
    texts.push_back(texts.back());
  }
  return texts;
}

// Carries position, size, picture, alignment and font only. The fixed texts are not part of it;
// they come with each band's strings.
Report::Layout InvoiceLayout(bool numbered) {
  Report::Layout layout;
  auto add = [&](const ControlRow& row, bool copy) {
    ControlSpec c;
    c.x = copy ? row.copy_x : row.x;
    c.y = copy ? row.copy_y : row.y;
    c.width = copy ? row.copy_width : row.width;
    c.height = copy ? row.copy_height : row.height;
    c.picture = row.picture;
    c.align = row.align;
    c.font_code = row.font;
    layout.controls.push_back(c);
  };
  // `false` comes first, so the whole left half precedes the right one, as in BandTexts.
  for (bool copy : {false, true}) {
    for (int i = 0; i < kControlsPerHalf; ++i) add(kInvoiceControls[i], copy);
  }
  if (numbered) {
    add(kInvoiceControls[kNumberRow], false);
    add(kInvoiceControls[kNumberRow], true);
  }
  // R, B and S share this face and differ only in the values after it. A font letter used in the
  // table needs an entry here.
  const char* kDefaultFace = "Sans Serif 12cpi";
  layout.fonts[0] = {kDefaultFace, 10, false, 0, 0};  // R
  layout.fonts[1] = {"Arial", 10, false, 0, 0};       // A
  layout.fonts[2] = {"Garamond", 10, true, 0, 0};     // G
  layout.fonts[3] = {kDefaultFace, 10, true, 0, 0};   // B
  layout.fonts[4] = {kDefaultFace, 8, false, 0, 0};   // S
  // One band per page: the page is the band's 15 x 7 inches.
  layout.band_height = 7000;
  // Thousandths of an inch, like the table's positions. The farthest control starts at x 11656 and
  // the lowest at y 6115, both inside 15000 by 7000; a control moved or added must stay within
  // these.
  layout.page_width = 15000;
  layout.page_body_height = 7000;
  return layout;
}

// The band only borrows its texts from `r`, but the strings returned are copies and stay valid
// when the working storage changes. Call it while `r` still holds the invoice's values.
std::vector<std::string> InvoiceBandTexts(const RunState& r) {
  const Loc& loc = r.loc;
  InvoiceBand band;
  band.emppro = loc.emppro.str();
  band.f_factura = loc.f_factura;
  band.ccosto = loc.ccosto.full();
  band.nit = loc.nit.str();
  // The due date is kept as text holding a day number, unlike f_factura, so it is converted before
  // DateDmyDots can format it.
  band.fecha_ven = static_cast<Date>(TextToInt(loc.fecha_ven.full()));
  band.dir = loc.dir.str();
  band.tel = loc.tel.str();
  band.firmat = loc.firmat.full();
  band.mensaje = loc.mensaje.str();
  band.devengados = loc.devengados;
  band.subtotal = loc.subtotal;
  band.totalfact = loc.totalfact;
  band.totalneto = loc.totalneto;
  band.linmnt1 = r.linmnt1.full();
  band.linmnt2 = r.linmnt2.full();
  band.usuario = r.glo.usuario.str();
  // Without its leading blanks a right-aligned "      123" follows "Factura No. " directly. An
  // all-blank number becomes empty, which makes ControlText drop the words too.
  band.documento = TrimLeft(loc.documento.full());
  // The lines in `r.tvp` are numbered from 1, the band's array from 0.
  for (int n = 1; n <= 12; ++n) {
    const TvpLine& line = r.tvp[n];
    band.lines[static_cast<std::size_t>(n - 1)] = {line.descri.str(), line.vlrngr, line.vlrgrv};
  }
  // The setting is read again for each invoice; the layout in use must have been made with the
  // same answer, or the strings would be two more or two fewer than its controls.
  return BandTexts(band, NumberOnPage(loc.numfactura.full()));
}

// Does nothing for an unnumbered invoice or a host that keeps no pages, which also spares the work
// of encoding. Pass the same texts as to PrintBand, so that the kept page and the printed one
// agree.
void KeepPage(RunState& r, const std::vector<std::string>& texts) {
  if (!r.invoice_numbered || !r.host.KeepsPages()) return;
  const PageText page = EncodePage(r.report.BandPage(texts));
  r.host.InvoicePage(page.layout, page.texts, r.loc.totalneto);
}

// Also adds the invoice to the run's summary, so call it once per invoice and while
// `r.loc.totalneto` is still that invoice's net; a second call would count it twice.
void PrintBand(RunState& r, const std::vector<std::string>& texts) {
  r.report.PrintBand(texts);
  ++r.summary.invoices;
  r.summary.net_total += r.loc.totalneto;
}

}  // namespace kvd27
