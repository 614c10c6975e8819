// Bad input never crashes the run and never changes what its SQL does:
// agreement codes and periods with quotes, semicolons, comment markers, NUL
// or bytes that are not UTF-8, a very long request, settings with text
// where numbers belong, format rows with odd line numbers, huge, negative
// and non-finite amounts. Runs on both backends.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>

#include "tests/host/test_database.h"
#include "tests/robust/workload.h"
#include "tests/run/fixture.h"
#include "tests/support/queue_entry.h"

namespace kvd27::testing {
namespace {

using Rowset = std::vector<std::string>;

std::string Literal(const std::string& v) {
  std::string out = "'";
  for (char c : v) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

class BadInputTest : public RunTest {
 protected:
  void SetUp() override {
    RunTest::SetUp();
    LoadExample();
    Setting("KVD27:Debug", "1");
  }
  // Every table with its row count: what SQL changed besides the trace.
  Rowset Counts() {
    Rowset counts;
    for (const char* t : {"MLC", "CRG", "CAD", "CPTV", "VCP", "CPV", "PRO", "DTS", "CNV", "CPR",
                          "CPT", "FCT", "CNS", "LGJ", "VSV"}) {
      counts.push_back(std::string(t) + " " + Rows(std::string("SELECT COUNT(*) FROM ") + t)[0]);
    }
    return counts;
  }
  // What the runs kept of their invoices: rows, numbers and export records.
  Rowset Kept() {
    return {"FCT " + Rows("SELECT COUNT(*) FROM FCT")[0],
            "CNS " + Rows("SELECT COALESCE(MAX(CONSECUTIVO), 0) FROM CNS")[0],
            "KVD27_ARC " + Rows("SELECT COUNT(*) FROM KVD27_ARC")[0]};
  }
  // The movement queries the run traced.
  Rowset MovementQueries() {
    Rowset out;
    for (const std::string& line : TraceLines()) {
      if (line.rfind(" FILTRADO MLC ", 0) == 0) out.push_back(line.substr(14));
    }
    return out;
  }
};

TEST_F(BadInputTest, RequestsSendTheQueryOfTheirValuesAndNothingElse) {
  struct Case {
    const char* name;
    std::string request;
    // The four values the query must compare with.
    std::string convenio, ano, mes, prd;
  } cases[] = {
      {"quote and statement", "X'; DELETE FROM MLC; --&2021&09&01", "X'; DELETE F", "2021", "09",
       "01"},
      {"always-true test", "CNV001' OR '1'='1&2021&09&01", "CNV001' OR '", "2021", "09", "01"},
      {"comment markers", "CNV/*&20--&*/&;;", "CNV/*", "20--", "*/", ";;"},
      {"quotes only", "''''&''''&''&''", "''''", "''''", "''", "''"},
      {"backslashes", "\\'&\\\\''&\\\\&\\", "\\'", "\\\\''", "\\\\", "\\"},
      {"a NUL ends the field", std::string("CNV\0' OR 1=1 --&2021&09&01", 26), "CNV", "2021", "09",
       "01"},
      {"not UTF-8", "\xff\xfe'&\xc3(\xc3(&\x80\x80&\xe2\x82", "\xff\xfe'", "\xc3(\xc3(", "\x80\x80",
       "\xe2\x82"},
      {"very long", std::string(1 << 20, 'A') + "&2021&09&01", "AAAAAAAAAAAA", "2021", "09", "01"},
      {"very long quotes", std::string(1 << 20, '\''), "''''''''''''", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sql("DELETE FROM RRU");
    platform = TestPlatform{};
    const Rowset before = Counts();
    EXPECT_EQ(RunRequest(c.request), 2);
    EXPECT_EQ(Counts(), before);
    ASSERT_FALSE(platform.messages.empty());
    const std::string want = "SELECT * FROM MLC WHERE MLC.CONVENIO =  " + Literal(c.convenio) +
                             " AND MLC.ANO      =  " + Literal(c.ano) +
                             " AND MLC.MES      =  " + Literal(c.mes) +
                             " AND MLC.PERIODO  =  " + Literal(c.prd);
    // A database that cannot hold the bytes refuses the request whole (and
    // its trace line): a database fault, never "no movement".
    const bool refused = OnPostgres() && std::string(c.name) == "not UTF-8";
    EXPECT_TRUE(platform.stops.empty()) << platform.stops[0];
    if (refused) {
      const std::string& text = platform.messages.back().text;
      EXPECT_TRUE(Contains(text, "Error de la base de datos: ")) << text;
      EXPECT_TRUE(Contains(text, "invalid byte sequence")) << text;
    } else {
      EXPECT_EQ(platform.messages.back().text, "No existe movimiento ");
      EXPECT_EQ(MovementQueries(), Rowset{want});
    }
  }
}

TEST_F(BadInputTest, QueueEntriesWithBadValuesFindNothingAndChangeNothing) {
  glo.qcnv.clear();
  for (const char* v : {"X'; DROP TABLE FCT; --", "' OR ''='", "/*", "--", ";", "\\"}) {
    QcnvEntry q;
    q.convenio = v;
    q.ano = v;
    q.mes = v;
    q.prd = v;
    glo.qcnv.push_back(q);
  }
  const Rowset before = Counts();
  EXPECT_EQ(RunRequest("GLOBAL"), 1);
  EXPECT_EQ(Counts(), before);
  EXPECT_TRUE(platform.stops.empty());
  EXPECT_EQ(platform.previewed_queue, 0u);
  // Each entry is sought twice: once for a first agreement with movements,
  // once in the loop.
  EXPECT_EQ(MovementQueries().size(), 12u);
}

TEST_F(BadInputTest, SettingsWithTextWhereNumbersBelongReadAsNumbersOrZero) {
  struct Case {
    const char* debug;
    bool traced;  // the trace switch is the low eight bits of the whole number
    const char* tope;
    const char* factor;  // LCV:factor of line 4's concept
    const char* days;    // LCV:Dias_Ven
    const char* due;     // the due date printed, "" when beyond a date
    // A factor that values line 4 beyond the export's 18 digits ends the
    // invoice with this message.
    const char* refused = "";
  } cases[] = {
      {"abc", false, "diez", "abc", "x", "30.09.2021"},
      {"257", true, "1e400", "-100000", "99999999999999999999", "30.09.2021"},
      {"-1", true, "-5", "1e308", "-30", "31.08.2021"},
      {" 2 ", true, "  100  ", "100000.5", " 30 ", "30.10.2021"},
      {"256", false, "1..0", "", "+30", "30.10.2021"},
      {"0x1", false, "9999999999999999999999999", "99999999999999999999999999", "2147483648", "",
       "Línea 4: el valor 125000000000000000000000 tiene más de 18 cifras enteras; la factura "
       "no se emite"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.debug);
    Sql("DELETE FROM RRU; DELETE FROM FCT; DELETE FROM CNS;");
    platform = TestPlatform{};
    Setting("KVD27:Debug", c.debug);
    Setting("KVD27:TopeIva", c.tope);
    Sql(std::string("UPDATE VCP SET VALOR = ") + Literal(c.factor) +
        " WHERE CONCEPTO = 'C4' AND VARIABLE = 'LCV:factor';"
        "UPDATE VCP SET VALOR = " +
        Literal(c.days) + " WHERE VARIABLE = 'LCV:Dias_Ven'");
    if (*c.refused) {
      EXPECT_EQ(RunRequest("CNV001&2021&09&01"), 2);
      ASSERT_EQ(platform.messages.size(), 1u);
      EXPECT_EQ(platform.messages[0].text, c.refused);
      EXPECT_EQ(Rows("SELECT COUNT(*) FROM FCT"), Rowset{"0"});
    } else {
      EXPECT_EQ(RunRequest("CNV001&2021&09&01"), 1);
      EXPECT_TRUE(platform.messages.empty());
    }
    EXPECT_EQ(!TraceLines().empty(), c.traced);
    // Days beyond a LONG are held to its range: a due date beyond any date.
    if (*c.due) {
      EXPECT_EQ(PageText(1, kFechaVen), c.due);
    }
    for (const std::string& line : ExportLines()) EXPECT_EQ(line.size(), 146u);
  }
}

TEST_F(BadInputTest, FormatRowsWithOddLineNumbersTouchNoOtherLine) {
  // Line numbers out of the table's range, beyond 32 bits, negative; a
  // second row for line 2 (the later one wins); a row with a huge IND_NETO.
  Sql("INSERT INTO CRG (INFORME, RENGLON, AGRNGR, AGRGRV, DESCRIPCION, CUENTA, IND_NETO, "
      "NATURALEZA) VALUES "
      "('F1', 0, '', 'G1', 'CERO', '1', 0, 'DB'), ('F1', -1, '', 'G1', 'NEGATIVO', '1', 0, 'XX'),"
      "('F1', 14, '', 'G1', 'CATORCE', '1', 0, 'DB'), "
      "('F1', 9999999999, '', 'G1', 'ENORME', '1', 0, 'DB'),"
      "('F1', 2, 'N2', 'G2', 'LINEA 2 BIS', '110505002', 9223372036854775807, 'cr')");
  EXPECT_EQ(RunRequest("CNV001&2021&09&01"), 1);
  EXPECT_TRUE(platform.messages.empty());
  EXPECT_EQ(PageText(1, DescControl(1)), "LINEA 1");
  EXPECT_EQ(PageText(1, DescControl(2)), "LINEA 2 BIS");
  EXPECT_EQ(PageText(1, DescControl(3)), "LINEA 3");
  for (const std::string& line : ExportLines()) EXPECT_EQ(line.size(), 146u);

  // No row has a line number of the table: the format counts as empty.
  platform = TestPlatform{};
  Sql("UPDATE CRG SET RENGLON = -ABS(RENGLON)");
  EXPECT_EQ(RunRequest("CNV001&2021&09&01"), 2);
  ASSERT_EQ(platform.messages.size(), 1u);
  EXPECT_EQ(platform.messages[0].text, "No se encontraron renglones del formato de facturacion");
}

TEST_F(BadInputTest, AmountsThatAreNoFiguresOrWiderThanTheExportEndTheInvoiceKeepingNothing) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    // Line 1's movement (concept S1), and a second one when not 0.
    double amount, second;
    const char* factor;  // LCV:factor of line 4's concept, in ten-thousandths
    // The message that ends the invoice; "" when it is valued and kept.
    const char* refused;
    bool postgres_only = false;  // SQLite keeps no NaN: it stores NULL
    const char* second_concept = "S1";
  } cases[] = {
      {"negative", -3e9, 0, "100000", ""},
      {"smallest", 4.9e-324, 0, "100000", ""},
      {"wide but within 18 digits", 9e16, 0, "100000", ""},
      {"10^18", 1e18, 0, "100000",
       "Movimiento del concepto S1, línea 1: el valor 1000000000000000000 tiene más de 18 cifras "
       "enteras; la factura no se emite"},
      {"10^19", 1e19, 0, "100000",
       "Movimiento del concepto S1, línea 1: el valor 10000000000000000000 tiene más de 18 cifras "
       "enteras; la factura no se emite"},
      {"-10^19", -1e19, 0, "100000",
       "Movimiento del concepto S1, línea 1: el valor -10000000000000000000 tiene más de 18 "
       "cifras enteras; la factura no se emite"},
      {"+inf", inf, 0, "100000",
       "Movimiento del concepto S1, línea 1: el valor es infinito (+inf); la factura no se emite"},
      {"-inf", -inf, 0, "100000",
       "Movimiento del concepto S1, línea 1: el valor es infinito (-inf); la factura no se emite"},
      {"+inf and -inf", inf, -inf, "100000",
       "Movimiento del concepto S1, línea 1: el valor es infinito (+inf); la factura no se emite"},
      {"NaN", std::nan(""), 0, "100000",
       "Movimiento del concepto S1, línea 1: el valor no es un número (NaN); la factura no se "
       "emite",
       true},
      {"a line's sum", 6e17, 6e17, "100000",
       "Línea 1: el valor 1200000000000000000 tiene más de 18 cifras enteras; la factura no se "
       "emite"},
      {"a concept's base", 6e17, 6e17, "100000",
       "Línea 4, base: el valor 1200000000000000000 tiene más de 18 cifras enteras; la factura "
       "no se emite",
       false, "S2"},
      {"a concept's factor", 1000, 0, "100000000000000000000000",
       "Línea 4: el valor 125000000000000000000 tiene más de 18 cifras enteras; la factura no se "
       "emite"},
  };
  Setting("KVD27:Debug", "0");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.postgres_only && !OnPostgres()) continue;
    platform = TestPlatform{};
    Sql("DELETE FROM FCT; DELETE FROM CNS; DELETE FROM KVD27_ARC; DELETE FROM KVD27_CORRIDA;"
        "DELETE FROM MLC WHERE CONCEPTO = 'S1' OR (CONCEPTO = 'S2' AND VALOR <> 200);"
        "UPDATE VCP SET VALOR = " +
        Literal(c.factor) + " WHERE CONCEPTO = 'C4' AND VARIABLE = 'LCV:factor'");
    std::filesystem::remove(export_path);
    for (const auto& [code, amount] :
         {std::pair<const char*, double>("S1", c.amount),
          std::pair<const char*, double>(c.second_concept, c.second)}) {
      if (amount == 0) continue;
      std::unique_ptr<Statement> s;
      Status prepared = db->Prepare(
          "INSERT INTO MLC (CONVENIO, ANO, MES, PERIODO, NIT, CONCEPTO, VALOR) "
          "VALUES ('CNV001', '2021', '09', '01', '900', ?, ?)",
          &s);
      ASSERT_TRUE(prepared.ok()) << prepared.message();
      s->BindText(1, code);
      s->BindReal(2, amount);
      ASSERT_EQ(s->Step(), Statement::StepResult::kDone) << s->status().message();
    }
    const int response = RunRequest("CNV001&2021&09&01");
    EXPECT_TRUE(platform.stops.empty());
    if (*c.refused) {
      EXPECT_EQ(response, 2);
      ASSERT_EQ(platform.messages.size(), 1u);
      EXPECT_EQ(platform.messages[0].text, c.refused);
      EXPECT_TRUE(platform.previewed_pages.empty());
      EXPECT_EQ(Kept(), (Rowset{"FCT 0", "CNS 0", "KVD27_ARC 0"}));
      EXPECT_TRUE(ExportLines().empty());
      continue;
    }
    EXPECT_EQ(response, 1);
    EXPECT_TRUE(platform.messages.empty()) << platform.messages[0].text;
    ASSERT_EQ(platform.previewed_pages.size(), 1u);
    EXPECT_FALSE(PageText(1, kLinmnt1).empty());
    EXPECT_EQ(Kept(), (Rowset{"FCT 1", "CNS 1", "KVD27_ARC 1"}));
    EXPECT_FALSE(ExportLines().empty());
    for (const std::string& line : ExportLines()) {
      EXPECT_EQ(line.size(), 146u);
      EXPECT_EQ(line.find_first_not_of("0123456789", 83), 101u) << line;  // 18 digits
      EXPECT_EQ(line.find_first_not_of("0123456789", 104), 122u) << line;
    }
  }
}

TEST_F(BadInputTest, AGlobalRunEndsAtTheInvoiceWhoseAmountDoesNotFitKeepingTheOnesBefore) {
  Setting("KVD27:Debug", "0");
  Sql("INSERT INTO MLC (CONVENIO, ANO, MES, PERIODO, NIT, CONCEPTO, VALOR) "
      "SELECT 'CNV002', ANO, MES, PERIODO, NIT, CONCEPTO, VALOR FROM MLC;"
      "INSERT INTO MLC (CONVENIO, ANO, MES, PERIODO, NIT, CONCEPTO, VALOR) "
      "SELECT 'CNV003', ANO, MES, PERIODO, NIT, CONCEPTO, VALOR FROM MLC WHERE CONVENIO = 'CNV001';"
      "UPDATE MLC SET VALOR = 1e19 WHERE CONVENIO = 'CNV002' AND CONCEPTO = 'S3';"
      "INSERT INTO CPV VALUES ('CNV002','2021','09','01','SEGUNDO',80631);"
      "INSERT INTO CPV VALUES ('CNV003','2021','09','01','TERCERO',80631);");
  glo.qcnv = {QueueEntry("CNV001"), QueueEntry("CNV002"), QueueEntry("CNV003")};
  EXPECT_EQ(RunRequest("GLOBAL"), 2);
  ASSERT_EQ(platform.messages.size(), 1u);
  EXPECT_EQ(platform.messages[0].text,
            "Movimiento del concepto S3, línea 3: el valor 10000000000000000000 tiene más de 18 "
            "cifras enteras; la factura no se emite");
  EXPECT_EQ(Rows("SELECT N_FACTURA, CNSFCT FROM FCT ORDER BY ID"),
            Rowset{"        1|01#CNV001#2021#09#01"});
  EXPECT_EQ(Kept(), (Rowset{"FCT 1", "CNS 1", "KVD27_ARC 1"}));
  const std::vector<std::string> first = ExportLines();
  ASSERT_FALSE(first.empty());
  for (const std::string& line : first) EXPECT_EQ(line.substr(125, 6), "CNV001") << line;

  // Mended, the period takes the next number: none was spent on it.
  platform = TestPlatform{};
  Sql("UPDATE MLC SET VALOR = 50 WHERE CONVENIO = 'CNV002'  AND CONCEPTO = 'S3'");
  glo.qcnv = {QueueEntry("CNV002")};
  EXPECT_EQ(RunRequest("GLOBAL"), 1);
  EXPECT_TRUE(platform.messages.empty());
  EXPECT_EQ(Rows("SELECT N_FACTURA FROM FCT ORDER BY ID"), (Rowset{"        1", "        2"}));
}

}  // namespace
}  // namespace kvd27::testing
