// The web preview end to end: a real run of the kvd27 binary, printing
// through a private CUPS scheduler, driven in Debian's chromium by
// playwright-core (drive.mjs).
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/cups/printing.h"
#include "tests/cli/files.h"
#include "tests/cups/cups_server.h"

namespace kvd27::test {
namespace {

constexpr char kPrinter[] = "Caja";
constexpr int kDemoPages = 5;  // the demonstration data's GLOBAL run

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string Slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// What drive.mjs reported: its exit status, and the run's exit status and
// outputs (from its JSON line, which holds them as JSON strings).
struct Drive {
  // Stays -1 until Run stores the driver's own exit status, which is separate from the "exit"
  // value inside the report.
  int status = -1;
  std::string report;
  // The JSON line itself, parsed.
  nlohmann::json Json() const {
    // The line is recognised by its first key, so "exit" has to stay first. Without it the result
    // is a null value; a line that does not parse gives a discarded value and no exception.
    const std::size_t start = report.find("{\"exit\"");
    if (start == std::string::npos) return {};
    return nlohmann::json::parse(report.substr(start, report.find('\n', start) - start), nullptr,
                                 /*allow_exceptions=*/false);
  }
  // Takes the first value under this key from the raw report, without parsing. A number comes back
  // as its digits, so "exit":0 gives 0; a string keeps its quotes and escapes, so callers search
  // inside it. A missing key gives an empty string.
  std::string Field(const std::string& name) const {
    std::smatch m;
    std::regex re("\"" + name + "\":(-?\\d+|\"(?:[^\"\\\\]|\\\\.)*\")");
    return std::regex_search(report, m, re) ? m[1].str() : "";
  }
};

class BrowserPreview : public ::testing::Test {
 protected:
  // Each skip returns from SetUp at once and keeps the test body from running, so a machine
  // without the tools reports a skip, not a failure. The server starts only after all the checks
  // pass.
  void SetUp() override {
    node_ = FindProgram("node");
    if (FindProgram("chromium").empty() || node_.empty()) {
      GTEST_SKIP() << "chromium or node is not on PATH (Debian chromium, nodejs): "
                      "the browser test cannot run";
    }
    if (!std::filesystem::exists(std::filesystem::path(KVD27_PREVIEW_TESTS) /
                                 "node_modules/playwright-core")) {
      GTEST_SKIP() << "playwright-core is not installed: run `npm ci` in tests/preview";
    }
    if (std::string missing = CupsServer::MissingPrograms(); !missing.empty()) {
      GTEST_SKIP() << "CUPS is not installed (missing " << missing << ")";
    }
    server_ = std::make_unique<CupsServer>();
    server_->AddFilePrinter(kPrinter);
    // The test asks about the job from this process by its number alone, so the private scheduler
    // has to be chosen here too; the driver gets the address as an argument.
    cups::SetServer(server_->address());
    ASSERT_EQ(RunTool({KVD27_BINARY, "init", "--db", (dir_ / "demo.db").string(), "--demo"}), 0);
  }
  void TearDown() override {
    // GoogleTest also calls this after a skip, when server_ is still null; reset() accepts that.
    cups::SetServer("");
    server_.reset();
  }

  Drive Run(const std::string& mode) {
    Drive d;
    d.status =
        RunTool({node_, std::string(KVD27_PREVIEW_TESTS) + "/drive.mjs", mode, KVD27_BINARY,
                 "demo.db", server_->address(), kPrinter, dir_.path(), std::to_string(kDemoPages)},
                &d.report, /*with_stderr=*/true);
    return d;
  }

  std::string node_;
  TempDir dir_;
  std::unique_ptr<CupsServer> server_;
};

// The code points of a UTF-8 text.
std::vector<char32_t> CodePoints(const std::string& text) {
  // The lead byte gives the length and the top bits; each following byte adds six more. For C3 8D,
  // n is 2: C3 & 1F is 3, shifted by six is C0, and 0D from the second byte makes CD, which is Í.
  // A sequence cut short by the end of the text does not read past it.
  std::vector<char32_t> points;
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    const int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = n == 1 ? b : b & (0x7F >> n);
    for (int k = 1; k < n && i + k < text.size(); ++k) c = (c << 6) | (text[i + k] & 0x3F);
    points.push_back(c);
    i += n;
  }
  return points;
}

// Every character of every toolbar button is a glyph of the first face its
// button names, and that face is on the system (fontconfig does not put
// another in its place).
void ExpectGlyphsInTheNamedFaces(const nlohmann::json& toolbar) {
  ASSERT_TRUE(toolbar.is_array());
  ASSERT_GE(toolbar.size(), 6u) << toolbar;
  ASSERT_TRUE(FcInit());
  for (const auto& button : toolbar) {
    const std::string id = button["id"], text = button["text"], font = button["font"];
    SCOPED_TRACE(id + ": " + text + " in " + font);
    // Only the first family of the list counts: "DejaVu Sans", sans-serif becomes DejaVu Sans,
    // without the CSS quotes.
    std::string family = font.substr(0, font.find(','));
    family.erase(std::remove(family.begin(), family.end(), '"'), family.end());
    FcPattern* asked = FcPatternCreate();
    FcPatternAddString(asked, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    // FcFontMatch expects a pattern already completed by these two substitutions.
    FcConfigSubstitute(nullptr, asked, FcMatchPattern);
    FcDefaultSubstitute(asked);
    FcResult result;
    // Matching returns the nearest installed face even when the asked one is absent, so a result
    // alone proves nothing; the name comparison below does.
    FcPattern* found = FcFontMatch(nullptr, asked, &result);
    ASSERT_NE(found, nullptr);
    // Both pointers will point into found, so found is destroyed only after the loop over the
    // characters.
    FcChar8* got = nullptr;
    FcCharSet* glyphs = nullptr;
    ASSERT_EQ(FcPatternGetString(found, FC_FAMILY, 0, &got), FcResultMatch);
    EXPECT_EQ(reinterpret_cast<const char*>(got), family) << "the face is not installed";
    ASSERT_EQ(FcPatternGetCharSet(found, FC_CHARSET, 0, &glyphs), FcResultMatch);
    for (char32_t c : CodePoints(text)) {
      if (c == ' ') continue;
      EXPECT_TRUE(FcCharSetHasChar(glyphs, c)) << "U+" << std::hex << static_cast<unsigned>(c);
    }
    FcPatternDestroy(found);
    FcPatternDestroy(asked);
  }
}

TEST_F(BrowserPreview, ImprimirPrintsTheInvoicesWithTheirCopies) {
  Drive d = Run("imprimir");
  ASSERT_EQ(d.status, 0) << d.report;
  const nlohmann::json j = d.Json();
  // The tab, once answered with the keyboard, says what happens and no more.
  EXPECT_EQ(j["endText"], "Se imprimen 5 facturas en Caja, 2 copias") << d.report;
  EXPECT_EQ(j["boxes"], nlohmann::json::array()) << "missing-glyph boxes: " << d.report;
  ExpectGlyphsInTheNamedFaces(j["toolbar"]);
  EXPECT_EQ(d.Field("exit"), "0") << d.report;
  EXPECT_NE(d.Field("stderr").find("vista previa: Imprimir"), std::string::npos) << d.report;
  std::smatch job;
  // job holds iterators into the searched text, so that text needs a name that outlives the use of
  // job[1].
  const std::string out = d.Field("stdout");
  ASSERT_TRUE(std::regex_search(out, job, std::regex("impreso en Caja \\(trabajo (\\d+)\\)")))
      << d.report;
  cups::JobStatus status;
  const Status waited = cups::WaitForJob(std::stoi(job[1]), std::chrono::seconds(30), &status);
  ASSERT_TRUE(waited.ok()) << waited.message();
  EXPECT_EQ(status.state, cups::JobState::kCompleted) << status.reasons << server_->ErrorLog();
  // The two copies travel as an attribute of the job and the file holds each page once, which is
  // why pdfinfo must count 5 pages below, not 10.
  EXPECT_EQ(status.copies, 2);
  const std::filesystem::path file = server_->JobFile(kPrinter);
  EXPECT_EQ(Slurp(file).substr(0, 5), "%PDF-");
  std::string text, info;
  ASSERT_EQ(RunTool({FindProgram("pdftotext"), "-layout", file.string(), "-"}, &text), 0);
  EXPECT_NE(text.find("CLÍNICA SAN RAFAEL S.A.S."), std::string::npos) << text;
  ASSERT_EQ(RunTool({FindProgram("pdfinfo"), file.string()}, &info), 0);
  EXPECT_TRUE(std::regex_search(info, std::regex("Pages:\\s+" + std::to_string(kDemoPages) + "\n")))
      << info;
}

TEST_F(BrowserPreview, CerrarPrintsNothing) {
  Drive d = Run("cerrar");
  ASSERT_EQ(d.status, 0) << d.report;
  EXPECT_EQ(d.Json()["endText"], "Cerrado sin imprimir") << d.report;
  EXPECT_EQ(d.Field("exit"), "0") << d.report;
  EXPECT_NE(d.Field("stderr").find("vista previa: Cerrar"), std::string::npos) << d.report;
  EXPECT_EQ(d.Field("stdout").find("impreso en"), std::string::npos) << d.report;
  EXPECT_FALSE(std::filesystem::exists(server_->JobFile(kPrinter)));
  EXPECT_EQ(Slurp(server_->PageLog()), "");
}

// Closing the tab ends the run as normally as the button does, with exit status 0; the note in
// parentheses on standard error tells the two apart.
TEST_F(BrowserPreview, ClosingTheTabCountsAsCerrar) {
  Drive d = Run("tab");
  ASSERT_EQ(d.status, 0) << d.report;
  EXPECT_EQ(d.Field("exit"), "0") << d.report;
  EXPECT_NE(d.Field("stderr").find("vista previa: Cerrar (pestaña cerrada)"), std::string::npos)
      << d.report;
  EXPECT_EQ(d.Field("stdout").find("impreso en"), std::string::npos) << d.report;
  EXPECT_FALSE(std::filesystem::exists(server_->JobFile(kPrinter)));
}

}  // namespace
}  // namespace kvd27::test
