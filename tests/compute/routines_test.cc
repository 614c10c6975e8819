// The run's routines one at a time, against a host held in memory: what
// each reads and writes, the order of its calls, and how it ends when a
// host call fails.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/numtext.h"
#include "compute/compute.h"
#include "core/run_state.h"
#include "host/local/local_host.h"
#include "output/export.h"
#include "output/export_record.h"
#include "output/layout.h"
#include "tests/support/fake_host.h"
#include "tests/support/test_platform.h"

namespace kvd27::testing {
namespace {

// Members are constructed in the order they are declared, so r has to stay below the host,
// platform and files it is built from. The tests prepare the host and the invoice lines, call one
// routine on r, and read the results back from r, the host's records and the platform's messages.
class RoutinesTest : public ::testing::Test {
 protected:
  FakeHost host;
  TestPlatform platform;
  ModuleFiles files;
  RunState r{host, platform, files, InvoiceLayout()};

  // A percentage of 0 leaves the amount whole, as the movement tests show: 100 stays 100 with 0,
  // and becomes 50 with 50 or 10 with 10, before the sign is applied.
  static QcadEntry Sign(const char* group, const char* concepto, const char* sign, Real pct) {
    QcadEntry e;
    e.agrupacion = group;
    e.concepto = concepto;
    e.signo = sign;
    e.porcentaje = pct;
    return e;
  }
  // A concept of agreement CNV1 with its factor (in ten-thousandths, as
  // stored) and operation.
  void Concept(const char* code, const char* factor, const char* operation) {
    host.concepts[{"CNV1", code}] = true;
    host.variables[{"CNV1", code, "LCV:factor"}] = factor;
    host.variables[{"CNV1", code, "LCV:OPERACION"}] = operation;
  }
  std::vector<std::string> MessageTexts() const {
    std::vector<std::string> out;
    for (const Shown& m : platform.messages) out.push_back(m.text);
    return out;
  }
};

TEST_F(RoutinesTest, AMovementCompoundsThroughEveryGroupThatListsItInWalkingOrder) {
  host.sign_table = {Sign("A", "C1", "+", 0), Sign("B", "C1", "-", 50)};
  // Filling sign_table is not enough: it takes effect through this load, so it must come before
  // the first movement.
  host.OCargarcad();
  r.tvp[1].agrngr = "A";
  r.tvp[1].agrgrv = "B";
  r.tvp[2].agrgrv = "A";
  r.tvp[13].agrgrv = "A";  // line 13 never takes movements
  host.mlc.concepto = "C1";
  host.mlc.valor = 100;
  Movimiento(r);
  EXPECT_EQ(r.tvp[1].vlrngr, 100);
  EXPECT_EQ(r.tvp[1].vlrgrv, -50);  // negated, then half of it
  EXPECT_EQ(r.tvp[2].vlrgrv, -50);  // the adjusted amount walks on
  EXPECT_EQ(r.tvp[13].vlrgrv, 0);

  // The sums from the first movement must still stand, since a concept that no group lists adds
  // nothing.
  host.mlc.concepto = "C9";  // in no group
  Movimiento(r);
  EXPECT_EQ(r.tvp[1].vlrngr, 100);
  EXPECT_EQ(r.tvp[2].vlrgrv, -50);
}

TEST_F(RoutinesTest, AMovementFollowsTheSignTableAndGroupsOfItsInvoice) {
  // On a duplicate group and concepto the first entry counts.
  host.sign_table = {Sign("A", "C1", "+", 0), Sign("A", "C1", "-", 0), Sign("B", "C2", "+", 10)};
  host.OCargarcad();
  r.tvp[1].agrgrv = "A";
  r.tvp[12].agrngr = "B";
  host.mlc.concepto = "C1";
  host.mlc.valor = 100;
  Movimiento(r);
  EXPECT_EQ(r.tvp[1].vlrgrv, 100);
  EXPECT_EQ(r.ix, 13);
  EXPECT_EQ(r.loc.agrupacion.str(), "B   ");  // the walk's last group
  EXPECT_EQ(r.loc.encqcad, 0);                // which does not list C1
  host.mlc.concepto = "C2";
  Movimiento(r);
  EXPECT_EQ(r.tvp[12].vlrngr, 10);
  EXPECT_EQ(r.loc.encqcad, 1);

  // The sign table refilled between movements.
  host.sign_table = {Sign("A", "C1", "-", 50)};
  host.OCargarcad();
  host.mlc.concepto = "C1";
  Movimiento(r);
  // Sums accumulate over movements: the 100 from before plus the new -50 gives 50. An entry kept
  // from the old table would have given 200.
  EXPECT_EQ(r.tvp[1].vlrgrv, 50);

  // The next invoice's format moves the group.
  CrgRecord line2;
  line2.renglon = "2";
  line2.agrgrv = "A";
  host.format_lines = {line2};
  ASSERT_EQ(Formato(r), Flow::kGoOn);
  Movimiento(r);
  EXPECT_EQ(r.tvp[1].vlrgrv, 0);
  EXPECT_EQ(r.tvp[2].vlrgrv, -50);
}

TEST_F(RoutinesTest, TotalValuesEachLineBeforeHandingItOnAndAppliesTheThreshold) {
  struct Case {
    Real tope;
    Real line8;  // what line 8 becomes from its base of 80 at 19 %
  };
  for (const Case& c : {Case{100, 0}, Case{50, 15}, Case{0, 15}}) {
    SCOPED_TRACE("TOPE " + std::to_string(c.tope));
    // Each case gets a host and run state of its own, so that no sums carry over from the case
    // before.
    FakeHost h;
    h.concepts[{"CNV1", "ADM"}] = true;
    h.variables[{"CNV1", "ADM", "LCV:factor"}] = "100000";  // 10
    h.variables[{"CNV1", "ADM", "LCV:OPERACION"}] = "%";
    h.concepts[{"CNV1", "IVA"}] = true;
    h.variables[{"CNV1", "IVA", "LCV:factor"}] = "190000";  // 19
    h.variables[{"CNV1", "IVA", "LCV:OPERACION"}] = "%";
    RunState s(h, platform, files, InvoiceLayout());
    s.loc.convenio = "CNV1";
    s.loc.cpto4 = "ADM";
    s.loc.cpto8 = "IVA";
    s.loc.tope = c.tope;
    s.tvp[1].vlrgrv = 1000;
    s.tvp[2].vlrgrv = 500;
    s.tvp[5].vlrgrv = 50;
    s.tvp[7].vlrgrv = 30;
    s.tvp[8].vlrgrv = 7;  // a movement sum the valuation replaces

    // The callback captures nothing, so it reaches the vector as a static; being static it
    // outlives each case and has to be cleared.
    static std::vector<std::pair<Long, Real>> seen;
    seen.clear();
    ASSERT_EQ(Total(s,
                    [](RunState& st) {
                      seen.emplace_back(st.ix, st.loc.valor);
                      return Flow::kGoOn;
                    }),
              Flow::kGoOn);
    ASSERT_EQ(seen.size(), 13u);
    for (int n = 1; n <= 13; ++n) EXPECT_EQ(seen[n - 1].first, n);
    EXPECT_EQ(seen[3].second, 150);  // line 4: 10 % of lines 1 to 3
    EXPECT_EQ(seen[7].second, c.line8);
    EXPECT_EQ(s.loc.devengados, 1500);
    EXPECT_EQ(s.loc.subtotal, 1650);
    EXPECT_EQ(s.loc.totalfact, 1650 + 50 + 30 + c.line8);
    EXPECT_EQ(s.loc.totalneto, s.loc.totalfact);
    EXPECT_EQ(std::string(s.linmnt1.trimmed()),
              std::to_string(1730 + static_cast<int>(c.line8)) + " PESOS");
  }
}

// The host's own words, so that the lines are split as invoices are.
class WordsHost : public FakeHost {
 public:
  std::string OLetras(std::int64_t amount) override {
    (void)FakeHost::OLetras(amount);
    return SpanishAmountInWords(amount, "PESO", "PESOS");
  }
};

TEST(AmountInWordsLines, WordsSpellTheRoundedFigureAndBreakBetweenWords) {
  struct Case {
    Real net;
    const char* line1;
    const char* line2;
    bool warned;
  };
  // Halves round away from zero: 1896.5 is spelled as 1897 and -5.5 as minus six, while -5.49
  // gives minus five. The first line for 1234567 fills the 60 characters exactly, so "Y" opens the
  // second one.
  const Case cases[] = {
      {1896.99, "MIL OCHOCIENTOS NOVENTA Y SIETE PESOS", "", false},
      {1896.5, "MIL OCHOCIENTOS NOVENTA Y SIETE PESOS", "", false},
      {1896.49, "MIL OCHOCIENTOS NOVENTA Y SEIS PESOS", "", false},
      {-5.5, "MENOS SEIS PESOS", "", false},
      {-5.49, "MENOS CINCO PESOS", "", false},
      {0.49, "CERO PESOS", "", false},
      {1, "UN PESO", "", false},
      {21, "VEINTIÚN PESOS", "", false},
      {1000000, "UN MILLÓN DE PESOS", "", false},
      {1234567, "UN MILLÓN DOSCIENTOS TREINTA Y CUATRO MIL QUINIENTOS SESENTA", "Y SIETE PESOS",
       false},
      {21112573, "VEINTIÚN MILLONES CIENTO DOCE MIL QUINIENTOS SETENTA Y TRES", "PESOS", false},
      {71548915.5, "SETENTA Y UN MILLONES QUINIENTOS CUARENTA Y OCHO MIL",
       "NOVECIENTOS DIECISÉIS PESOS", false},
      // 151 characters: the second line is cut where it ends, and the run says so.
      {777777777777777.0, "SETECIENTOS SETENTA Y SIETE BILLONES SETECIENTOS SETENTA Y",
       "SIETE MIL SETECIENTOS SETENTA Y SIETE MILLONES SETECIENTOS S", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(RealText(c.net));
    // The host is new for each case because its list of calls is searched for warnings below.
    WordsHost h;
    TestPlatform p;
    ModuleFiles f;
    RunState s(h, p, f, InvoiceLayout());
    s.loc.convenio = "CNV1";
    // The warning names the agreement and period of the current movement, so these fields make up
    // the text looked for below.
    h.mlc.convenio = "CNV1";
    h.mlc.ano = "2026";
    h.mlc.mes = "11";
    h.mlc.periodo = "01";
    s.tvp[1].vlrgrv = c.net;
    ASSERT_EQ(Total(s, [](RunState&) { return Flow::kGoOn; }), Flow::kGoOn);
    ASSERT_EQ(s.loc.totalneto, c.net);
    EXPECT_EQ(s.linmnt1.trimmed(), c.line1);
    EXPECT_EQ(s.linmnt2.trimmed(), c.line2);
    // The field is padded to 60 characters, not bytes: the accented letter in "VEINTIÚN" takes two
    // bytes but counts once.
    EXPECT_EQ(CharCount(s.linmnt1.full()), 60u);
    bool warned = false;
    for (const std::string& call : h.calls) {
      if (call.rfind("WARNING ", 0) != 0) continue;
      warned = true;
      EXPECT_NE(call.find("Convenio CNV1 periodo 2026/11/01"), std::string::npos) << call;
    }
    EXPECT_EQ(warned, c.warned);
  }
}

TEST(AmountInWordsLines, SplitBetweenWords) {
  struct Case {
    const char* words;
    const char* first;
    const char* second;
  };
  const Case cases[] = {
      {"   UNO DOS", "UNO DOS", ""},                   // leading blanks dropped
      {"AAAA BBBB CCCC", "AAAA BBBB", "CCCC"},         // at width 10
      {"AAAA BBBBB CCCC", "AAAA BBBBB", "CCCC"},       // a word ending at the width
      {"AAAA  BBBBBB", "AAAA", "BBBBBB"},              // blanks between are not kept
      {"ÁÉÍÓ ÚÑÁÉÍ ÓÚ", "ÁÉÍÓ ÚÑÁÉÍ", "ÓÚ"},           // counted in characters
      {"ABCDEFGHIJKLMN OP", "ABCDEFGHIJ", "KLMN OP"},  // a word wider than the line
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    // The width of 10 is inclusive: "AAAA BBBBB" is exactly 10 long and stays whole, while "AAAA
    // BBBBBB" would need 12 and breaks at the blanks. A single word of 14 letters has no blank to
    // break at, so it is cut after the tenth.
    const WordLines lines = SplitWords(c.words, 10);
    EXPECT_EQ(lines.first, c.first);
    EXPECT_EQ(lines.second, c.second);
  }
}

// The cases follow the step from its lookups to the registration. A failed lookup ends it before a
// number is drawn; a failed registration comes after the draw, so there the call is counted but
// the counter must be back at 0.
TEST_F(RoutinesTest, AFailedHostCallEndsTheStepBeforeAnythingElseIsNumberedOrRegistered) {
  struct Case {
    const char* fail;
    bool fault;
    const char* message;
    int numbers_drawn, registered;
  };
  const Case cases[] = {
      {"OGENCNS", false,
       "No se pudo obtener el consecutivo de la factura: OGENCNS KVD27: failed by the test", 1, 0},
      {"AppendFCT", false, "No se pudo registrar la factura 1: AppendFCT 1: failed by the test", 1,
       0},
      {"GetPRO", true, "Error de la base de datos: GetPRO 900: failed by the test", 0, 0},
      {"GetCPV", true, "Error de la base de datos: GetCPV CNV1: failed by the test", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fail);
    FakeHost h;
    TestPlatform p;
    ProRecord pro;
    pro.nit = "900";
    pro.nitnum = "900";
    pro.nombre = "CLIENTE";
    // The third party has to exist under the movement's nit, or the step would take its not-found
    // path, which goes on instead of ending.
    h.third_parties["900"] = pro;
    h.mlc.convenio = "CNV1";
    h.mlc.nit = "900";
    RunState s(h, p, files, InvoiceLayout());
    s.loc.archivo = "export.txt";
    // The failure is armed after the setup and just before the step, and its second argument
    // selects a database fault over an ordinary failure, which changes the message.
    h.FailNext(c.fail, c.fault);
    EXPECT_EQ(ThirdPartyStep(s), Flow::kEnded);
    ASSERT_EQ(p.messages.size(), 1u);
    EXPECT_EQ(p.messages[0].text, c.message);
    EXPECT_EQ(h.CallsNamed("OGENCNS"), c.numbers_drawn);
    EXPECT_EQ(h.invoices.size(), static_cast<std::size_t>(c.registered));
    EXPECT_EQ(h.counter, 0) << "a number without its invoice is not kept";
    EXPECT_EQ(s.summary.registered, 0);
    EXPECT_EQ(h.GlobalResponse, 2);
  }
}

TEST_F(RoutinesTest, AThirdPartyNotFoundLeavesTheInvoiceBlankUnnumberedAndWithoutRecords) {
  r.loc.archivo = "export.txt";
  // A name left from the invoice before shows that the step blanks the field and does not merely
  // leave it unset.
  r.loc.emppro = "THE PREVIOUS CLIENT";
  host.mlc.nit = "404";
  EXPECT_EQ(ThirdPartyStep(r), Flow::kGoOn);
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{"Tercero No Encontrado "});
  EXPECT_TRUE(r.loc.emppro.blank());
  EXPECT_EQ(host.CallsNamed("OGENCNS"), 0);

  // The line has an amount and the export has a file name, so an empty result can only come from
  // the missing third party.
  r.ix = 1;
  r.loc.valor = 100;
  EXPECT_EQ(WriteAccountingLine(r), Flow::kGoOn);
  EXPECT_TRUE(r.held_export.Pending().empty());
}

TEST_F(RoutinesTest, TheExportNetEntryIsTheNetOfTheLinesAsTheyStand) {
  r.loc.archivo = "export.txt";
  r.loc.documento = "        7";
  // The extra quarter on each line shows that the net is summed from unrounded amounts and rounded
  // once, at the end.
  for (int n = 1; n <= 12; ++n) r.tvp[n].vlrgrv = 100.0 * n + 0.25;
  r.tvp[13].ind_neto = 1;
  r.tvp[13].cuenta = "1305";
  r.ix = 13;
  ASSERT_EQ(WriteAccountingLine(r), Flow::kGoOn);
  ASSERT_EQ(r.held_export.PendingRecords(), 1);
  const ArcField& valores = ArcFieldOf(Arc::kValores);
  const Real net = TotalsOfLines(r.tvp).totalneto;
  EXPECT_EQ(net, 3600 - 900 + 1000 - 1100 - 1200 + 0.25 * 6);
  EXPECT_EQ(r.held_export.Pending().substr(valores.offset, valores.width), "000000000000001402");
  // The record has its fixed width and is followed by the line end and nothing more.
  EXPECT_EQ(r.held_export.Pending().substr(kArcWidth), "\r\n");
}

TEST_F(RoutinesTest, FormatLoadingEndsTheRunWhenTheFormatHasNoLines) {
  // Lines run from 1 to 13: 0 and 14 lie just outside and "abc" is no number. Rows do arrive, but
  // none is usable, and that counts as a format without lines.
  for (const char* line : {"0", "14", "abc"}) {
    CrgRecord crg;
    crg.renglon = line;
    crg.descripcion = "OUT OF RANGE";
    host.format_lines.push_back(crg);
  }
  EXPECT_EQ(Formato(r), Flow::kEnded);
  EXPECT_EQ(MessageTexts(),
            std::vector<std::string>{"No se encontraron renglones del formato de facturacion"});
  for (int n = 1; n <= 13; ++n) EXPECT_TRUE(r.tvp[n].descri.str().empty()) << n;
}

TEST_F(RoutinesTest, AConceptLineOfTheFormatShowsItsFactor) {
  Concept("ADM", "100000", "%");
  r.loc.convenio = "CNV1";
  r.loc.cpto4 = "ADM";
  for (const char* line : {"1", "4"}) {
    CrgRecord crg;
    crg.renglon = line;
    crg.descripcion = "ADMINISTRACION";
    crg.naturaleza = "cr";
    host.format_lines.push_back(crg);
  }
  EXPECT_EQ(Formato(r), Flow::kGoOn);
  EXPECT_EQ(std::string(r.tvp[1].descri.str()), "ADMINISTRACION");
  EXPECT_EQ(std::string(r.tvp[4].descri.str()), "ADMINISTRACION 10%");
  // The nature "cr", in lower case, is turned into type 2.
  EXPECT_EQ(std::string(r.tvp[4].tipo.full()), "2");
}

TEST_F(RoutinesTest, AFaultWhileTheSignTableLoadsEndsTheRunBeforeTheFormatIsAskedFor) {
  host.FailCall(1, true);  // the sign table's load is the format's first call
  EXPECT_EQ(Formato(r), Flow::kEnded);
  // No query was recorded, so the load of the sign table ended the routine before it asked for the
  // format's lines.
  EXPECT_TRUE(host.sql.empty());
  EXPECT_EQ(MessageTexts(),
            std::vector<std::string>{"Error de la base de datos: O_CARGARCAD: failed by the test"});
}

}  // namespace
}  // namespace kvd27::testing
