// The accounting export record: 146 fixed-width characters per invoice
// line, then the text-line layer's CR LF.
//
//   OFFSET WIDTH FIELD
//      0    10   ARC:CUENTA        ledger account, first 10 characters
//     10     5   ARC:COMPROBANTE   voucher code
//     15    10   ARC:FECHA         accounting date, month/day/year
//     25     9   ARC:DOCUMENTO     invoice number, right-aligned
//     34     9   ARC:DOCUMENTOREF  the same number
//     43    11   ARC:NIT           third party id
//     54    28   ARC:DETALLE       entry detail
//     82     1   ARC:TIPO          "1" debit, "2" credit
//     83    18   ARC:VALORES       amount in whole units, zero-filled
//    101     1   ARC:PUNTO         "."
//    102     2   ARC:DECIMAL       "00"
//    104    18   ARC:BASE          base amount in whole units, zero-filled
//    122     1   ARC:PUNTOB        "."
//    123     2   ARC:DECIMALB      "00"
//    125     6   ARC:CCOSTO        cost centre
//    131    13   ARC:ESPACIO       blanks
//    144     1   ARC:FIN           carriage return
//    145     1   ARC:LIN           blank
#ifndef KVD27_OUTPUT_EXPORT_RECORD_H_
#define KVD27_OUTPUT_EXPORT_RECORD_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

namespace kvd27 {

// The fields by name, in record order.
enum class Arc : std::size_t {
  kCuenta,        // ARC:CUENTA
  kComprobante,   // ARC:COMPROBANTE
  kFecha,         // ARC:FECHA
  kDocumento,     // ARC:DOCUMENTO
  kDocumentoRef,  // ARC:DOCUMENTOREF
  kNit,           // ARC:NIT
  kDetalle,       // ARC:DETALLE
  kTipo,          // ARC:TIPO
  kValores,       // ARC:VALORES
  kPunto,         // ARC:PUNTO
  kDecimal,       // ARC:DECIMAL
  kBase,          // ARC:BASE
  kPuntoB,        // ARC:PUNTOB
  kDecimalB,      // ARC:DECIMALB
  kCcosto,        // ARC:CCOSTO
  kEspacio,       // ARC:ESPACIO
  kFin,           // ARC:FIN
  kLin,           // ARC:LIN
};

struct ArcField {
  Arc name;
  const char* label;
  std::size_t offset;
  std::size_t width;
};

inline constexpr ArcField kArc[] = {
    {Arc::kCuenta, "ARC:CUENTA", 0, 10},
    {Arc::kComprobante, "ARC:COMPROBANTE", 10, 5},
    {Arc::kFecha, "ARC:FECHA", 15, 10},
    {Arc::kDocumento, "ARC:DOCUMENTO", 25, 9},
    {Arc::kDocumentoRef, "ARC:DOCUMENTOREF", 34, 9},
    {Arc::kNit, "ARC:NIT", 43, 11},
    {Arc::kDetalle, "ARC:DETALLE", 54, 28},
    {Arc::kTipo, "ARC:TIPO", 82, 1},
    {Arc::kValores, "ARC:VALORES", 83, 18},
    {Arc::kPunto, "ARC:PUNTO", 101, 1},
    {Arc::kDecimal, "ARC:DECIMAL", 102, 2},
    {Arc::kBase, "ARC:BASE", 104, 18},
    {Arc::kPuntoB, "ARC:PUNTOB", 122, 1},
    {Arc::kDecimalB, "ARC:DECIMALB", 123, 2},
    {Arc::kCcosto, "ARC:CCOSTO", 125, 6},
    {Arc::kEspacio, "ARC:ESPACIO", 131, 13},
    {Arc::kFin, "ARC:FIN", 144, 1},
    {Arc::kLin, "ARC:LIN", 145, 1},
};
inline constexpr std::size_t kArcWidth = 146;

constexpr bool ArcTiles() {
  std::size_t at = 0, i = 0;
  for (const ArcField& f : kArc) {
    if (static_cast<std::size_t>(f.name) != i++ || f.offset != at) return false;
    at += f.width;
  }
  return at == kArcWidth;
}
static_assert(ArcTiles(),
              "the export fields must be in name order and tile the 146-character record");

inline constexpr const ArcField& ArcFieldOf(Arc name) {
  return kArc[static_cast<std::size_t>(name)];
}

// One record being filled: blanks until a field is set. A text longer than
// its field is cut, a shorter one keeps the field's blanks after it. The
// record is UTF-8 text of 146 characters; the file holds it in Windows-1252,
// one byte a character.
class ArcRecord {
 public:
  ArcRecord();
  void Set(Arc name, std::string_view text);
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  // Where each field starts in text_, in bytes, and where the record ends:
  // the offsets in characters until a character of more than one byte is
  // set, the fields after it moved along then, so that no field is found
  // by walking the characters before it.
  std::array<std::uint16_t, std::size(kArc) + 1> start_;
};

// The values of one record, as texts (each is cut or blank-padded to its
// field) and the two whole amounts.
struct ArcValues {
  std::string_view cuenta, comprobante, fecha, documento, nit, detalle, tipo, ccosto;
  double valor = 0, base = 0;  // rounded to whole units when written
};

// The 146-character record.
std::string BuildArcRecord(const ArcValues& v);

}  // namespace kvd27

#endif  // KVD27_OUTPUT_EXPORT_RECORD_H_
