// The format load (FORMATO_): the invoice format rows of CRG, with line
// numbers that are texts, blanks, out of range, huge or negative, and any
// bytes in their descriptions, accounts and natures. Properties: the run
// never crashes; it ends with "No se encontraron renglones..." exactly
// when the last row read (by line number, then ID) has no line number of
// 1 or more, and completes otherwise; each printed line (1 to 12) shows the
// description of the last row of its number, and a line without a row
// shows nothing.
//
// Input: one row a line, fields separated by "|": RENGLON, AGRNGR, AGRGRV,
// DESCRIPCION, CUENTA, IND_NETO, NATURALEZA (missing fields are empty).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/harness.h"
#include "output/layout.h"
#include "base/numtext.h"
#include "run/kvd27.h"
#include "tests/support/test_platform.h"

namespace kvd27::fuzz {
namespace {

Database& TheDatabase() {
  static std::unique_ptr<Database> db = [] {
    auto d = NewDatabase("format.db");
    LoadExample(*d);
    return d;
  }();
  return *db;
}

}  // namespace
}  // namespace kvd27::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kvd27;
  using namespace kvd27::fuzz;
  if (size > 8192) return 0;
  Database& db = TheDatabase();
  Exec(db, "DELETE FROM CRG");
  std::unique_ptr<Statement> insert;
  Status prepared = db.Prepare(
      "INSERT INTO CRG (INFORME, RENGLON, AGRNGR, AGRGRV, DESCRIPCION, CUENTA, IND_NETO, "
      "NATURALEZA) VALUES ('F1', ?, ?, ?, ?, ?, ?, ?)",
      &insert);
  Check(prepared.ok(), prepared.message());
  std::vector<std::string> lines =
      Split(std::string_view(reinterpret_cast<const char*>(data), size), '\n');
  if (lines.size() > 40) return 0;
  for (const std::string& line : lines) {
    std::vector<std::string> f = Split(line, '|');
    f.resize(7);
    insert->Reset();
    // Line numbers as the text they are: SQLite keeps what does not read
    // as a number as text, as a format typed by hand may hold.
    insert->BindText(1, f[0]);
    for (int i = 1; i < 5; ++i) insert->BindText(i + 1, f[static_cast<std::size_t>(i)]);
    insert->BindInt(6, TextToInt(f[5]));
    insert->BindText(7, f[6]);
    Check(insert->Step() == Statement::StepResult::kDone, insert->status().message());
  }
  insert.reset();

  // What the load must find: the rows in the order the run's query reads
  // them, the last of each line number winning.
  std::string want_desc[14];
  bool want_line[14] = {};
  std::int64_t last = 0;
  {
    std::unique_ptr<Statement> s;
    Status read = db.Prepare(
        "SELECT RENGLON, DESCRIPCION FROM CRG WHERE INFORME = 'F1' "
        "ORDER BY RENGLON, ID",
        &s);
    Check(read.ok(), read.message());
    while (s->Step() == Statement::StepResult::kRow) {
      // The line number as the run's CRG:RENGLON field holds it.
      CString<21> renglon(s->ColumnText(0));
      last = TextToInt(renglon.str());
      if (last >= 1 && last <= 13) {
        want_line[last] = true;
        CString<61> d(s->ColumnText(1));
        want_desc[last] = PictureText("s60", d.str());
      }
    }
  }

  Globals glo;
  glo.string = "CNV001&2021&09&01";
  testing::TestPlatform platform;
  LocalHost host(db, glo, [](PrtGlobals& prt) {
    prt = PrtGlobals{};
    prt.proceso = "fuzz";
    prt.destino = "Pantalla";
  });
  BindThread(&host, &platform);
  KVD27();
  BindThread(nullptr, nullptr);

  const bool no_lines = last <= 0;
  if (no_lines) {
    Check(host.GlobalResponse == 2, "a format without lines did not end the run");
    Check(platform.messages.size() == 1 &&
              platform.messages[0].text == "No se encontraron renglones del formato de facturacion",
          "a format without lines did not say so");
    return 0;
  }
  Check(host.GlobalResponse == 1, "a format with lines did not complete");
  Check(platform.previewed_pages.size() == 1, "one invoice, one page");
  const auto& controls = platform.previewed_pages[0].controls;
  for (int line = 1; line <= 12; ++line) {  // the page prints lines 1 to 12
    const std::string& got = controls[static_cast<std::size_t>(21 + (line - 1) * 3)].text;
    Check(got == want_desc[line],
          "line " + std::to_string(line) + " shows '" + got + "', not '" + want_desc[line] + "'");
  }
  return 0;
}
