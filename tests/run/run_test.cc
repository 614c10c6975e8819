// The run driver end to end: both modes, every early end with its
// response and message, the movement query texts, settings and traces.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "tests/run/fixture.h"

namespace kvd27::testing {
namespace {

using Rowset = std::vector<std::string>;

// The log pins both orders, and they differ: MLC is opened before CPV but closed after it, as the
// last file.
TEST_F(RunTest, CompletedRunOpensAndClosesTheHostFilesInOrder) {
  LoadExample();
  ASSERT_EQ(RunRequest("CNV001&2021&09&01"), 1);
  EXPECT_EQ(relation_log, (Rowset{"open CAD", "open CPR", "open CPT", "open CRG", "open PRO",
                                  "open CPTV", "open CNV", "open MLC", "open CPV", "close CAD",
                                  "close CPR", "close CPT", "close CRG", "close PRO", "close CPTV",
                                  "close CNV", "close CPV", "close MLC"}));
  EXPECT_EQ(platform.progress_titles, Rowset{"Generando Cheques"});
  EXPECT_EQ(platform.progress_open, 0);  // released with the run
  EXPECT_EQ(platform.previews, 1);
  EXPECT_FALSE(platform.printer.print_to_file);
  // SetUp leaves the date unset; 80630 is the FECHA of the example's CPV row for this period.
  EXPECT_EQ(glo.fecha, 80630);
  EXPECT_EQ(PageText(1, kEmppro), "CLIENTE UNO S.A.S.");
  EXPECT_EQ(PageText(1, kNit), "800123456-7");
  EXPECT_EQ(PageText(1, kCcosto), "CENTRO NORTE");
  EXPECT_EQ(PageText(1, kFFactura), "30.09.2021");
  EXPECT_EQ(PageText(1, kFechaVen), "30.10.2021");  // 30 days after the run date
  EXPECT_EQ(PageText(1, kFirmat), "SERVICIOS DEL PERIODO");
  EXPECT_EQ(PageText(1, kMensaje), "SERVICIOS SEPTIEMBRE 2021");
  EXPECT_EQ(PageText(1, kUsuario), "operador");
  EXPECT_EQ(PageText(1, kRightHalf + kEmppro), "CLIENTE UNO S.A.S.");
  ASSERT_EQ(platform.previewed_pages[0].controls.size(), 114u);
  // The right half is no exact shifted copy of the left: its telephone control sits 20 units
  // higher.
  EXPECT_EQ(platform.previewed_pages[0].controls[kRightHalf + kTel].def.y, 1240);
  EXPECT_EQ(platform.previewed_pages[0].controls[kTel].def.y, 1260);
}

// The request counts as global in lower case and with trailing blanks. CNV003 has a CPV row but no
// movements, so it yields no page and uses up no number: CNV002 gets 1 and CNV001 gets 2.
TEST_F(RunTest, GlobalRunInvoicesTheQueueInOrderAndNumbersEachInvoice) {
  LoadExample();
  Sql("INSERT INTO MLC (CONVENIO, ANO, MES, PERIODO, NIT, CONCEPTO, VALOR) "
      "SELECT 'CNV002', ANO, MES, PERIODO, NIT, CONCEPTO, VALOR * 2 FROM MLC;"
      "INSERT INTO CPV VALUES ('CNV002','2021','09','01','SEGUNDO',80631);"
      "INSERT INTO CPV VALUES ('CNV003','2021','09','01','SIN MOVIMIENTO',80631);");
  glo.qcnv = {QueueEntry("CNV002"), QueueEntry("CNV003"), QueueEntry("CNV001")};
  ASSERT_EQ(RunRequest("global  "), 1);
  ASSERT_EQ(platform.previewed_pages.size(), 2u);
  EXPECT_EQ(PageText(1, kMensaje), "SEGUNDO");
  EXPECT_EQ(PageText(2, kMensaje), "SERVICIOS SEPTIEMBRE 2021");
  EXPECT_EQ(Rows("SELECT N_FACTURA, CNSFCT FROM FCT ORDER BY ID"),
            (Rowset{"        1|01#CNV002#2021#09#01", "        2|01#CNV001#2021#09#01"}));
  EXPECT_EQ(Rows("SELECT CONSECUTIVO FROM CNS WHERE MODULO = 'KVD27'"), Rowset{"2"});
  // CNV002 has no concept values: its lines 1, 2, 3, 6 and 9 only.
  std::vector<std::string> lines = ExportLines();
  // Five records of CNV002 and ten of CNV001 make 15, so index 5 is the first record of the second
  // invoice.
  ASSERT_EQ(lines.size(), 15u);
  EXPECT_EQ(lines[0].substr(25, 9), "        1");
  // CNV002 was loaded with doubled amounts, so S1 is 1000 * 2 = 2000, padded with zeros to 18
  // digits.
  EXPECT_EQ(lines[0].substr(83, 18), "000000000000002000");
  EXPECT_EQ(lines[5].substr(25, 9), "        2");
}

TEST_F(RunTest, EarlyEndsLeaveResponseTwoWithTheirMessages) {
  // The dialog count tells how far a run got. With no format lines an individual run stops before
  // the dialog (0), while a global run has already asked for its destination (1).
  struct Case {
    const char* name;
    const char* request;
    bool queue;  // global run with CNV001 queued
    const char* setup_sql;
    const char* dest;
    const char* message;  // "" = no message
    const char* caption;
    int dialogs;
    int fct_rows;
  } cases[] = {
      {"no movement", "CNV009&2021&09&01", false, "", "Pantalla", "No existe movimiento ", "", 0,
       0},
      {"empty queue", "GLOBAL", false, "", "Pantalla", "Impresión de Facturas sin Convenios",
       "Revise", 0, 0},
      // An invoice that ends before its export records are valued keeps
      // neither its number nor its row.
      {"destination cancelled", "CNV001&2021&09&01", false, "", "", "", "", 1, 0},
      {"format without lines (individual)", "CNV001&2021&09&01", false, "DELETE FROM CRG;",
       "Pantalla", "No se encontraron renglones del formato de facturacion", "", 0, 0},
      {"format without lines (global)", "GLOBAL", true, "DELETE FROM CRG;", "Pantalla",
       "No se encontraron renglones del formato de facturacion", "", 1, 0},
      {"missing separators", "CNV001", false, "", "Pantalla", "No existe movimiento ", "", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs an untouched database, so the fixture is rebuilt by hand. SetUp does not
    // renew the platform, the queue or the dialog count, hence the resets that follow.
    TearDown();
    SetUp();
    platform = TestPlatform{};
    glo.qcnv.clear();
    dialogs = 0;
    LoadExample();
    Sql(c.setup_sql);
    if (c.queue) glo.qcnv = {QueueEntry("CNV001")};
    destination = c.dest;
    EXPECT_EQ(RunRequest(c.request), 2);
    if (*c.message) {
      ASSERT_EQ(platform.messages.size(), 1u);
      EXPECT_EQ(platform.messages[0].text, c.message);
      EXPECT_EQ(platform.messages[0].caption, c.caption);
    } else {
      EXPECT_TRUE(platform.messages.empty());
    }
    EXPECT_EQ(dialogs, c.dialogs);
    EXPECT_EQ(platform.previews, 0);
    EXPECT_EQ(Rows("SELECT COUNT(*) FROM FCT"), Rowset{std::to_string(c.fct_rows)});
    // MLC is the last file to be closed, so finding it at the end of the log shows that an early
    // end still goes through the closing steps.
    EXPECT_EQ(relation_log.back(), "close MLC");
  }
}

// An individual request without movements ends with 2 and a message, but a global run whose
// agreements have none completes with 1, in silence, and previews an empty queue.
TEST_F(RunTest, GlobalRunWithoutMovementsPrintsNothingAndCompletes) {
  LoadExample();
  glo.qcnv = {QueueEntry("NADA"), QueueEntry("NADA")};
  ASSERT_EQ(RunRequest("GLOBAL"), 1);
  EXPECT_EQ(platform.previews, 1);
  EXPECT_EQ(platform.previewed_queue, 0u);
  EXPECT_TRUE(platform.messages.empty());
  EXPECT_EQ(ExportLines().size(), 0u);
}

// The cases fix how a request is cut up. The agreement keeps 12 characters, the month takes two
// even if the second is the separator ("5&"), and a quote is doubled for SQL. A leading blank
// stops " GLOBAL" from being a global request, so the whole text becomes the agreement and the
// other parts stay empty.
TEST_F(RunTest, MovementQueryTextsAndRequestSplitting) {
  LoadExample();
  Setting("KVD27:Debug", "1");
  struct Case {
    const char* request;
    const char* want_sql;
  } cases[] = {
      {"123&2021&05&01",
       "SELECT * FROM MLC WHERE MLC.CONVENIO =  '123' AND MLC.ANO      =  '2021' AND "
       "MLC.MES      =  '05' AND MLC.PERIODO  =  '01'"},
      {"123&2021&5&01",
       "SELECT * FROM MLC WHERE MLC.CONVENIO =  '123' AND MLC.ANO      =  '2021' AND "
       "MLC.MES      =  '5&' AND MLC.PERIODO  =  '01'"},
      {"ABCDEFGHIJKLMNO&2021&09&01",
       "SELECT * FROM MLC WHERE MLC.CONVENIO =  'ABCDEFGHIJKL' AND MLC.ANO      =  '2021' AND "
       "MLC.MES      =  '09' AND MLC.PERIODO  =  '01'"},
      {"O'B&2021&09&01",
       "SELECT * FROM MLC WHERE MLC.CONVENIO =  'O''B' AND MLC.ANO      =  '2021' AND "
       "MLC.MES      =  '09' AND MLC.PERIODO  =  '01'"},
      {" GLOBAL",
       "SELECT * FROM MLC WHERE MLC.CONVENIO =  ' GLOBAL' AND MLC.ANO      =  '' AND "
       "MLC.MES      =  '' AND MLC.PERIODO  =  ''"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    // Trace rows pile up in RRU from one request to the next. Emptying it lets the comparison
    // below demand exactly one line, the single query sent before the run ends.
    Sql("DELETE FROM RRU");
    EXPECT_EQ(RunRequest(c.request), 2);  // none of them has movements
    EXPECT_EQ(TraceLines(), Rowset{std::string(" FILTRADO MLC ") + c.want_sql});
  }
}

// A global run first looks for an agreement that has rows and then starts again from the head of
// the queue. NADA stands first and has none, so both agreements are queried in each of the two
// passes.
TEST_F(RunTest, GlobalRunSendsEachQueryTwiceForTheFirstAgreementWithRows) {
  LoadExample();
  Setting("KVD27:Debug", "1");
  Setting("KVD27:Archivo", "");
  glo.qcnv = {QueueEntry("NADA"), QueueEntry("CNV001")};
  ASSERT_EQ(RunRequest("GLOBAL"), 1);
  int nada = 0, cnv001 = 0;
  for (const std::string& t : TraceLines()) {
    // Other trace lines may name an agreement too, so just the movement queries are counted.
    if (t.rfind(" FILTRADO MLC ", 0) != 0) continue;
    if (t.find("'NADA'") != std::string::npos) ++nada;
    if (t.find("'CNV001'") != std::string::npos) ++cnv001;
  }
  EXPECT_EQ(nada, 2);                                        // pre-check and loop
  EXPECT_EQ(cnv001, 2);                                      // pre-check stops here, then the loop
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM FCT"), Rowset{"0"});  // no export file: not numbered
}

// The debug value acts as a number held in one byte: 256 wraps to 0 and gives no traces, 257 wraps
// to 1 and does. Text that is no number counts as off.
TEST_F(RunTest, SettingsEdgeCases) {
  struct Case {
    const char* debug;
    bool traces;
  } cases[] = {{"", false}, {"0", false}, {"1", true}, {"256", false}, {"257", true}, {"x", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.debug);
    TearDown();
    SetUp();
    LoadExample();
    Setting("KVD27:Debug", c.debug);
    Setting("KVD27:CPTV", "");
    Setting("KVD27:CPTO4", "C4XYZ");  // keeps its first four characters
    ASSERT_EQ(RunRequest("CNV001&2021&09&01"), 1);
    EXPECT_EQ(!TraceLines().empty(), c.traces);
    // CPTV and CPTV1 are joined with a blank between them, and that blank stays when the first is
    // empty.
    EXPECT_EQ(PageText(1, kFirmat), " DEL PERIODO");
    EXPECT_EQ(PageText(1, GrvControl(4)), "0");  // C4XY has no concept values
  }
}

TEST_F(RunTest, TraceLinesOfASmallRunMatchTheGolden) {
  LoadExample();
  Setting("KVD27:Debug", "1");
  // A relative name keeps the temporary folder, which differs on each run, out of the traces that
  // are compared.
  Setting("KVD27:Archivo", "export.txt");
  ASSERT_EQ(RunRequest("CNV001&2021&09&01"), 1);
  std::string got;
  // The bar at the end of each line makes trailing blanks visible in the golden file.
  for (const std::string& t : TraceLines()) got += t + "|\n";
  std::string want = ReadFile(std::string(KVD27_TEST_DATA) + "/trace_small.golden");
  // The golden text was read before this rewrite, so a run that updates the file still compares
  // with the former text and fails if anything changed. The next run passes.
  if (getenv("KVD27_UPDATE_GOLDEN")) {
    std::ofstream(std::string(KVD27_TEST_DATA) + "/trace_small.golden", std::ios::binary) << got;
  }
  EXPECT_EQ(got, want);
  // The file lies in the working directory and not in the test's folder, so TearDown would not
  // remove it.
  std::remove("export.txt");
}

TEST_F(RunTest, FurtherCallStartsFromFreshWorkingStorage) {
  LoadExample();
  ASSERT_EQ(RunRequest("CNV001&2021&09&01"), 1);
  // Second call: no third party, no concept settings. Nothing of the first
  // call's client, lines or settings may show.
  Sql("DELETE FROM PRO; DELETE FROM VSV;");
  ASSERT_EQ(RunRequest("CNV001&2021&09&01"), 1);
  EXPECT_EQ(PageText(1, kEmppro), "");
  EXPECT_EQ(PageText(1, kFirmat), "");
  EXPECT_EQ(PageText(1, GrvControl(4)), "0");
  // The movements are still there, so the subtotal is valued as before: 1000 + 200 + 50 for S1, S2
  // and S3. The concept lines fall to 0 because their settings are gone.
  EXPECT_EQ(PageText(1, kSubtotal), "1,250");
}

}  // namespace
}  // namespace kvd27::testing

namespace kvd27::testing {
namespace {

// KVD27:NumeroFactura "S" (either case, blanks removed) adds "Factura No. "
// and the number drawn, after the band's 114 controls, on both halves; an
// invoice that drew none shows nothing there. Any other value leaves the
// band as it has always been, control for control.
TEST_F(RunTest, TheInvoiceNumberPrintsOnlyWhenTheSettingSaysS) {
  // In archivo, "x" is a mere marker for keeping the path set by LoadExample; it is never stored
  // as a setting. The number shown is 1 in each case that prints one, because each starts with a
  // fresh database.
  struct Case {
    const char* value;
    const char* archivo;  // "" no export file: nothing is numbered
    bool third_party;
    bool numbered;
    const char* shown;
  } cases[] = {
      {"N", "x", true, false, ""},
      {"", "x", true, false, ""},
      {"SI", "x", true, false, ""},
      {"S S", "x", true, false, ""},
      {"S", "x", true, true, "Factura No. 1"},
      {" s  ", "x", true, true, "Factura No. 1"},
      {"S", "", true, true, ""},
      {"S", "x", false, true, ""},
  };
  // The first case, "N", supplies the reference band, so it must stay at the head of the table and
  // have both a third party and an export file.
  std::vector<PlacedControl> plain;  // the band of the first case
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("'") + c.value + "' archivo '" + c.archivo + "'" +
                 (c.third_party ? "" : " no third party"));
    TearDown();
    SetUp();
    LoadExample();
    Setting("KVD27:NumeroFactura", c.value);
    if (*c.archivo == '\0') Setting("KVD27:Archivo", "");
    if (!c.third_party) Sql("DELETE FROM PRO");
    ASSERT_EQ(RunRequest("CNV001&2021&09&01"), 1);
    ASSERT_EQ(platform.previewed_pages.size(), 1u);
    const std::vector<PlacedControl>& controls = platform.previewed_pages[0].controls;
    // The number adds one control for each half, 114 + 2 = 116. They are present even when the
    // invoice has no number to show, with an empty text.
    ASSERT_EQ(controls.size(), c.numbered ? 116u : 114u);
    if (plain.empty()) plain = controls;
    if (c.numbered) {
      EXPECT_EQ(controls[114].text, c.shown);
      EXPECT_EQ(controls[115].text, c.shown);
      EXPECT_EQ(controls[114].def.x, 4990);
      // The right half's number stands 6666 units to the right of the left one: 4990 + 6666 =
      // 11656.
      EXPECT_EQ(controls[115].def.x, 11656);
      EXPECT_EQ(controls[114].def.y, 1063);
      EXPECT_EQ(controls[114].font.face, "Sans Serif 12cpi");
    }
    // Cases without a third party or an export file are left out, since their band may differ from
    // the reference for reasons other than the setting. For the rest, the first 114 controls must
    // match in text and position.
    if (c.third_party && *c.archivo != '\0') {
      for (std::size_t i = 0; i < 114; ++i) {
        EXPECT_EQ(controls[i].text, plain[i].text) << i;
        EXPECT_EQ(controls[i].def.x, plain[i].def.x) << i;
        EXPECT_EQ(controls[i].def.y, plain[i].def.y) << i;
      }
    }
  }
}

}  // namespace
}  // namespace kvd27::testing
