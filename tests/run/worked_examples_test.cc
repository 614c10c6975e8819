// The published worked examples, run end to end on a real host database:
// valuation and totals with both thresholds, compounding accumulation, and
// the export record of an invoice line.
#include <string>

#include "tests/run/fixture.h"

namespace kvd27::testing {
namespace {

TEST_F(RunTest, ValuationAndTotalsWithThresholdBelowTheBase) {
  LoadExample();
  ASSERT_EQ(RunRequest("CNV001&2021&09&01"), 1);
  ASSERT_EQ(platform.previewed_pages.size(), 1u);

  const char* want[13] = {"1,000", "200", "50", "125", "110", "300",
                          "150",   "49",  "40", "0",   "0",   "48"};
  for (int n = 1; n <= 12; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(PageText(1, GrvControl(n)), want[n - 1]);
    EXPECT_EQ(PageText(1, GrvControl(n) + kRightHalf), want[n - 1]);
  }
  EXPECT_EQ(PageText(1, NgrControl(2)), "70");  // printed, counted nowhere
  EXPECT_EQ(PageText(1, NgrControl(1)), "");
  EXPECT_EQ(PageText(1, kDevengados), "1,250");
  EXPECT_EQ(PageText(1, kSubtotal), "1,375");
  EXPECT_EQ(PageText(1, kTotalFact), "1,944");
  EXPECT_EQ(PageText(1, kTotalNeto), "1,896");
  EXPECT_EQ(PageText(1, kLinmnt1), "MIL OCHOCIENTOS NOVENTA Y SEIS PESOS");
  EXPECT_EQ(PageText(1, DescControl(4)), "LINEA 4 10%");
  EXPECT_EQ(PageText(1, DescControl(12)), "LINEA 12 2.5%");
  EXPECT_EQ(PageText(1, DescControl(9)), "LINEA 9");

  // Records for every line with a positive amount; lines 1 to 9 carry a
  // base of zeros, line 12 the base its valuation used.
  std::vector<std::string> lines = ExportLines();
  ASSERT_EQ(lines.size(), 10u);
  struct Want {
    const char* cuenta;
    const char* valor;
    const char* base;
  } records[] = {
      {"1105050001", "000000000000001000", "000000000000000000"},
      {"1105050002", "000000000000000200", "000000000000000000"},
      {"1105050003", "000000000000000050", "000000000000000000"},
      {"1105050004", "000000000000000125", "000000000000000000"},
      {"1105050005", "000000000000000110", "000000000000000000"},
      {"1105050006", "000000000000000300", "000000000000000000"},
      {"1105050007", "000000000000000150", "000000000000000000"},
      {"1105050008", "000000000000000049", "000000000000000000"},
      {"1105050009", "000000000000000040", "000000000000000000"},
      {"1105050012", "000000000000000048", "000000000000001935"},
  };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(lines[i].size(), 146u);
    // Offsets count from 0: the account fills 0 to 9, the whole part of the amount 83 to 100 and
    // that of the base 104 to 121. The three characters after each number hold its decimals.
    EXPECT_EQ(lines[i].substr(0, 10), records[i].cuenta);
    EXPECT_EQ(lines[i].substr(83, 18), records[i].valor);
    EXPECT_EQ(lines[i].substr(104, 18), records[i].base);
  }
}

TEST_F(RunTest, ThresholdAtOrAboveTheBaseClearsLineEight) {
  LoadExample();
  Setting("KVD27:TopeIva", "300");
  ASSERT_EQ(RunRequest("CNV001&2021&09&01"), 1);
  EXPECT_EQ(PageText(1, GrvControl(8)), "0");
  EXPECT_EQ(PageText(1, kTotalFact), "1,895");
  EXPECT_EQ(PageText(1, kTotalNeto), "1,847");
  // Line 8 writes no record; line 12's base is unchanged.
  std::vector<std::string> lines = ExportLines();
  ASSERT_EQ(lines.size(), 9u);
  for (const std::string& l : lines) EXPECT_NE(l.substr(0, 10), "1105050008");
}

TEST_F(RunTest, MatchesCompoundInWalkingOrder) {
  LoadExample();
  Sql("DELETE FROM MLC; DELETE FROM CAD; UPDATE CRG SET AGRNGR = '', AGRGRV = '';"
      "UPDATE CRG SET AGRGRV = 'G1' WHERE RENGLON IN (1, 5);"
      "UPDATE CRG SET AGRNGR = 'G2' WHERE RENGLON = 3;"
      "INSERT INTO CAD (AGRUPACION, CONCEPTO, SIGNO, PORCENTAJE) VALUES "
      "('G1','C','+',0), ('G2','C','-',40);"
      "INSERT INTO MLC (CONVENIO, ANO, MES, PERIODO, NIT, CONCEPTO, VALOR) VALUES "
      "('CNV001','2021','09','01','900','C',1000);"
      "DELETE FROM CPTV;");  // no concept values, so the sums show as they landed
  ASSERT_EQ(RunRequest("CNV001&2021&09&01"), 1);
  EXPECT_EQ(PageText(1, GrvControl(1)), "1,000");
  EXPECT_EQ(PageText(1, NgrControl(3)), "-400");
  EXPECT_EQ(PageText(1, GrvControl(5)), "-400");
  EXPECT_EQ(PageText(1, GrvControl(3)), "0");
}

TEST_F(RunTest, ExportRecordOfAConceptLineMatchesThePublishedLine) {
  // Line 10 at 4% of a base of 1,000,000, credit, account 2365050101,
  // consecutive 1234 of 30 September 2021.
  LoadExample();
  Setting("KVD27:CPTO10", "C10");
  // The stored counter is one below the number expected, since drawing a number adds one: 1233
  // gives 1234. The factor 40000 stands for 4%, and 4% of 1,000,000 is the 40,000 in the record.
  Sql("DELETE FROM MLC; UPDATE CRG SET CUENTA = '2365050101', NATURALEZA = 'CR' WHERE RENGLON = 10;"
      "INSERT INTO MLC (CONVENIO, ANO, MES, PERIODO, NIT, CONCEPTO, VALOR) VALUES "
      "('CNV001','2021','09','01','900','S1',1000000);"
      "DELETE FROM CPTV WHERE CONCEPTO <> 'C10'; INSERT INTO CPTV VALUES ('C10','CNV001');"
      "INSERT INTO VCP VALUES ('CNV001','C10','LCV:factor','40000'),"
      "('CNV001','C10','LCV:OPERACION','%');"
      "INSERT INTO CNS (MODULO, CONSECUTIVO) VALUES ('KVD27', 1233);");
  ASSERT_EQ(RunRequest("CNV001&2021&09&01"), 1);
  std::vector<std::string> lines = ExportLines();
  ASSERT_EQ(lines.size(), 2u);
  const std::string want =
      "2365050101FV   09/30/2021     1234     1234800123456  SERVICIOS SEPTIEMBRE 2021   "
      "2000000000000040000.00000000000001000000.00CNV001             \r ";
  EXPECT_EQ(lines[1], want);
  // The record has a CR of its own at offset 144, so 146 characters plus the closing CR LF make
  // 148 bytes, and two records 296.
  EXPECT_EQ(ReadFile(export_path).size(), 2 * 148u);  // each record then CR LF
  EXPECT_EQ(Rows("SELECT N_FACTURA, CNSFCT, TIPO, FECHA, FECHA_VEN, NIT FROM FCT"),
            std::vector<std::string>{"     1234|01#CNV001#2021#09#01|C|80630|80630|800123456"});
}

}  // namespace
}  // namespace kvd27::testing
