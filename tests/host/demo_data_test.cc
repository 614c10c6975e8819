// The demonstration set: loaded into an empty database, complete enough
// that every agreement period of it can be invoiced.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/database.h"
#include "host/local/local_host.h"
#include "base/numtext.h"
#include "tests/host/host_fixture.h"

namespace kvd27::testing {
namespace {

using Rowset = std::vector<std::string>;

class DemoDataTest : public HostTest {
 protected:
  void SetUp() override {
    // The base SetUp comes first, as it opens db and creates the tables that the demonstration
    // rows go into.
    HostTest::SetUp();
    Status s = LoadDemoData(*db);
    ASSERT_TRUE(s.ok()) << s.message();
  }
};

TEST_F(DemoDataTest, HasEveryRunSettingWithItsDescriptionAndType) {
  EXPECT_EQ(
      Rows("SELECT CLAVE, TIPO FROM VSV ORDER BY CLAVE"),
      (Rowset{"KVD21:Comprobante|Alfanumerica", "KVD27:Archivo|Alfanumerica",
              "KVD27:CPTO10|Alfanumerica", "KVD27:CPTO11|Alfanumerica", "KVD27:CPTO12|Alfanumerica",
              "KVD27:CPTO4|Alfanumerica", "KVD27:CPTO5|Alfanumerica", "KVD27:CPTO7|Alfanumerica",
              "KVD27:CPTO8|Alfanumerica", "KVD27:CPTODIASV|Alfanumerica", "KVD27:CPTV|Alfanumerica",
              "KVD27:CPTV1|Alfanumerica", "KVD27:Debug|Numerica",
              "KVD27:NumeroFactura|Alfanumerica", "KVD27:TopeIva|Numerica"}));
  // Leervsv adds a row for a key it does not find. The count of 15 checked after this read
  // therefore also shows that the key was there already.
  EXPECT_EQ(
      host->Leervsv("KVD27:Archivo", 0, "Archivo para contabilizar Kvd27", "Alfanumerica", ""),
      "contabilidad.txt");
  EXPECT_EQ(Value("SELECT DESCRIPCION FROM VSV WHERE CLAVE = 'KVD27:Debug'"), "Visualizar KVD21");
  EXPECT_EQ(Value("SELECT COUNT(*) FROM VSV"), "15");  // the run's reads add none
}

TEST_F(DemoDataTest, EveryPeriodHasMovementsAThirdPartyAndACostCentre) {
  AgreementQueue queue;
  Status s = LoadPeriodQueue(*db, &queue);
  ASSERT_TRUE(s.ok()) << s.message();
  ASSERT_EQ(queue.size(), 5u);
  for (const QcnvEntry& q : queue) {
    // The request is put together from quoted literals, with the same blanks as kMovementQuery in
    // the local host tests.
    std::string sql =
        "SELECT * FROM MLC WHERE MLC.CONVENIO =  " + host->Fnsqlfmt(q.convenio.str()) +
        " AND MLC.ANO      =  " + host->Fnsqlfmt(q.ano.str()) +
        " AND MLC.MES      =  " + host->Fnsqlfmt(q.mes.str()) +
        " AND MLC.PERIODO  =  " + host->Fnsqlfmt(q.prd.str());
    ASSERT_TRUE(host->SetSql(HostFile::kMlc, sql)) << host->ErrorText();
    int rows = 0;
    while (host->Next(HostFile::kMlc)) ++rows;
    EXPECT_GE(rows, 6) << q.convenio.str();
    EXPECT_LE(rows, 15) << q.convenio.str();
    // Next has returned false by now, but the record still holds the fields of the last row read,
    // and its NIT is the third party looked up here.
    host->pro.nit = host->mlc.nit.str();
    EXPECT_TRUE(host->GetPRO()) << q.convenio.str();
    // The cost centre is the DTS row of type Grupo whose code is the agreement.
    host->dts.tipo = "Grupo";
    host->dts.codigo = q.convenio.str();
    EXPECT_TRUE(host->FetchDTS()) << q.convenio.str();
    host->cpv.convenio = q.convenio.str();
    host->cpv.ano = q.ano.str();
    host->cpv.mes = q.mes.str();
    host->cpv.prd = q.prd.str();
    // The period must be found for the rest to mean anything: on failure the record's other fields
    // are cleared and the date would be 0.
    ASSERT_TRUE(host->GetCPV());
    EXPECT_EQ(host->cpv.fecha, YmdToDay(2026, 11, 30));
    for (const char* concepto : {"ADM", "UTI", "ARE", "IVA", "RTF"}) {
      host->cptv.convenio = q.convenio.str();
      host->cptv.concepto = concepto;
      EXPECT_TRUE(host->GetCPTV()) << q.convenio.str() << " " << concepto;
      // Varcptvgen gives an empty text when there is no such variable, so anything else means that
      // the row exists and has a value.
      EXPECT_NE(host->Varcptvgen(q.convenio.str(), concepto, "LCV:factor", 0), "");
      EXPECT_EQ(host->Varcptvgen(q.convenio.str(), concepto, "LCV:OPERACION", 0), "%");
    }
    // DVEN stands outside the list above: it needs only its days variable, and no CPTV row is
    // asked for.
    EXPECT_NE(host->Varcptvgen(q.convenio.str(), "DVEN", "LCV:Dias_Ven", 0), "");
  }
}

TEST_F(DemoDataTest, HasAThirteenLineFormatAndItsSignTable) {
  // Fills the sign table in glo.qcad and the format code in lgj, the two things checked next.
  host->OCargarcad();
  EXPECT_EQ(host->lgj.informe.str(), "FAC1");
  EXPECT_GT(glo.qcad.Records(), 10u);
  ASSERT_TRUE(host->SetSql(HostFile::kCrg,
                           "SELECT * FROM CRG WHERE CRG.INFORME =  'FAC1' ORDER BY CRG.RENGLON"));
  Rowset lines;
  while (host->Next(HostFile::kCrg)) {
    lines.push_back(std::string(host->crg.renglon.str()) + " " +
                    std::string(host->crg.naturaleza.str()) + " " +
                    std::to_string(host->crg.ind_neto));
  }
  // The lines come in numeric order, 10 after 9; sorted as texts 10 would follow 1. Only the last
  // line has IND_NETO set.
  EXPECT_EQ(lines, (Rowset{"1 CR 0", "2 CR 0", "3 CR 0", "4 CR 0", "5 CR 0", "6 CR 0", "7 CR 0",
                           "8 CR 0", "9 DB 0", "10 CR 0", "11 DB 0", "12 DB 0", "13 DB 1"}));
}

TEST_F(DemoDataTest, NamesKeepTheirAccents) {
  // The Ñ must come back with the very bytes this source file has for it.
  EXPECT_EQ(Value("SELECT NOMBRE FROM PRO WHERE NIT = '860045678'"), "CONSTRUCTORA PEÑALOSA LTDA.");
}

TEST_F(DemoDataTest, GoesOnlyIntoADatabaseWithoutMovements) {
  // SetUp has loaded the set once, so this is a second load. The five rows counted below, and not
  // ten, show that the refusal came before anything was added.
  Status s = LoadDemoData(*db);
  EXPECT_FALSE(s.ok());
  EXPECT_NE(s.message().find("already holds movements"), std::string::npos) << s.message();
  EXPECT_EQ(Value("SELECT COUNT(*) FROM PRO"), "5");
}

}  // namespace
}  // namespace kvd27::testing
