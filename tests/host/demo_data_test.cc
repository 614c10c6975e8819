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
              "KVD27:CPTV1|Alfanumerica", "KVD27:Debug|Numerica", "KVD27:TopeIva|Numerica"}));
  EXPECT_EQ(
      host->LEERVSV("KVD27:Archivo", 0, "Archivo para contabilizar Kvd27", "Alfanumerica", ""),
      "contabilidad.txt");
  EXPECT_EQ(Value("SELECT DESCRIPCION FROM VSV WHERE CLAVE = 'KVD27:Debug'"), "Visualizar KVD21");
  EXPECT_EQ(Value("SELECT COUNT(*) FROM VSV"), "14");  // the run's reads add none
}

TEST_F(DemoDataTest, EveryPeriodHasMovementsAThirdPartyAndACostCentre) {
  AgreementQueue queue;
  Status s = LoadPeriodQueue(*db, &queue);
  ASSERT_TRUE(s.ok()) << s.message();
  ASSERT_EQ(queue.size(), 5u);
  for (const QcnvEntry& q : queue) {
    std::string sql =
        "SELECT * FROM MLC WHERE MLC.CONVENIO =  " + host->FNSQLFMT(q.CONVENIO.str()) +
        " AND MLC.ANO      =  " + host->FNSQLFMT(q.ANO.str()) +
        " AND MLC.MES      =  " + host->FNSQLFMT(q.MES.str()) +
        " AND MLC.PERIODO  =  " + host->FNSQLFMT(q.PRD.str());
    ASSERT_TRUE(host->SetSql(HostFile::MLC, sql)) << host->ErrorText();
    int rows = 0;
    while (host->Next(HostFile::MLC)) ++rows;
    EXPECT_GE(rows, 6) << q.CONVENIO.str();
    EXPECT_LE(rows, 15) << q.CONVENIO.str();
    host->pro.NIT = host->mlc.NIT.str();
    EXPECT_TRUE(host->GetPRO()) << q.CONVENIO.str();
    host->dts.TIPO = "Grupo";
    host->dts.CODIGO = q.CONVENIO.str();
    EXPECT_TRUE(host->FetchDTS()) << q.CONVENIO.str();
    host->cpv.CONVENIO = q.CONVENIO.str();
    host->cpv.ANO = q.ANO.str();
    host->cpv.MES = q.MES.str();
    host->cpv.PRD = q.PRD.str();
    ASSERT_TRUE(host->GetCPV());
    EXPECT_EQ(host->cpv.FECHA, YmdToDay(2026, 11, 30));
    for (const char* concepto : {"ADM", "UTI", "ARE", "IVA", "RTF"}) {
      host->cptv.CONVENIO = q.CONVENIO.str();
      host->cptv.CONCEPTO = concepto;
      EXPECT_TRUE(host->GetCPTV()) << q.CONVENIO.str() << " " << concepto;
      EXPECT_NE(host->VARCPTVGEN(q.CONVENIO.str(), concepto, "LCV:factor", 0), "");
      EXPECT_EQ(host->VARCPTVGEN(q.CONVENIO.str(), concepto, "LCV:OPERACION", 0), "%");
    }
    EXPECT_NE(host->VARCPTVGEN(q.CONVENIO.str(), "DVEN", "LCV:Dias_Ven", 0), "");
  }
}

TEST_F(DemoDataTest, HasAThirteenLineFormatAndItsSignTable) {
  host->O_CARGARCAD();
  EXPECT_EQ(host->lgj.INFORME.str(), "FAC1");
  EXPECT_GT(glo.QCAD.Records(), 10u);
  ASSERT_TRUE(host->SetSql(HostFile::CRG,
                           "SELECT * FROM CRG WHERE CRG.INFORME =  'FAC1' ORDER BY CRG.RENGLON"));
  Rowset lines;
  while (host->Next(HostFile::CRG)) {
    lines.push_back(std::string(host->crg.RENGLON.str()) + " " +
                    std::string(host->crg.NATURALEZA.str()) + " " +
                    std::to_string(host->crg.IND_NETO));
  }
  EXPECT_EQ(lines, (Rowset{"1 CR 0", "2 CR 0", "3 CR 0", "4 CR 0", "5 CR 0", "6 CR 0", "7 CR 0",
                           "8 CR 0", "9 DB 0", "10 CR 0", "11 DB 0", "12 DB 0", "13 DB 1"}));
}

TEST_F(DemoDataTest, NamesKeepTheirAccents) {
  EXPECT_EQ(Value("SELECT NOMBRE FROM PRO WHERE NIT = '860045678'"), "CONSTRUCTORA PEÑALOSA LTDA.");
}

TEST_F(DemoDataTest, GoesOnlyIntoADatabaseWithoutMovements) {
  Status s = LoadDemoData(*db);
  EXPECT_FALSE(s.ok());
  EXPECT_NE(s.message().find("already holds movements"), std::string::npos) << s.message();
  EXPECT_EQ(Value("SELECT COUNT(*) FROM PRO"), "5");
}

}  // namespace
}  // namespace kvd27::testing
