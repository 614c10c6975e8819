// Layout of the invoice band and the band's texts from the working
// storage.
#include "output/layout.h"

#include <cstdlib>
#include <vector>

#include "base/numtext.h"
#include "run/run.h"

namespace kvd27 {

namespace {

// What a control shows, in the same order as the layout's controls.
enum class Source {
  kEmppro,
  kFFactura,
  kCcosto,
  kNit,
  kTextVencimiento,
  kFechaVen,
  kDir,
  kTel,
  kFirmat,
  kMensaje,
  kTextDevengados,
  kDevengados,
  kTextSubtotal,
  kSubtotal,
  kTextTotalFact,
  kTotalFact,
  kTextNeto,
  kTotalNeto,
  kLinmnt1,
  kLinmnt2,
  kUsuario,
  kDescri,
  kVlrngr,
  kVlrgrv,  // per line
};

struct HeaderRow {
  Source source;
  const char* picture;
  char font;
  Align align;
  int lx, ly, rx, ry;
  int w, h;    // left half; 0 = sized by the picture
  int rw, rh;  // right half
};

constexpr Align L = Align::kLeft;
constexpr Align R = Align::kRight;

constexpr HeaderRow kHeader[] = {
    {Source::kEmppro, "s60", 'A', L, 1448, 479, 7740, 479, 0, 0, 0, 0},
    {Source::kFFactura, "d6.", 'G', R, 4656, 625, 11365, 625, 0, 0, 0, 0},
    {Source::kCcosto, "s40", 'R', L, 1448, 646, 7740, 646, 0, 0, 0, 0},
    {Source::kNit, "S18", 'A', L, 1448, 885, 7729, 885, 0, 0, 0, 0},
    {Source::kTextVencimiento, "", 'R', L, 3469, 885, 10146, 885, 0, 0, 0, 0},
    {Source::kFechaVen, "d6.", 'R', R, 4990, 885, 11656, 885, 0, 0, 0, 0},
    {Source::kDir, "s50", 'A', L, 1448, 1063, 7729, 1063, 3156, 188, 3156, 188},
    {Source::kTel, "s20", 'A', L, 1458, 1260, 7729, 1240, 1625, 188, 1625, 188},
    {Source::kFirmat, "s70", 'R', L, 823, 1573, 7115, 1573, 0, 0, 0, 0},
    {Source::kMensaje, "s60", 'R', L, 823, 1792, 7115, 1792, 4500, 188, 4458, 188},
    {Source::kTextDevengados, "", 'B', L, 823, 2604, 7115, 2604, 0, 0, 0, 0},
    {Source::kDevengados, "N15", 'B', R, 5260, 2604, 11510, 2604, 0, 0, 0, 0},
    {Source::kTextSubtotal, "", 'B', L, 823, 3031, 7115, 3031, 0, 0, 0, 0},
    {Source::kSubtotal, "N15", 'B', R, 5260, 3031, 11510, 3031, 0, 0, 0, 0},
    {Source::kTextTotalFact, "", 'B', L, 823, 4177, 7115, 4177, 0, 0, 0, 0},
    {Source::kTotalFact, "N15", 'B', R, 5260, 4177, 11510, 4177, 0, 0, 0, 0},
    {Source::kTextNeto, "", 'B', L, 823, 4979, 7115, 4979, 0, 0, 0, 0},
    {Source::kTotalNeto, "N15", 'B', R, 5260, 4979, 11510, 4979, 0, 0, 0, 0},
    {Source::kLinmnt1, "s60", 'S', L, 1719, 5698, 8031, 5698, 0, 0, 0, 0},
    {Source::kLinmnt2, "s60", 'S', L, 1010, 5854, 7344, 5854, 0, 0, 0, 0},
    {Source::kUsuario, "s15", 'G', L, 2469, 6115, 8885, 6115, 0, 0, 0, 0},
};
constexpr int kHeaderRows = sizeof kHeader / sizeof kHeader[0];

// Value row and description row of invoice lines 1 to 12.
constexpr int kLineRows[12][2] = {{2000, 2021}, {2177, 2198}, {2354, 2375}, {2792, 2813},
                                  {3229, 3250}, {3406, 3427}, {3583, 3604}, {3760, 3781},
                                  {3938, 3958}, {4385, 4406}, {4563, 4583}, {4740, 4760}};

constexpr int kControlsPerHalf = kHeaderRows + 12 * 3;
static_assert(kControlsPerHalf == 57, "each half of the band holds 57 controls");

struct Slot {
  Source source;
  int line;  // 1..12 for the per-line controls
};

// Control slots in control-number order, for one half.
std::vector<Slot> HalfSlots() {
  std::vector<Slot> slots;
  for (const HeaderRow& r : kHeader) slots.push_back({r.source, 0});
  for (int n = 1; n <= 12; ++n) {
    slots.push_back({Source::kDescri, n});
    slots.push_back({Source::kVlrngr, n});
    slots.push_back({Source::kVlrgrv, n});
  }
  return slots;
}

void AddHalf(std::vector<ControlSpec>* out, bool right) {
  for (const HeaderRow& r : kHeader) {
    ControlSpec c;
    c.x = right ? r.rx : r.lx;
    c.y = right ? r.ry : r.ly;
    c.width = right ? r.rw : r.w;
    c.height = right ? r.rh : r.h;
    c.picture = r.picture;
    c.align = r.align;
    c.font_code = r.font;
    out->push_back(c);
  }
  for (int n = 1; n <= 12; ++n) {
    const int value_y = kLineRows[n - 1][0], desc_y = kLineRows[n - 1][1];
    out->push_back({right ? 7115 : 823, desc_y, 2938, 188, "s60", Align::kLeft, 'R'});
    out->push_back({right ? 10146 : 3906, value_y, 0, 0, "N15b", Align::kRight, 'R'});
    out->push_back({right ? 11510 : 5260, value_y, 0, 0, "N15", Align::kRight, 'R'});
  }
}

// At most n characters of a UTF-8 text.
std::string FirstChars(std::string_view s, std::size_t n) {
  std::size_t i = 0, chars = 0;
  while (i < s.size() && chars < n) {
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    ++chars;
  }
  return std::string(s.substr(0, i));
}

}  // namespace

std::string PictureText(std::string_view picture, std::string_view text) {
  if (picture.empty()) return std::string(text);
  if (picture[0] == 's' || picture[0] == 'S') {
    std::size_t n = static_cast<std::size_t>(std::atoi(std::string(picture.substr(1)).c_str()));
    return FirstChars(TrimRight(text), n);
  }
  return std::string(text);
}

Report::Layout InvoiceLayout() {
  Report::Layout layout;
  AddHalf(&layout.controls, false);
  AddHalf(&layout.controls, true);
  const char* kDefaultFace = "Sans Serif 12cpi";
  layout.fonts[0] = {kDefaultFace, 10, false, 0, 0};  // R
  layout.fonts[1] = {"Arial", 10, false, 0, 0};       // A
  layout.fonts[2] = {"Garamond", 10, true, 0, 0};     // G
  layout.fonts[3] = {kDefaultFace, 10, true, 0, 0};   // B
  layout.fonts[4] = {kDefaultFace, 8, false, 0, 0};   // S
  // One band per page: the page is the band's 15 x 7 inches.
  layout.band_height = 7000;
  layout.page_width = 15000;
  layout.page_body_height = 7000;
  return layout;
}

void Run::PrintBand() {
  static const std::vector<Slot> kSlots = HalfSlots();
  std::vector<std::string> texts;
  texts.reserve(kSlots.size() * 2);
  for (std::size_t i = 0; i < kSlots.size(); ++i) {
    const Slot& s = kSlots[i];
    std::string text;
    switch (s.source) {
      case Source::kEmppro:
        text = PictureText("s60", loc.EMPPRO.str());
        break;
      case Source::kFFactura:
        text = DateDmyDots(loc.F_FACTURA);
        break;
      case Source::kCcosto:
        text = PictureText("s40", loc.CCOSTO.full());
        break;
      case Source::kNit:
        text = PictureText("S18", loc.NIT.str());
        break;
      case Source::kTextVencimiento:
        text = "Fecha de Vencimiento:";
        break;
      case Source::kFechaVen:
        text = DateDmyDots(static_cast<Date>(TextToInt(loc.FECHA_VEN.full())));
        break;
      case Source::kDir:
        text = PictureText("s50", loc.DIR.str());
        break;
      case Source::kTel:
        text = PictureText("s20", loc.TEL.str());
        break;
      case Source::kFirmat:
        text = PictureText("s70", loc.FIRMAT.full());
        break;
      case Source::kMensaje:
        text = PictureText("s60", loc.MENSAJE.str());
        break;
      case Source::kTextDevengados:
        text = "TOTAL DEVENGADOS SALARIALES";
        break;
      case Source::kDevengados:
        text = PictureN15(loc.DEVENGADOS);
        break;
      case Source::kTextSubtotal:
        text = "SUBTOTAL FACTURACION";
        break;
      case Source::kSubtotal:
        text = PictureN15(loc.SUBTOTAL);
        break;
      case Source::kTextTotalFact:
        text = "TOTAL FACTURADO";
        break;
      case Source::kTotalFact:
        text = PictureN15(loc.TOTALFACT);
        break;
      case Source::kTextNeto:
        text = "NETO A PAGAR";
        break;
      case Source::kTotalNeto:
        text = PictureN15(loc.TOTALNETO);
        break;
      case Source::kLinmnt1:
        text = PictureText("s60", LINMNT1.full());
        break;
      case Source::kLinmnt2:
        text = PictureText("s60", LINMNT2.full());
        break;
      case Source::kUsuario:
        text = PictureText("s15", glo.USUARIO.str());
        break;
      case Source::kDescri:
        text = PictureText("s60", tvp[s.line].DESCRI.str());
        break;
      case Source::kVlrngr:
        text = PictureN15b(tvp[s.line].VLRNGR);
        break;
      case Source::kVlrgrv:
        text = PictureN15(tvp[s.line].VLRGRV);
        break;
    }
    texts.push_back(std::move(text));
  }
  // The copy on the right half shows the same fields as the invoice.
  for (std::size_t i = 0; i < kSlots.size(); ++i) texts.push_back(texts[i]);
  report_.PrintBand(texts);
  ++summary_.invoices;
}

}  // namespace kvd27
