// The accounting export record, field by field against the published
// example line.
#include "output/export_record.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "base/types.h"
#include "base/windows1252.h"

namespace kvd27 {
namespace {

// The example is written with a middle dot for a blank and a pilcrow for
// the carriage return, so padding is visible.
std::string FromVisible(std::string s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    if (s.compare(i, 2, "\xC2\xB7") == 0) {
      out += ' ';
      i += 2;
    } else if (s.compare(i, 2, "\xC2\xB6") == 0) {
      out += '\r';
      i += 2;
    } else {
      out += s[i++];
    }
  }
  return out;
}

void ExpectSameRecord(const std::string& got, const std::string& want) {
  ASSERT_EQ(got.size(), kArcWidth);
  ASSERT_EQ(want.size(), kArcWidth);
  for (const ArcField& f : kArc) {
    EXPECT_EQ(got.substr(f.offset, f.width), want.substr(f.offset, f.width))
        << f.label << " (" << f.offset + 1 << "-" << f.offset + f.width << ")";
  }
}

const char kExample[] =
    "2365050101FV\xC2\xB7\xC2\xB7\xC2\xB7"
    "09/30/2021\xC2\xB7\xC2\xB7\xC2\xB7\xC2\xB7\xC2\xB7"
    "1234\xC2\xB7\xC2\xB7\xC2\xB7\xC2\xB7\xC2\xB7"
    "1234800123456\xC2\xB7\xC2\xB7"
    "SERVICIOS\xC2\xB7SEPTIEMBRE\xC2\xB7"
    "2021\xC2\xB7\xC2\xB7\xC2\xB7"
    "2000000000000040000.00000000000001000000.00CNV001"
    "\xC2\xB7\xC2\xB7\xC2\xB7\xC2\xB7\xC2\xB7\xC2\xB7\xC2\xB7\xC2\xB7\xC2\xB7\xC2\xB7\xC2\xB7\xC2"
    "\xB7"
    "\xC2\xB7\xC2\xB6\xC2\xB7";

ArcValues ExampleValues() {
  ArcValues v;
  v.cuenta = "2365050101";
  v.comprobante = "FV";
  v.fecha = "09/30/2021";
  v.documento = "     1234";
  v.nit = "800123456";
  v.detalle = "SERVICIOS SEPTIEMBRE 2021";
  v.tipo = "2";
  v.valor = 40000;
  v.base = 1000000;
  v.ccosto = "CNV001";
  return v;
}

TEST(ExportRecord, PublishedExampleComesOutExactly) {
  std::string want = FromVisible(kExample);
  ExpectSameRecord(BuildArcRecord(ExampleValues()), want);
  EXPECT_EQ(BuildArcRecord(ExampleValues()), want);
}

TEST(ExportRecord, AmountsRoundToWholeUnitsAndFieldsCut) {
  struct Row {
    const char* name;
    double valor;
    const char* cuenta;
    const char* want_valores;
    const char* want_cuenta;
  } rows[] = {
      {"half rounds up", 1234.5, "1105", "000000000000001235", "1105      "},
      {"below half", 1234.49, "1105", "000000000000001234", "1105      "},
      {"11-character account", 1, "23650501019", "000000000000000001", "2365050101"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ArcValues v = ExampleValues();
    v.valor = r.valor;
    v.cuenta = r.cuenta;
    std::string rec = BuildArcRecord(v);
    EXPECT_EQ(rec.substr(83, 18), r.want_valores);
    EXPECT_EQ(rec.substr(101, 3), ".00");
    EXPECT_EQ(rec.substr(0, 10), r.want_cuenta);
    EXPECT_EQ(rec.substr(144, 2), "\r ");
  }
}

TEST(ExportRecord, WidthsAndOffsetsCountCharacters) {
  ArcValues v = ExampleValues();
  v.detalle = "SERVICIOS DE ASEO ÑÁÉÍÓÚ MUÑOZ ÁLVAREZ";  // 38 characters, cut at 28
  v.nit = "Ω12";
  v.ccosto = "CAÑO";
  const std::string rec = BuildArcRecord(v);
  EXPECT_EQ(CharCount(rec), kArcWidth);
  // Each field at its offset in characters, whatever the bytes before it.
  auto field = [&](Arc name) {
    const ArcField& f = ArcFieldOf(name);
    const std::size_t at = CutPoint(rec, f.offset);
    return rec.substr(at, CutPoint(std::string_view(rec).substr(at), f.width));
  };
  EXPECT_EQ(field(Arc::kDetalle), "SERVICIOS DE ASEO ÑÁÉÍÓÚ MUÑ");
  EXPECT_EQ(field(Arc::kNit), "Ω12        ");
  EXPECT_EQ(field(Arc::kTipo), "2");
  EXPECT_EQ(field(Arc::kCcosto), "CAÑO  ");
  EXPECT_EQ(field(Arc::kFin), "\r");

  // In the file each character is one byte; "Ω" has none in Windows-1252.
  const std::string bytes = ToWindows1252(rec);
  ASSERT_EQ(bytes.size(), kArcWidth);
  EXPECT_EQ(bytes.substr(43, 11), "?12        ");
  EXPECT_EQ(bytes.substr(54, 28), "SERVICIOS DE ASEO \xD1\xC1\xC9\xCD\xD3\xDA MU\xD1");
  EXPECT_EQ(FromWindows1252(bytes.substr(125, 6)), "CAÑO  ");
}

TEST(ExportRecord, ControlCharactersOfTheTextsAreWrittenAsBlanks) {
  // The file is split into records at CR LF: one inside a record, even
  // across two fields, would cut it in two.
  ArcValues v = ExampleValues();
  v.detalle = "SERVICIOS\r\nSEPTIEMBRE\t2021\x7f\x1b[2J";
  v.nit = "800123456\r";
  v.ccosto = "\nCNV1";
  v.cuenta = "2365\x01\x1f";
  const std::string rec = BuildArcRecord(v);
  ASSERT_EQ(rec.size(), kArcWidth);
  EXPECT_EQ(rec.substr(54, 28), "SERVICIOS  SEPTIEMBRE 2021  ");
  EXPECT_EQ(rec.substr(43, 11), "800123456  ");
  EXPECT_EQ(rec.substr(125, 6), " CNV1 ");
  EXPECT_EQ(rec.substr(0, 10), "2365      ");
  EXPECT_EQ(rec.find('\r'), 144u);
  EXPECT_EQ(rec.find('\n'), std::string::npos);
  // Texts without them are kept as they are.
  EXPECT_EQ(BuildArcRecord(ExampleValues()), FromVisible(kExample));
}

TEST(ExportRecord, ABytePastTheEndOfACharacterMovesNoField) {
  // A full NIT ending in "Ñ", then a detail whose first byte continues no
  // character: the two must not read as one character.
  ArcValues v = ExampleValues();
  v.nit = "ABCDEFGHIJ\xc3\x91";
  v.detalle = "\xbf\xbfSERVICIOS";
  const std::string rec = BuildArcRecord(v);
  EXPECT_EQ(CharCount(rec), kArcWidth);
  const std::string bytes = ToWindows1252(rec);
  ASSERT_EQ(bytes.size(), kArcWidth);
  EXPECT_EQ(bytes.substr(43, 11), "ABCDEFGHIJ\xd1");
  EXPECT_EQ(bytes.substr(54, 28), "??SERVICIOS                 ");
  EXPECT_EQ(bytes.substr(82, 1), "2");
  EXPECT_EQ(bytes.substr(125, 6), "CNV001");
  EXPECT_EQ(bytes.substr(144, 2), "\r ");
}

TEST(Windows1252, OneByteACharacter) {
  struct Case {
    std::string_view utf8, bytes;
  };
  const Case cases[] = {
      {"plain ASCII", "plain ASCII"},
      {"ÑáÿÀ", "\xD1\xE1\xFF\xC0"},
      {"€‚ƒ„…†‡ˆ‰Š‹ŒŽ‘’“”•–—˜™š›œžŸ",
       "\x80\x82\x83\x84\x85\x86\x87\x88\x89\x8A\x8B\x8C\x8E"
       "\x91\x92\x93\x94\x95\x96\x97\x98\x99\x9A\x9B\x9C\x9E\x9F"},
      {"Ω😀中", "???"},    // not in the code page
      {"\xc2\x85", "?"},  // U+0085, a control the code page writes otherwise
      {"A\xff"
       "B\xc3",
       "A?B?"},               // bytes that are not UTF-8
      {"\xe0\x80\x80", "?"},  // an overlong form
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.utf8));
    EXPECT_EQ(ToWindows1252(c.utf8), c.bytes);
    EXPECT_EQ(ToWindows1252(c.utf8).size(), CharCount(c.utf8));
  }
  // ASCII goes over eight bytes at a time: one other character at every
  // position around those steps.
  for (std::size_t at = 0; at <= 20; ++at) {
    const std::string text = std::string(at, 'a') + "Ñ" + std::string(9, 'b');
    EXPECT_EQ(ToWindows1252(text), std::string(at, 'a') + "\xD1" + std::string(9, 'b')) << at;
  }
  // Every defined byte reads back as the character it was written from.
  for (int b = 0x20; b <= 0xFF; ++b) {
    if (b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D || b == 0x7F) continue;
    const std::string byte(1, static_cast<char>(b));
    EXPECT_EQ(ToWindows1252(FromWindows1252(byte)), byte) << b;
  }
}

}  // namespace
}  // namespace kvd27
