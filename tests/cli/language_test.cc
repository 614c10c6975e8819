// One language at a time: the same failure of the command under a Spanish
// locale and under "C", each message whole in its language, and the
// module's own texts the same in both.
#include <gtest/gtest.h>
#include <locale.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "tests/cli/files.h"
#include "tests/cli/process.h"
#include "tests/support/sqlite_file.h"

namespace kvd27::test {
namespace {

using Args = std::vector<std::string>;

// The command run with LANG alone choosing the language.
ProcessResult RunIn(const char* lang, const Args& args, const TempDir& dir) {
  for (const char* v : {"LC_ALL", "LC_MESSAGES", "LANGUAGE"}) unsetenv(v);
  setenv("LANG", lang, 1);
  return RunKvd27(args, dir.path());
}

constexpr char kSpanish[] = "es_CO.UTF-8";

class Language : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without the locale every message would be English and the test would
    // prove nothing: scripts/setup generates it.
    locale_t spanish = newlocale(LC_MESSAGES_MASK, kSpanish, locale_t{});
    ASSERT_NE(spanish, locale_t{})
        << kSpanish << " is not generated on this machine: run scripts/setup";
    freelocale(spanish);
    ProcessResult made = RunIn("C", {"init", "--db", "demo.db", "--demo"}, dir_);
    ASSERT_EQ(made.status, 0) << made.err;
  }

  TempDir dir_;
};

struct Failure {
  const char* what;
  Args args;
  int status;
  const char* english;  // standard error under LANG=C
  const char* spanish;  // standard error under LANG=es_CO.UTF-8
};

TEST_F(Language, TheSameFailureSaysTheSameInEitherLanguage) {
  // The export file's folder is checked before the run.
  ProcessResult set =
      RunIn("C", {"settings", "--db", "demo.db", "KVD27:Archivo", "nada/c.txt"}, dir_);
  ASSERT_EQ(set.status, 0) << set.err;
  // A database whose counter holds no number: the host refuses to draw one.
  ProcessResult made = RunIn("C", {"init", "--db", "cns.db", "--demo"}, dir_);
  ASSERT_EQ(made.status, 0) << made.err;
  ASSERT_NO_FATAL_FAILURE(testing::Sql(
      dir_.File("cns.db"), "INSERT INTO CNS (MODULO, CONSECUTIVO) VALUES ('KVD27', 'abc')"));
  const Failure failures[] = {
      {"a bad command line",
       {"run", "--db", "demo.db", "--copies", "0", "GLOBAL"},
       2,
       "kvd27 run: --copies: bad number of copies '0' (a whole number from 1 to 99)\n"
       "Try 'kvd27 run --help'.\n",
       "kvd27 run: --copies: número de copias no válido '0' (un número entero de 1 a 99)\n"
       "Pruebe 'kvd27 run --help'.\n"},
      {"a check before the run",
       {"run", "--db", "demo.db", "--destination", "MetaFile", "--no-print", "GLOBAL"},
       1,
       "kvd27 run: cannot write the export file (KVD27:Archivo) 'nada/c.txt': folder 'nada': "
       "no such folder\n",
       "kvd27 run: no se puede escribir el archivo de exportación (KVD27:Archivo) 'nada/c.txt': "
       "carpeta 'nada': no existe la carpeta\n"},
      // The system's reason comes in the same language, in UTF-8.
      {"a file the command cannot read",
       {"run", "--db", "demo.db", "--queue", "cola.txt", "GLOBAL"},
       1,
       "kvd27 run: cannot read queue file 'cola.txt': No such file or directory\n",
       "kvd27 run: no se puede leer el archivo de cola 'cola.txt': No existe el fichero o el "
       "directorio\n"},
      // The database layer's own reason.
      {"a database that cannot be opened",
       {"run", "--db", "nada.db", "GLOBAL"},
       1,
       "kvd27 run: cannot open the database nada.db: the file does not exist\n",
       "kvd27 run: no se puede abrir la base de datos nada.db: el archivo no existe\n"},
      // The host's refusal inside the module's own message, which stays as
      // it is.
      {"a counter the host refuses to raise",
       {"run", "--db", "cns.db", "--destination", "MetaFile", "--no-print", "--quiet", "GLOBAL"},
       3,
       "ASE001&2026&11&01, NIT 900123456: No se pudo obtener el consecutivo de la factura: CNS: "
       "cannot draw a number for module KVD27: the counter (CNS.CONSECUTIVO of 'KVD27') is not a "
       "whole number: 'abc'\n",
       "ASE001&2026&11&01, NIT 900123456: No se pudo obtener el consecutivo de la factura: CNS: "
       "no se puede obtener el consecutivo para el módulo KVD27: el consecutivo "
       "(CNS.CONSECUTIVO de 'KVD27') no es un número entero: 'abc'\n"},
  };
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.what);
    const ProcessResult english = RunIn("C", f.args, dir_);
    const ProcessResult spanish = RunIn(kSpanish, f.args, dir_);
    EXPECT_EQ(english.status, f.status);
    EXPECT_EQ(spanish.status, f.status);
    EXPECT_EQ(english.err, f.english);
    EXPECT_EQ(spanish.err, f.spanish);
    EXPECT_EQ(english.out, spanish.out);
  }
}

}  // namespace
}  // namespace kvd27::test
