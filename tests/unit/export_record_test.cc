// The accounting export record, field by field against the published
// example line.
#include "output/export_record.h"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace kvd27
