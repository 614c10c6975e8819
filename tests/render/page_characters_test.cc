// Accented texts through a whole run of the kvd27 command, read back by
// independent programs: each text is cut at its width in characters on
// both halves of the metafile page (wmf2svg) and the PDF (pdftotext), and
// the export file holds them one byte a character in Windows-1252.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/types.h"
#include "base/windows1252.h"
#include "tests/cli/process.h"
#include "tests/render/readers.h"
#include "tests/support/sqlite_file.h"

namespace kvd27::render_test {
namespace {

using testing::Sql;

// 71 characters, 25 of them accented: the page shows the first 60.
constexpr const char* kName =
    "ÑAÑEZ ÁVILA ÍÑIGO ÓSCAR ÚRSULA ÉDGAR ÁNGEL ÑOÑO ÚTILES DÍAZ PÉREZ LÓPEZ";
// 56 characters: the page shows the first 40.
constexpr const char* kAddress = "Calle Ñandú Número 45 Árbol Íntimo Óvalo Último Edificio";
constexpr const char* kDescription = "SALARIOS DE MISIÓN TÉCNICA ÚNICA";
// The agreement period's message is the export's detail: 28 characters of it.
constexpr const char* kMessage = "ΩMEGA ÑANDÚ ÁREA ÉTICA ÍNDICE ÓPTIMO ÚTIL";

std::string FirstChars(std::string_view s, std::size_t n) {
  return std::string(TrimRight(s.substr(0, CutPoint(s, n))));
}

// The texts of one page half as rows of characters: glyphs on one baseline
// joined in reading order, a wide gap starting another text.
std::vector<std::string> HalfTexts(const Svg& svg, bool right) {
  std::map<long, std::vector<const SvgText*>> rows;
  for (const SvgText& t : svg.texts) {
    // The copy's controls start right of 7 in on the 15 in page.
    if ((t.x >= svg.width * 7 / 15) != right) continue;
    rows[static_cast<long>(t.y * 10 + 0.5)].push_back(&t);
  }
  std::vector<std::string> texts;
  for (auto& [y, glyphs] : rows) {
    std::sort(glyphs.begin(), glyphs.end(),
              [](const SvgText* a, const SvgText* b) { return a->x < b->x; });
    std::string text;
    double last = -1e9;
    for (const SvgText* g : glyphs) {
      if (!text.empty() && g->x - last > 15) {
        texts.push_back(std::string(TrimRight(text)));
        text.clear();
      }
      text += g->text;
      last = g->x;
    }
    if (!text.empty()) texts.push_back(std::string(TrimRight(text)));
  }
  return texts;
}

bool Has(const std::vector<std::string>& texts, const std::string& want) {
  return std::find(texts.begin(), texts.end(), want) != texts.end();
}

class AccentedInvoice : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = std::filesystem::path(dir_.path()) / "d.db";
    test::ProcessResult r = test::RunKvd27({"init", "--db", "d.db", "--demo"}, dir_.path());
    ASSERT_EQ(r.status, 0) << r.err;
    Sql(db_, std::string("UPDATE PRO SET NOMBRE = '") + kName + "', DIRECCION = '" + kAddress +
                 "' WHERE NIT = '900123456';"
                 "UPDATE CRG SET DESCRIPCION = '" +
                 kDescription + "' WHERE RENGLON = 1;" + "UPDATE CPV SET MENSAJE = '" + kMessage +
                 "' WHERE CONVENIO = 'ASE001';");
  }
  test::ProcessResult Run(const std::vector<std::string>& destination) {
    std::vector<std::string> args = {"run",        "--db",      "d.db", "--date",
                                     "2026-11-30", "--preview", "none"};
    args.insert(args.end(), destination.begin(), destination.end());
    args.push_back("ASE001&2026&11&01");
    return test::RunKvd27(args, dir_.path());
  }

  TempDir dir_;
  std::filesystem::path db_;
};

TEST_F(AccentedInvoice, MetafileShowsEachTextCutAtItsWidthInCharactersOnBothHalves) {
  test::ProcessResult r = Run({"--destination", "MetaFile", "--file", "FACT", "--no-print"});
  ASSERT_EQ(r.status, 0) << r.err;
  const ToolResult svg_out =
      RunTool({ToolPath("wmf2svg"), (std::filesystem::path(dir_.path()) / "FACT001.wmf").string()});
  ASSERT_EQ(svg_out.status, 0);
  const Svg svg = ParseSvg(svg_out.out);
  for (bool right : {false, true}) {
    SCOPED_TRACE(right ? "copy" : "invoice");
    const std::vector<std::string> texts = HalfTexts(svg, right);
    EXPECT_TRUE(Has(texts, FirstChars(kName, 60))) << FirstChars(kName, 60);
    EXPECT_TRUE(Has(texts, FirstChars(kAddress, 40))) << FirstChars(kAddress, 40);
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const std::string& t) {
      return t.rfind(kDescription, 0) == 0;
    })) << kDescription;
  }
}

TEST_F(AccentedInvoice, PdfShowsEachTextCutAtItsWidthInCharactersOnBothHalves) {
  test::ProcessResult r = Run({"--destination", "Disco", "--file", "fact", "--print"});
  ASSERT_EQ(r.status, 0) << r.err;
  const ToolResult text =
      RunTool({ToolPath("pdftotext"), "-raw",
               (std::filesystem::path(dir_.path()) / "fact.pdf").string(), "-"});
  ASSERT_EQ(text.status, 0);
  auto count = [&](const std::string& want) {
    int n = 0;
    for (std::size_t at = text.out.find(want); at != std::string::npos;
         at = text.out.find(want, at + 1)) {
      // Whole lines only: a longer cut would also contain the shorter one.
      const bool starts = at == 0 || text.out[at - 1] == '\n';
      const std::size_t end = at + want.size();
      const bool ends = end == text.out.size() || text.out[end] == '\n';
      if (starts && ends) ++n;
    }
    return n;
  };
  EXPECT_EQ(count(FirstChars(kName, 60)), 2) << text.out;
  EXPECT_EQ(count(FirstChars(kAddress, 40)), 2);
  // The description stands beside its amount on the same line.
  const std::size_t first = text.out.find(kDescription);
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(text.out.find(kDescription, first + 1), std::string::npos);
}

TEST_F(AccentedInvoice, ExportRecordsAreOneByteACharacterInWindows1252) {
  test::ProcessResult r = Run({"--destination", "Pantalla"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string bytes = ReadBytes(std::filesystem::path(dir_.path()) / "contabilidad.txt");
  ASSERT_FALSE(bytes.empty());
  ASSERT_EQ(bytes.size() % 148, 0u) << "146 bytes and CR LF a record";
  for (std::size_t at = 0; at < bytes.size(); at += 148) {
    SCOPED_TRACE("record " + std::to_string(at / 148 + 1));
    const std::string record = bytes.substr(at, 148);
    EXPECT_EQ(record.substr(144, 4), "\r \r\n");
    // The detail: 28 characters of the message, "Ω" written as "?".
    const std::string detail = FromWindows1252(record.substr(54, 28));
    EXPECT_EQ(detail, "?" + FirstChars(kMessage, 28).substr(2));
    EXPECT_EQ(FromWindows1252(record.substr(125, 6)), "ASE001");
  }
}

}  // namespace
}  // namespace kvd27::render_test
