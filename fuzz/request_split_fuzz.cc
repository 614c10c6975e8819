// The run request GLO:STRING of an individual run: AGREEMENT&YEAR&MONTH&PERIOD
// split into the four values of the movement query. Properties: the run
// never crashes; the text it sends is the query of the four values the
// request holds (a missing "&" counts as a position past the end, the
// values after it blank), each as its quoted literal, so that no byte of
// the request changes what the SQL does; and the rows that text selects
// are exactly the rows holding those four values.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/harness.h"
#include "run/kvd27.h"
#include "tests/support/test_platform.h"

namespace kvd27::fuzz {
namespace {

Database& TheDatabase() {
  static std::unique_ptr<Database> db = [] {
    auto d = NewDatabase("request.db");
    LoadExample(*d);
    // Rows whose values a request may name, quotes, comment marks, blanks
    // and non-ASCII included.
    Exec(*d,
         "INSERT INTO MLC (CONVENIO, ANO, MES, PERIODO, NIT, CONCEPTO, VALOR) VALUES "
         "('O''B', '2021', '09', '01', '900', 'S1', 1), ('', '', '', '', '900', 'S1', 2),"
         "('A;B--', '20''1', '0', '', '900', 'S1', 3), ('ñandú', '2021', 'x', 'y', '9', 'S', 4),"
         "('CNV001', '2021', '09', '0', '900', 'S1', 5), ('\\', '\\', '\\', '\\', '9', 'S', 6)");
    return d;
  }();
  return *db;
}

// Where the contract's rule puts the i-th "&" (1-based; past the end when
// there is none), searching after 1-based position `after`.
std::size_t Separator(std::string_view s, std::size_t after) {
  for (std::size_t i = after; i < s.size(); ++i) {
    if (s[i] == '&') return i + 1;
  }
  return s.size() + 1;
}

std::string_view Piece(std::string_view s, std::size_t pos, std::size_t count) {
  if (pos < 1 || pos > s.size()) return {};
  return s.substr(pos - 1, count);
}

}  // namespace
}  // namespace kvd27::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kvd27;
  using namespace kvd27::fuzz;
  const std::string request(reinterpret_cast<const char*>(data), size);
  if (Upper(TrimRight(request)) == "GLOBAL") return 0;  // not an individual run

  Database& db = TheDatabase();
  Globals glo;
  glo.string = request;
  testing::TestPlatform platform;
  RecordingHost host(db, glo, [](PrtGlobals& prt) { prt = PrtGlobals{}; });  // cancelled
  BindThread(&host, &platform);
  KVD27();
  BindThread(nullptr, nullptr);
  Check(host.GlobalResponse == 2, "an individual run that is cancelled ends with response 2");
  Check(platform.stops.empty(),
        "the movement query was refused: " + (platform.stops.empty() ? "" : platform.stops[0]));

  // The four values as the contract reads them, kept in the fields of the
  // working storage (which cut them and end them at a NUL byte).
  std::string_view s = request;
  std::size_t p1 = Separator(s, 0), p2 = Separator(s, p1), p3 = Separator(s, p2);
  CString<13> convenio(TrimRight(s.substr(0, std::min(p1 - 1, s.size()))));
  CString<5> ano(TrimRight(Piece(s, p1 + 1, 4)));
  CString<3> mes(TrimRight(Piece(s, p2 + 1, 2)));
  CString<3> prd(TrimRight(Piece(s, p3 + 1, 2)));
  const std::string values[] = {std::string(convenio.trimmed()), std::string(ano.trimmed()),
                                std::string(mes.trimmed()), std::string(prd.trimmed())};
  const std::string expected =
      "SELECT * FROM MLC WHERE MLC.CONVENIO =  " + QuotedLiteral(values[0]) +
      " AND MLC.ANO      =  " + QuotedLiteral(values[1]) +
      " AND MLC.MES      =  " + QuotedLiteral(values[2]) +
      " AND MLC.PERIODO  =  " + QuotedLiteral(values[3]);
  Check(host.mlc_texts.size() == 1, "one movement query");
  Check(host.mlc_texts[0] == expected,
        "query text\n got: " + host.mlc_texts[0] + "\nwant: " + expected);

  // The text selects the rows of those values, and only those.
  std::unique_ptr<Statement> by_text, by_value;
  Status prepared =
      db.Prepare("SELECT ID FROM (" + host.mlc_texts[0] + ") AS q ORDER BY ID", &by_text);
  Check(prepared.ok(), prepared.message());
  prepared = db.Prepare(
      "SELECT ID FROM MLC WHERE CONVENIO = ? AND ANO = ? AND MES = ? AND PERIODO = ? ORDER BY ID",
      &by_value);
  Check(prepared.ok(), prepared.message());
  for (int i = 0; i < 4; ++i) by_value->BindText(i + 1, values[i]);
  for (;;) {
    auto a = by_text->Step();
    auto b = by_value->Step();
    Check(a == b && a != Statement::StepResult::kError, "the text selects other rows");
    if (a != Statement::StepResult::kRow) break;
    Check(by_text->ColumnInt(0) == by_value->ColumnInt(0), "the text selects other rows");
  }
  return 0;
}
