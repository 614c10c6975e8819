// The device dialog as a person meets it: on a pseudo-terminal, answering
// the prompts of the real dialog code (through a small program that prints
// the globals it leaves) and of the built kvd27 command on a demo database.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "tests/cli/dialog_support.h"
#include "tests/cli/files.h"
#include "tests/cli/process.h"

namespace kvd27::test {
namespace {

using Args = std::vector<std::string>;
using Env = std::vector<std::pair<std::string, std::string>>;
using Globals = std::map<std::string, std::string>;

// The dialog's prompts, as far as the tests tell them apart.
const char kDestination[] = "Destino (número o nombre) [Pantalla]: ";
// Stops before the default because the number in brackets follows --copies. Tests that check the
// default spell out the whole prompt, as in "Copias [3]: ".
const char kCopies[] = "Copias [";
const char kFont[] = "¿Otra fuente para todo el informe? (s/n) [n]: ";
const char kFace[] = "Tipo de letra [Arial]: ";
const char kSize[] = "Tamaño en puntos [10]: ";
const char kBold[] = "¿Negrita? (s/n) [n]: ";
const char kLandscape[] =
    "¿Apaisada (girar la página un cuarto de vuelta, a 7 × 15 in)? (s/n) [n]: ";
const char kConfirm[] = "¿Correcto? (s/n) [s]: ";
// Searched for both ways: it must appear after q and must be absent after Ctrl-D.
const char kCancelled[] = "Cancelado: no se genera ninguna salida.";
// The default in brackets when neither a CUPS server nor --printer names a printer; with --printer
// Oficina the prompt reads "Impresora [Oficina]: " instead.
const char kNoServerPrinter[] = "Impresora [la predeterminada del servidor]: ";

// Runs the dialog program in a temporary folder and compares the globals it printed. gtest builds
// a new fixture for each TEST_F, but the cases looped over inside one test share the folder, while
// transcript_ is replaced by each dialog that is played to its end.
class DeviceDialog : public ::testing::Test {
 protected:
  // Runs the dialog with `options` (those of `kvd27 run`) and `steps`;
  // returns the globals it left.
  Globals Dialog(const Args& options, const std::vector<Step>& steps, const Env& env = {}) {
    // The dialog program is given a database name that the fixture never creates: these tests look
    // only at the questions and the globals.
    Args argv = {KVD27_DIALOG_DRIVER, "--db", "unused.db"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back("GLOBAL");
    PtyProcess p(argv, dir_.path(), env);
    Play(p, steps);
    // A fatal assertion inside Play returns only from Play, so it has to be looked for here. The
    // empty map handed back then makes ExpectGlobals fail at its first assertion instead of
    // comparing values.
    if (HasFatalFailure()) return {};
    // Not fatal, so that after a bad exit status the transcript is still stored and parsed.
    // Waiting comes first because the globals are printed once the dialog is over, and the
    // transcript has to include them.
    EXPECT_EQ(p.Wait(), 0) << p.transcript();
    transcript_ = p.transcript();
    return ParseGlobals(transcript_);
  }

  // Compares only the names in `want`; further globals in `got` are ignored. A name listed with an
  // empty value must still be present, so {"DEVICE", ""} does not pass on a missing DEVICE.
  void ExpectGlobals(const Globals& got, const Globals& want) {
    ASSERT_FALSE(got.empty()) << transcript_;
    for (const auto& [name, value] : want) {
      auto it = got.find(name);
      // A missing name leaves this function at once, since `it` could not be read; a wrong value
      // is only recorded, so the remaining names are still compared.
      ASSERT_NE(it, got.end()) << name;
      EXPECT_EQ(it->second, value) << name << "\n" << transcript_;
    }
  }

  // Also the working folder of the processes started here, so a relative answer such as "out/FACT"
  // is looked up inside it.
  TempDir dir_;
  std::string transcript_;
};

// Each case pairs a conversation with the globals it must leave. A yes to bold becomes FONTSTYLE
// 700 and a no becomes 400; a yes to landscape becomes LANDSCAPE 1. A file given with --file
// reaches TMPFILE even for Pantalla, which asks for no file.
TEST_F(DeviceDialog, AnswersBecomeThePrinterGlobals) {
  struct Case {
    const char* name;
    Args options;
    std::vector<Step> steps;
    Globals want;
  };
  // In the case that answers no at the confirmation, the first round gives 5 copies, yet the
  // second round must offer "Copias [1]" and end with NCOPIAS 1: the answers of a rejected round
  // do not become the new defaults.
  const Case cases[] = {
      {"MetaFile by number, defaults elsewhere",
       {},
       {Type(kDestination, "4"), Type("Nombre base del archivo [factura]: ", "FACT"),
        Type("Copias [1]: ", ""), Type(kFont, ""), Type(kLandscape, ""),
        See("Salida: MetaFile, archivo FACT, 1 copia, fuente del informe, sin girar (15 × 7 in)\n"),
        Type(kConfirm, "")},
       {{"PROCESO", "kvd27"},
        {"DESTINO", "MetaFile"},
        {"TMPFILE", "FACT"},
        {"NCOPIAS", "1"},
        {"SLCFONT", "0"},
        {"LANDSCAPE", "0"}}},
      {"Disco by word in lower case, defaults from the command line",
       {"--file", "salida", "--copies", "3"},
       {Type(kDestination, "disco"), Type("Nombre base del archivo [salida]: ", ""),
        Type("Copias [3]: ", ""), Type(kFont, "n"), Type(kLandscape, "s"),
        See("Salida: Disco, archivo salida, 3 copias, fuente del informe, apaisada (girada a 7 × "
            "15 in)\n"),
        Type(kConfirm, "sí")},
       {{"DESTINO", "Disco"},
        {"GENPRINT", "Generic PDF"},
        {"TMPFILE", "salida"},
        {"NCOPIAS", "3"},
        {"LANDSCAPE", "1"}}},
      {"Pantalla asks for no file; font override in bold",
       {"--file", "F"},
       {Type(kDestination, "Pantalla"), Type(kCopies, "2"), Type(kFont, "S"),
        Type(kFace, "Liberation Serif"), Type(kSize, "12"), Type(kBold, "si"), Type(kLandscape, ""),
        See("Salida: Pantalla, 2 copias, fuente Liberation Serif 12 negrita, sin girar (15 × 7 "
            "in)\n"),
        Type(kConfirm, "")},
       {{"DESTINO", "Pantalla"},
        {"TMPFILE", "F"},
        {"NCOPIAS", "2"},
        {"SLCFONT", "1"},
        {"TYPEFACE", "Liberation Serif"},
        {"FONTSIZE", "12"},
        {"FONTSTYLE", "700"},
        {"FONTCOLOR", "0"}}},
      {"font override with its defaults",
       {},
       {Type(kDestination, "1"), Type(kCopies, ""), Type(kFont, "s"), Type(kFace, ""),
        Type(kSize, ""), Type(kBold, ""), Type(kLandscape, "y"),
        See("fuente Arial 10 normal, apaisada (girada a 7 × 15 in)\n"), Type(kConfirm, "")},
       {{"SLCFONT", "1"},
        {"TYPEFACE", "Arial"},
        {"FONTSIZE", "10"},
        {"FONTSTYLE", "400"},
        {"LANDSCAPE", "1"}}},
      {"no at the confirmation asks everything again",
       {},
       {Type(kDestination, "1"), Type(kCopies, "5"), Type(kFont, ""), Type(kLandscape, ""),
        Type(kConfirm, "n"), See("De nuevo:"), Type(kDestination, "3"),
        Type("Nombre base del archivo [factura]: ", "otra"), Type("Copias [1]: ", ""),
        Type(kFont, ""), Type(kLandscape, ""), Type(kConfirm, "s")},
       {{"DESTINO", "Disco"}, {"TMPFILE", "otra"}, {"NCOPIAS", "1"}}},
      {"a destination on the command line asks nothing",
       {"--destination", "MetaFile", "--file", "F", "--copies", "2"},
       {},
       {{"PROCESO", "kvd27"}, {"DESTINO", "MetaFile"}, {"TMPFILE", "F"}, {"NCOPIAS", "2"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Globals g = Dialog(c.options, c.steps);
    ExpectGlobals(g, c.want);
    // With no steps to play, nothing else would notice a question being asked. The search is
    // case-sensitive, so the printed global DESTINO does not count as the prompt "Destino".
    if (c.steps.empty()) {
      EXPECT_EQ(transcript_.find("Destino"), std::string::npos) << transcript_;
    }
  }
}

TEST_F(DeviceDialog, AFolderThatCannotBeWrittenIsAskedAgain) {
  // Permission bits bind every user but root; /sys refuses even root.
  std::string readonly = "/sys";
  if (geteuid() != 0) {
    readonly = (dir_ / "readonly").string();
    std::filesystem::create_directory(readonly);
    // Read and enter permission stay, write permission goes: the folder exists and can be opened,
    // so the refusal can only be about writing.
    std::filesystem::permissions(
        readonly, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  }
  // The second answer needs an existing folder, because a missing one is refused as well, with a
  // different reason.
  std::filesystem::create_directory(dir_ / "out");
  Globals g = Dialog({}, {Type(kDestination, "Disco"),
                          Type("Nombre base del archivo [factura]: ", readonly + "/facturas"),
                          See("no se puede escribir en la carpeta " + readonly + ": "),
                          Type("Nombre base del archivo", "out/facturas"), Type(kCopies, ""),
                          Type(kFont, ""), Type(kLandscape, ""), Type(kConfirm, "")});
  // The name is kept as it was typed, relative, and not expanded to a full path.
  ExpectGlobals(g, {{"DESTINO", "Disco"}, {"TMPFILE", "out/facturas"}});
}

TEST_F(DeviceDialog, InvalidAnswersAreAskedAgainWithTheReason) {
  std::filesystem::create_directory(dir_ / "out");
  // One character over the limit of 60.
  const std::string long_name(61, 'a');
  // After each refusal the same prompt has to come back, which shows that only the failed question
  // is repeated. The numeric limits are tried from both sides: 0 and 100 copies are refused and 99
  // is taken; sizes 3 and 73 are refused and 72 is taken.
  Globals g = Dialog({}, {Type(kDestination, "7"),
                          See("'7' no es un destino"),
                          Type(kDestination, "screen"),
                          See("'screen' no es un destino"),
                          Type(kDestination, "MetaFile"),
                          Type("Nombre base del archivo [factura]: ", "no/such/FACT"),
                          See("no existe la carpeta no/such"),
                          Type("Nombre base del archivo", "out/"),
                          See("falta el nombre del archivo"),
                          Type("Nombre base del archivo", long_name),
                          See("pasa de 60 caracteres"),
                          Type("Nombre base del archivo", "out/FACT"),
                          Type(kCopies, "0"),
                          See("'0' no vale: escriba un número de copias de 1 a 99"),
                          Type(kCopies, "100"),
                          See("'100' no vale"),
                          Type(kCopies, "2x"),
                          See("'2x' no vale"),
                          Type(kCopies, "-1"),
                          See("'-1' no vale"),
                          Type(kCopies, "99"),
                          Type(kFont, "quizá"),
                          See("responda s (sí) o n (no)"),
                          Type(kFont, "s"),
                          Type(kFace, "a face name longer than 20"),
                          See("pasa de 20 caracteres"),
                          Type(kFace, "Garamond"),
                          Type(kSize, "3"),
                          See("de 4 a 72"),
                          Type(kSize, "73"),
                          See("de 4 a 72"),
                          Type(kSize, "72"),
                          Type(kBold, "n"),
                          Type(kLandscape, "n"),
                          Type(kConfirm, "")});
  ExpectGlobals(g, {{"DESTINO", "MetaFile"},
                    {"TMPFILE", "out/FACT"},
                    {"NCOPIAS", "99"},
                    {"TYPEFACE", "Garamond"},
                    {"FONTSIZE", "72"},
                    {"FONTSTYLE", "400"}});
}

TEST_F(DeviceDialog, EnterAtEveryQuestionTakesTheDefaultShown) {
  // Directs the dialog to a CUPS address where nothing answers, so that the printer case does not
  // depend on the printers of the machine running the tests.
  ClosedPort no_server;
  const Env env = {{"CUPS_SERVER", no_server.server()}};
  struct Case {
    const char* name;
    Args options;
    std::vector<Step> steps;
    Globals want;
  };
  // In the last case an empty DEVICE beside DESTINO Impresora is a valid outcome: it leaves the
  // choice of printer to the server.
  const Case cases[] = {
      {"the destination's default is Pantalla",
       {},
       {Type(kDestination, ""), Type("Copias [1]: ", ""), Type(kFont, ""), Type(kLandscape, ""),
        See("Salida: Pantalla, 1 copia, fuente del informe, sin girar (15 × 7 in)\n"),
        Type(kConfirm, "")},
       {{"PROCESO", "kvd27"},
        {"DESTINO", "Pantalla"},
        {"NCOPIAS", "1"},
        {"SLCFONT", "0"},
        {"LANDSCAPE", "0"}}},
      {"the command line's file and copies",
       {"--file", "salida", "--copies", "99"},
       {Type(kDestination, "Disco"), Type("Nombre base del archivo [salida]: ", ""),
        Type("Copias [99]: ", ""), Type(kFont, "s"), Type(kFace, ""), Type(kSize, ""),
        Type(kBold, ""), Type(kLandscape, ""), Type(kConfirm, "")},
       {{"DESTINO", "Disco"},
        {"TMPFILE", "salida"},
        {"NCOPIAS", "99"},
        {"SLCFONT", "1"},
        {"TYPEFACE", "Arial"},
        {"FONTSIZE", "10"},
        {"FONTSTYLE", "400"}}},
      {"a printer no server names is left to the server",
       {},
       {Type(kDestination, "Impresora"), Type(kCopies, ""),
        Type("Impresora [la predeterminada del servidor]: ", ""), Type(kFont, ""),
        Type(kLandscape, ""), See("Salida: Impresora (la predeterminada del servidor), 1 copia"),
        Type(kConfirm, "")},
       {{"PROCESO", "kvd27"}, {"DESTINO", "Impresora"}, {"DEVICE", ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Globals g = Dialog(c.options, c.steps, env);
    ExpectGlobals(g, c.want);
    // Every question showed what Enter takes.
    std::size_t at = 0;
    // The searched text is 7 characters long, so at + 7 is the position just after it, where " ["
    // must open the default, as in "(s/n) [n]: ". Advancing by the same 7 steps over the match;
    // without it the loop would find the same question forever.
    while ((at = transcript_.find("? (s/n)", at)) != std::string::npos) {
      EXPECT_EQ(transcript_.compare(at + 7, 2, " ["), 0) << transcript_.substr(at);
      at += 7;
    }
  }
}

// Ctrl-D on an empty line gives the reader an end of input, but the terminal stays open and can be
// read again. The dialog must therefore repeat the question, here at the first, a middle and the
// last one.
TEST_F(DeviceDialog, CtrlDIsNoAnswerAndIsAskedAgain) {
  Globals g = Dialog({}, {CtrlD(kDestination), See("q cancela"), Type(kDestination, "1"),
                          CtrlD(kCopies), Type(kCopies, "2"), Type(kFont, ""), Type(kLandscape, ""),
                          CtrlD(kConfirm), Type(kConfirm, "")});
  ExpectGlobals(g, {{"PROCESO", "kvd27"}, {"DESTINO", "Pantalla"}, {"NCOPIAS", "2"}});
  EXPECT_EQ(transcript_.find(kCancelled), std::string::npos) << transcript_;
}

TEST_F(DeviceDialog, OnlyQCancelsAndLeavesNoOutputChosen) {
  ClosedPort no_server;
  const Env env = {{"CUPS_SERVER", no_server.server()}};
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // The cases leave at different depths, some after a destination or file was already accepted,
  // and each must still end with PROCESO and DEVICE empty. ExecuteRun ends a run early when
  // proceso is blank after the device question.
  const Case cases[] = {
      {"q at the destination", {Type(kDestination, "q")}},
      {"q at the file name", {Type(kDestination, "4"), Type("Nombre base del archivo", "q")}},
      {"q at the copies", {Type(kDestination, "4"), Type("Nombre base", ""), Type(kCopies, "q")}},
      {"Q at the typeface",
       {Type(kDestination, "1"), Type(kCopies, ""), Type(kFont, "s"), Type(kFace, "Q")}},
      {"q at the confirmation",
       {Type(kDestination, "1"), Type(kCopies, ""), Type(kFont, ""), Type(kLandscape, ""),
        Type(kConfirm, "q")}},
      {"q at a printer with no server",
       {Type(kDestination, "2"), Type(kCopies, ""), Type("Impresora [", "q")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Globals g = Dialog({}, c.steps, env);
    ExpectGlobals(g, {{"PROCESO", ""}, {"DEVICE", ""}});
    EXPECT_NE(transcript_.find(kCancelled), std::string::npos) << transcript_;
  }
}

// A space and a slash are both refused with the same message, and 31 characters is one over the
// limit of 30.
TEST_F(DeviceDialog, PrinterIsTypedWhenNoCupsServerAnswers) {
  ClosedPort no_server;
  const Env env = {{"CUPS_SERVER", no_server.server()}};
  Globals g = Dialog(
      {},
      {Type(kDestination, "Impresora"), Type(kCopies, ""),
       See("(sin lista de impresoras: no responde el servidor CUPS " + no_server.server()),
       Type(kNoServerPrinter, "a b"), See("no lleva espacios"), Type(kNoServerPrinter, "../admin"),
       See("no lleva espacios"), Type(kNoServerPrinter, std::string(31, 'p')),
       See("pasa de 30 caracteres"), Type(kNoServerPrinter, "Caja"), Type(kFont, ""),
       Type(kLandscape, ""), See("Salida: Impresora Caja, 1 copia"), Type(kConfirm, "")},
      env);
  ExpectGlobals(g, {{"DESTINO", "Impresora"}, {"DEVICE", "Caja"}});

  // The printer of the command line is the default.
  g = Dialog({"--printer", "Oficina"},
             {Type(kDestination, "2"), Type(kCopies, ""), Type("Impresora [Oficina]: ", ""),
              Type(kFont, ""), Type(kLandscape, ""), Type(kConfirm, "")},
             env);
  ExpectGlobals(g, {{"DESTINO", "Impresora"}, {"DEVICE", "Oficina"}});
}

// The built command on a demo database, with the dialog answered at its
// terminal.
class DialogRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every test starts from a new demo database, so invoices registered by one test cannot shift
    // the numbers another expects. A fatal failure in SetUp makes gtest skip the test body.
    ProcessResult r = RunKvd27({"init", "--db", "demo.db", "--demo"}, dir_.path());
    ASSERT_EQ(r.status, 0) << r.err;
  }

  // The run's exit status after `steps`.
  int Run(const std::vector<Step>& steps) {
    // No --destination is given, which is what brings up the dialog. The fixed date keeps the run
    // independent of the clock, and the preview is off so that no browser is needed.
    PtyProcess p({KVD27_BINARY, "run", "--db", "demo.db", "--date", "2026-11-30", "--preview",
                  "none", "GLOBAL"},
                 dir_.path());
    Play(p, steps);
    // -1 matches neither of the statuses the tests expect, 0 and 3, so a broken conversation
    // cannot pass for a finished run.
    if (HasFatalFailure()) return -1;
    int status = p.Wait();
    transcript_ = p.transcript();
    return status;
  }

  TempDir dir_;
  std::string transcript_;
};

TEST_F(DialogRun, MetaFileWithABaseNameCompletes) {
  std::filesystem::create_directory(dir_ / "pages");
  EXPECT_EQ(Run({Type(kDestination, "MetaFile"), Type("Nombre base del archivo", "pages/FACT"),
                 Type(kCopies, ""), Type(kFont, ""), Type(kLandscape, ""), Type(kConfirm, "")}),
            0)
      << transcript_;
  EXPECT_NE(transcript_.find("respuesta 1 (completada)"), std::string::npos) << transcript_;
}

TEST_F(DialogRun, InvalidCopiesAreAskedAgainAndTheRunCompletes) {
  EXPECT_EQ(Run({Type(kDestination, "1"), Type(kCopies, "0"), See("no vale"), Type(kCopies, "cien"),
                 See("no vale"), Type(kCopies, "2"), Type(kFont, ""), Type(kLandscape, ""),
                 See("2 copias"), Type(kConfirm, "")}),
            0)
      << transcript_;
}

TEST_F(DialogRun, EnterAtEveryQuestionRunsWithTheDefaultsShown) {
  EXPECT_EQ(
      Run({Type(kDestination, ""), Type("Copias [1]: ", ""), Type(kFont, ""), Type(kLandscape, ""),
           See("Salida: Pantalla, 1 copia, fuente del informe, sin girar (15 × 7 in)\n"),
           Type(kConfirm, "")}),
      0)
      << transcript_;
  EXPECT_NE(transcript_.find("facturas registradas: 5 (1\u20135)"), std::string::npos)
      << transcript_;
  EXPECT_NE(transcript_.find("respuesta 1 (completada)"), std::string::npos) << transcript_;
}

// The command's exit status for a cancelled run is 3, while the response it reports is 2. The
// second conversation shows that Ctrl-D alone does not cancel: the question returns and Q ends it.
TEST_F(DialogRun, CancelEndsTheRunWithResponse2) {
  const std::vector<Step> cancels[] = {
      {Type(kDestination, "q")},
      {CtrlD(kDestination), Type(kDestination, "Q")},
      {Type(kDestination, "3"), Type("Nombre base", "q")},
  };
  for (const auto& steps : cancels) {
    EXPECT_EQ(Run(steps), 3) << transcript_;
    EXPECT_NE(transcript_.find("respuesta 2"), std::string::npos) << transcript_;
  }
}

// In individual mode DecideMode runs InvoiceStepsAB, the third party and registration steps,
// before the destination is asked. A lock still held from those steps would last as long as the
// person takes to answer.
TEST_F(DialogRun, APersonChoosingTheDestinationHoldsNoLockOtherDesksWaitFor) {
  // One desk's individual invoice waits at the dialog while another desk
  // bills the rest of the month; then the first desk answers.
  PtyProcess desk1({KVD27_BINARY, "run", "--db", "demo.db", "--date", "2026-11-30", "--preview",
                    "none", "ASE001&2026&11&01"},
                   dir_.path());
  // Waiting for the prompt fixes the order: the second desk starts only once the first has
  // finished its early steps and is waiting for an answer.
  ASSERT_TRUE(desk1.Expect(kDestination)) << desk1.transcript();
  WriteFile(dir_ / "rest.txt", "VIG002&2026&11&01\nCAF003&2026&11&01\n");
  // This desk names its destination, so it gets no dialog, and it must finish both queued
  // agreements while the first desk is still waiting.
  ProcessResult desk2 = RunKvd27({"run", "--db", "demo.db", "--date", "2026-11-30", "--destination",
                                  "Pantalla", "--preview", "none", "--queue", "rest.txt", "GLOBAL"},
                                 dir_.path());
  EXPECT_EQ(desk2.status, 0) << desk2.err << desk2.out;
  EXPECT_NE(desk2.out.find("facturas registradas: 2"), std::string::npos) << desk2.out;
  // Sent directly because the destination prompt was already awaited above; the later prompts go
  // through Play as usual.
  desk1.SendLine("1");
  Play(desk1, {Type(kCopies, ""), Type(kFont, ""), Type(kLandscape, ""), Type(kConfirm, "")});
  EXPECT_EQ(desk1.Wait(), 0) << desk1.transcript();
  EXPECT_NE(desk1.transcript().find("facturas registradas: 1"), std::string::npos)
      << desk1.transcript();
}

}  // namespace
}  // namespace kvd27::test
