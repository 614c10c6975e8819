/*
 * Gives each test a temporary folder and a database of its own, drives one call of KVD27 over a
 * local host and a recording platform, and reads back what the run left behind. A test normally
 * loads the example, changes it with Sql or Setting, calls RunRequest, and then looks at table
 * rows, page texts and export lines. The connection, the globals and the platform are shared by
 * these steps and outlive a single request, so a second call in one test meets the tables,
 * messages and counters of the first.
 */
#include "tests/run/fixture.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/open_database.h"
#include "run/kvd27.h"
#include "tests/support/temp_dir.h"

namespace kvd27::testing {

// Some tests call TearDown and SetUp again to get a fresh database for each case. That renews the
// folder, the database, the paths and three fields of glo; the queue, the platform and the dialog
// count keep their values, and the caller resets them where they matter.
void RunTest::SetUp() {
  // mkdtemp writes the final name over the X characters, so the template must be a writable array
  // and not a string literal.
  char tmpl[] = "/tmp/kvd27-run-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  dir = tmpl;
  export_path = dir + "/export.txt";
  std::string error;
  ASSERT_TRUE(database.Create(dir, &error)) << error;
  db_path = database.target();
  Status s = OpenDatabase(db_path, true, &db);
  ASSERT_TRUE(s.ok()) << s.message();
  s = CreateSchema(*db);
  ASSERT_TRUE(s.ok()) << s.message();
  glo.usuario = "operador";
  glo.ciausr = "01";
  glo.grupo = "G1";
}

void RunTest::TearDown() {
  // The connection is closed before the database is dropped, since PostgreSQL refuses to drop a
  // database that still has sessions.
  db.reset();
  database.Drop();
  // The overload with an error code keeps a failed removal from throwing out of the teardown.
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

// A failing assertion here returns from this helper alone: the failure is recorded, but the
// calling test goes on.
void RunTest::Sql(const std::string& script) {
  Status s = db->Exec(script);
  ASSERT_TRUE(s.ok()) << s.message();
}

// Inserts the key or overwrites it, so a test can call LoadExample first and then change single
// settings. Both texts are bound, which lets a value hold quotes or trailing blanks unchanged.
void RunTest::Setting(const std::string& key, const std::string& value) {
  std::unique_ptr<Statement> st;
  Status s = db->Prepare(
      "INSERT INTO VSV (CLAVE, VALOR, DESCRIPCION, TIPO) VALUES (?, ?, '', '') "
      "ON CONFLICT (CLAVE) DO UPDATE SET VALOR = excluded.VALOR, DESCRIPCION = '', TIPO = ''",
      &st);
  ASSERT_TRUE(s.ok()) << s.message();
  st->BindText(1, key);
  st->BindText(2, value);
  ASSERT_EQ(st->Step(), Statement::StepResult::kDone) << st->status().message();
}

void RunTest::RefuseInserts(const std::string& table, const std::string& condition,
                            const std::string& message) {
  Sql(RefuseInsertsSql(*db, table, condition, message));
}

std::vector<std::string> RunTest::Rows(const std::string& query) {
  std::vector<std::string> rows;
  std::unique_ptr<Statement> st;
  Status s = db->Prepare(query, &st);
  EXPECT_TRUE(s.ok()) << s.message();
  if (!st) return rows;
  while (st->Step() == Statement::StepResult::kRow) {
    std::string row;
    for (int c = 0; c < st->ColumnCount(); ++c) {
      if (c) row += '|';
      row += st->ColumnText(c);
    }
    rows.push_back(row);
  }
  return rows;
}

void RunTest::LoadExample() {
  Setting("KVD27:Debug", "0");
  Setting("KVD27:CPTV", "SERVICIOS");
  Setting("KVD27:CPTV1", "DEL PERIODO");
  Setting("KVD27:CPTO4", "C4");
  Setting("KVD27:CPTO5", "C5");
  Setting("KVD27:CPTO7", "C7");
  Setting("KVD27:CPTO8", "C8");
  Setting("KVD27:CPTO10", "");
  Setting("KVD27:CPTO11", "");
  Setting("KVD27:CPTO12", "C12");
  Setting("KVD27:TopeIva", "100");
  Setting("KVD27:CPTODIASV", "DV");
  Setting("KVD27:Archivo", export_path);
  Setting("KVD21:Comprobante", "FV");
  // Pre-numbered forms: the band as the layout has always been.
  Setting("KVD27:NumeroFactura", "N");
  std::ostringstream s;
  s << "INSERT INTO LGJ (INFORME) VALUES ('F1');\n";
  for (int n = 1; n <= 13; ++n) {
    s << "INSERT INTO CRG (INFORME, RENGLON, AGRNGR, AGRGRV, DESCRIPCION, CUENTA, IND_NETO, "
         "NATURALEZA) VALUES ('F1', "
      << n << ", '" << (n == 2 ? "N2" : "") << "', 'G" << n << "', 'LINEA " << n << "', '110505"
      << (n < 10 ? "000" : "00") << n << "', 0, '" << (n == 13 ? "CR" : "DB") << "');\n";
  }
  s << "INSERT INTO CAD (AGRUPACION, CONCEPTO, SIGNO, PORCENTAJE) VALUES "
       "('G1','S1','+',0), ('G2','S2','+',0), ('G3','S3','+',0), ('G6','S6','+',0), "
       "('G9','S9','+',0), ('N2','S7','+',0);\n"
       "INSERT INTO MLC (CONVENIO, ANO, MES, PERIODO, NIT, CONCEPTO, VALOR) VALUES "
       "('CNV001','2021','09','01','900','S1',1000), ('CNV001','2021','09','01','900','S2',200),"
       "('CNV001','2021','09','01','900','S3',50), ('CNV001','2021','09','01','900','S6',300),"
       "('CNV001','2021','09','01','900','S9',40), ('CNV001','2021','09','01','900','S7',70);\n"
       "INSERT INTO PRO (NIT, NOMBRE, NITNUM, DV, DIRECCION, TELEFONO) VALUES "
       "('900','CLIENTE UNO S.A.S.','800123456','7','CALLE 10 # 20-30','6011234567');\n"
       "INSERT INTO DTS (TIPO, CODIGO, DESCRIPCION) VALUES ('Grupo','CNV001','CENTRO NORTE');\n"
       "INSERT INTO CPV (CONVENIO, ANO, MES, PRD, MENSAJE, FECHA) VALUES "
       "('CNV001','2021','09','01','SERVICIOS SEPTIEMBRE 2021',80630);\n"
       "INSERT INTO CPTV (CONCEPTO, CONVENIO) VALUES ('C4','CNV001'), ('C5','CNV001'), "
       "('C7','CNV001'), ('C8','CNV001'), ('C12','CNV001');\n"
       "INSERT INTO VCP (CONVENIO, CONCEPTO, VARIABLE, VALOR) VALUES "
       "('CNV001','C4','LCV:factor','100000'), ('CNV001','C4','LCV:OPERACION','%'),"
       "('CNV001','C5','LCV:factor','80000'), ('CNV001','C5','LCV:OPERACION','%'),"
       "('CNV001','C7','LCV:factor','20000'), ('CNV001','C7','LCV:OPERACION','/'),"
       "('CNV001','C8','LCV:factor','190000'), ('CNV001','C8','LCV:OPERACION','%'),"
       "('CNV001','C12','LCV:factor','25000'), ('CNV001','C12','LCV:OPERACION','%'),"
       "('CNV001','DV','LCV:Dias_Ven','30');\n";
  Sql(s.str());
}

int RunTest::RunRequest(const std::string& request) {
  glo.string = request;
  LocalHost host(*db, glo, [this](PrtGlobals& prt) {
    ++dialogs;
    if (on_dialog) on_dialog();
    // Clearing the answer first means that a cancelled dialog hands back default values and not
    // the destination of an earlier call.
    prt = PrtGlobals{};
    if (destination.empty()) return;
    prt.proceso = "test";
    prt.destino = destination;
    prt.tmpfile = dir + "/FACT";
    prt.genprint = "Generic";
    prt.ncopias = 1;
  });
  host.InvoiceAgain(again);
  // KVD27 takes no arguments and finds its host and platform through this binding. It is undone
  // right after the call because host is a local object and the pointer would dangle.
  BindThread(&host, &platform);
  KVD27();
  BindThread(nullptr, nullptr);
  relation_log = host.RelationLog();
  return host.GlobalResponse;
}

// Pages count from 1 and controls from 0. An index out of range gives a marker text, so a missing
// page shows up as a readable mismatch and not as an access outside the vector.
std::string RunTest::PageText(int page, int index) const {
  const auto& pages = platform.previewed_pages;
  if (page < 1 || page > static_cast<int>(pages.size())) return "<no page>";
  const auto& controls = pages[static_cast<std::size_t>(page - 1)].controls;
  if (index < 0 || index >= static_cast<int>(controls.size())) return "<no control>";
  return controls[static_cast<std::size_t>(index)].text;
}

std::string RunTest::ReadFile(const std::string& path) const { return ReadBytes(path); }

std::vector<std::string> RunTest::ExportLines() const {
  std::string all = ReadFile(export_path);
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < all.size()) {
    // The search for the line end starts 145 characters into the record, so a CRLF inside that
    // part stays in the record. When fewer characters are left, find returns npos and the rest
    // becomes the last line.
    std::size_t end = all.find("\r\n", at + 145);
    if (end == std::string::npos) {
      lines.push_back(all.substr(at));
      break;
    }
    lines.push_back(all.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

}  // namespace kvd27::testing
