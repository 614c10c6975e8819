// A host database made for each test (an SQLite file in the test's
// temporary folder, or a database of its own on the PostgreSQL test server:
// KVD27_TEST_BACKEND chooses, and CTest runs every test on both), the local
// host over it, and a recording platform: a run is driven exactly as a host
// application drives it, through KVD27().
#ifndef KVD27_TESTS_RUN_FIXTURE_H_
#define KVD27_TESTS_RUN_FIXTURE_H_

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.h"
#include "host/local/local_host.h"
#include "output/layout.h"
#include "tests/host/test_database.h"
#include "tests/support/queue_entry.h"
#include "tests/support/test_platform.h"

namespace kvd27::testing {

// Index of the left half's control that shows `field` on a page, as the
// band's table places it (add kRightHalf for the copy).
inline int ControlOf(std::string_view field) {
  for (std::size_t i = 0; i < kInvoiceControls.size(); ++i) {
    if (field == kInvoiceControls[i].field) return static_cast<int>(i);
  }
  ADD_FAILURE() << "no control shows " << field;
  return -1;
}
inline const int kEmppro = ControlOf("LOC:EMPPRO");
inline const int kFFactura = ControlOf("LOC:F_FACTURA");
inline const int kCcosto = ControlOf("LOC:CCOSTO");
inline const int kNit = ControlOf("LOC:NIT");
inline const int kFechaVen = ControlOf("LOC:FECHA_VEN");
inline const int kDir = ControlOf("LOC:DIR");
inline const int kTel = ControlOf("LOC:TEL");
inline const int kFirmat = ControlOf("LOC:FIRMAT");
inline const int kMensaje = ControlOf("LOC:MENSAJE");
inline const int kDevengados = ControlOf("LOC:DEVENGADOS");
inline const int kSubtotal = ControlOf("LOC:SUBTOTAL");
inline const int kTotalFact = ControlOf("LOC:TOTALFACT");
inline const int kTotalNeto = ControlOf("LOC:TOTALNETO");
inline const int kLinmnt1 = ControlOf("LINMNT1");
inline const int kLinmnt2 = ControlOf("LINMNT2");
inline const int kUsuario = ControlOf("GLO:USUARIO");
inline constexpr int kRightHalf = kControlsPerHalf;

inline int LineControl(const char* field, int line) {
  return ControlOf(std::string(field) + "[" + std::to_string(line) + "]");
}
inline int DescControl(int line) { return LineControl("TVP:DESCRI", line); }
inline int NgrControl(int line) { return LineControl("TVP:VLRNGR", line); }
inline int GrvControl(int line) { return LineControl("TVP:VLRGRV", line); }

class RunTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs an SQL script on the host database.
  void Sql(const std::string& script);
  void Setting(const std::string& key, const std::string& value);
  // Makes inserts into `table` fail with `message` when `condition` (an SQL
  // expression over NEW; "" = always) holds, on either backend.
  void RefuseInserts(const std::string& table, const std::string& condition,
                     const std::string& message);
  // Rows of a query, each row's columns joined by '|'.
  std::vector<std::string> Rows(const std::string& query);
  std::vector<std::string> TraceLines() { return Rows("SELECT TEXTO FROM RRU ORDER BY ID"); }

  // The worked example's data: one agreement CNV001 of 2021/09/01, a
  // 13-line format, concepts on lines 4, 5, 7, 8 and 12, threshold 100.
  void LoadExample();

  // One call of KVD27 with GLO:STRING = request. The destination dialog
  // answers with `destination` ("" = cancelled).
  int RunRequest(const std::string& request);

  // Text of control `index` on captured page `page` (1-based).
  std::string PageText(int page, int index) const;
  std::vector<std::string> ExportLines() const;
  std::string ReadFile(const std::string& path) const;

  std::string dir;
  TestDatabase database;
  std::string db_path;  // the database's target: a file or a URI
  std::string export_path;
  std::unique_ptr<Database> db;
  Globals glo;
  TestPlatform platform;
  std::string destination = "Pantalla";
  // The module's tests bill one period as often as they like, as an
  // operator asking again does; the tests of the ledger turn it off.
  bool again = true;
  int dialogs = 0;
  // Called when the run opens its device dialog (after its settings and
  // first movement query, before any invoice of a global run).
  std::function<void()> on_dialog;
  std::vector<std::string> relation_log;
};

}  // namespace kvd27::testing

#endif  // KVD27_TESTS_RUN_FIXTURE_H_
