/*
 * Builds the data the robustness tests invoice, starts kvd27 on it as a child process, and checks
 * afterwards that database and export file agree. MakeLoadedDatabase creates the tables and has
 * LoadAgreements fill them; QueueText then names agreements through the same AgreementCode, so
 * queue lines match loaded rows. A run leaves its output in its working folder, where it is read
 * once the child has ended. ReadRegistered takes a snapshot of FCT and CNS, which the Expect
 * functions compare with itself and with the export's fixed-width records.
 */
#include "tests/robust/workload.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <utility>

#include "cli/open_database.h"
#include "host/local/local_host.h"
#include "tests/support/process.h"

namespace kvd27::testing {
namespace {

// A failed ASSERT leaves only this helper, not its caller, which goes on to its next statement.
// The fatal failure reaches a test through ASSERT_NO_FATAL_FAILURE around the outer call.
void Must(const Status& s, const char* what) { ASSERT_TRUE(s.ok()) << what << ": " << s.message(); }

// Binds the values in order to the ? marks, numbered from 1, and all as text, so numeric columns
// rely on the database to convert them. An insert returns no rows, hence the one step must end in
// kDone.
void Insert(Database& db, const std::string& sql, const std::vector<std::string>& values) {
  std::unique_ptr<Statement> s;
  Status prepared = db.Prepare(sql, &s);
  ASSERT_TRUE(prepared.ok()) << sql << ": " << prepared.message();
  for (std::size_t i = 0; i < values.size(); ++i) s->BindText(static_cast<int>(i + 1), values[i]);
  ASSERT_EQ(s->Step(), Statement::StepResult::kDone) << sql << ": " << s->status().message();
}

}  // namespace

// Pads to at least four digits: 7 gives A0007, 12345 gives A12345. The export check reads the code
// from a six-character field, so a longer one would not match.
std::string AgreementCode(int n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "A%04d", n);
  return buf;
}

void LoadAgreements(Database& db, int agreements, const std::string& export_file) {
  // One transaction holds the whole load, so the many small inserts are committed together at the
  // end.
  Must(db.Begin(), "begin");
  const std::vector<std::pair<std::string, std::string>> settings = {{"KVD27:Debug", "0"},
                                                                     {"KVD27:CPTV", "SERVICIOS"},
                                                                     {"KVD27:CPTV1", "DEL PERIODO"},
                                                                     {"KVD27:CPTO4", "C4"},
                                                                     {"KVD27:CPTO5", ""},
                                                                     {"KVD27:CPTO7", ""},
                                                                     {"KVD27:CPTO8", ""},
                                                                     {"KVD27:CPTO10", ""},
                                                                     {"KVD27:CPTO11", ""},
                                                                     {"KVD27:CPTO12", ""},
                                                                     {"KVD27:TopeIva", "100"},
                                                                     {"KVD27:CPTODIASV", "DV"},
                                                                     {"KVD27:Archivo", export_file},
                                                                     {"KVD21:Comprobante", "FV"},
                                                                     {"KVD27:NumeroFactura", "N"}};
  for (const auto& [k, v] : settings) {
    Insert(db, "INSERT INTO VSV (CLAVE, VALOR, DESCRIPCION, TIPO) VALUES (?, ?, '', '')", {k, v});
  }
  Insert(db, "INSERT INTO LGJ (INFORME) VALUES ('F1')", {});
  for (int n = 1; n <= 13; ++n) {
    Insert(db,
           "INSERT INTO CRG (INFORME, RENGLON, AGRNGR, AGRGRV, DESCRIPCION, CUENTA, IND_NETO, "
           "NATURALEZA) VALUES ('F1', ?, '', ?, ?, ?, ?, ?)",
           {std::to_string(n), "G" + std::to_string(n), "LINEA " + std::to_string(n),
            "1105" + std::to_string(100 + n), n == 13 ? "1" : "0", n == 13 ? "CR" : "DB"});
  }
  // Gives four of the thirteen groups a concept. These are the concepts the movements below are
  // loaded under, so the two lists have to change together.
  Must(db.Exec("INSERT INTO CAD (AGRUPACION, CONCEPTO, SIGNO, PORCENTAJE) VALUES "
               "('G1','S1','+',0), ('G2','S2','+',0), ('G3','S3','+',0), ('G6','S6','+',0)"),
       "CAD");
  // Third party and amount both follow from the agreement's number: agreement 3 has NIT 900003 and
  // four movements of 1003.
  for (int a = 1; a <= agreements; ++a) {
    const std::string c = AgreementCode(a), nit = std::to_string(900000 + a);
    for (const char* s : {"S1", "S2", "S3", "S6"}) {
      Insert(db,
             "INSERT INTO MLC (CONVENIO, ANO, MES, PERIODO, NIT, CONCEPTO, VALOR) "
             "VALUES (?, '2021', '09', '01', ?, ?, ?)",
             {c, nit, s, std::to_string(1000 + a)});
    }
    Insert(db,
           "INSERT INTO PRO (NIT, NOMBRE, NITNUM, DV, DIRECCION, TELEFONO) "
           "VALUES (?, ?, ?, '7', 'CALLE 1', '601')",
           {nit, "CLIENTE " + c, nit});
    Insert(db, "INSERT INTO DTS (TIPO, CODIGO, DESCRIPCION) VALUES ('Grupo', ?, 'CENTRO')", {c});
    Insert(db,
           "INSERT INTO CPV (CONVENIO, ANO, MES, PRD, MENSAJE, FECHA) "
           "VALUES (?, '2021', '09', '01', 'SERVICIOS', '80630')",
           {c});
    Insert(db, "INSERT INTO CPTV (CONCEPTO, CONVENIO) VALUES ('C4', ?)", {c});
    Insert(db,
           "INSERT INTO VCP (CONVENIO, CONCEPTO, VARIABLE, VALOR) VALUES "
           "(?, 'C4', 'LCV:factor', '100000')",
           {c});
    Insert(db,
           "INSERT INTO VCP (CONVENIO, CONCEPTO, VARIABLE, VALOR) VALUES "
           "(?, 'C4', 'LCV:OPERACION', '%')",
           {c});
  }
  Must(db.Commit(), "commit");
}

// The connection used for loading is closed on return, so callers open their own on
// database.target().
void MakeLoadedDatabase(TestDatabase& database, const std::string& dir, int agreements,
                        const std::string& export_file) {
  std::string error;
  ASSERT_TRUE(database.Create(dir, &error)) << error;
  std::unique_ptr<Database> db;
  Status s = OpenDatabase(database.target(), true, &db);
  ASSERT_TRUE(s.ok()) << s.message();
  s = CreateSchema(*db);
  ASSERT_TRUE(s.ok()) << s.message();
  LoadAgreements(*db, agreements, export_file);
}

// Repeats the whole list, not each line: first 3, count 2, times 2 gives A0003, A0004, A0003,
// A0004.
std::string QueueText(int first, int count, int times) {
  std::string text;
  for (int t = 0; t < times; ++t) {
    for (int a = first; a < first + count; ++a) text += AgreementCode(a) + "&2021&09&01\n";
  }
  return text;
}

namespace {

// The output names are fixed, so runs that overlap need a folder each, and a run's output must be
// read before the next one starts in that folder.
pid_t Start(std::vector<std::string> args, const std::string& cwd) {
  args.insert(args.begin(), KVD27_BINARY);
  return StartProcess(std::move(args), cwd, cwd + "/out.txt", cwd + "/err.txt");
}

}  // namespace

// Returns without waiting, so that several runs can go on at once; hand the pid to WaitFor to
// collect the exit status.
pid_t StartGlobalRun(const std::string& target, const std::string& cwd, const std::string& queue,
                     bool again) {
  std::vector<std::string> args = {
      "run",        "--db",          target,     "--queue",   queue,  "--date",
      "2021-09-30", "--user",        "robust",   "--company", "01",   "--group",
      "G1",         "--destination", "Pantalla", "--preview", "none", "--no-print"};
  if (again) args.push_back("--again");
  args.push_back("GLOBAL");
  return Start(args, cwd);
}

std::string ErrorsOf(const std::string& cwd) { return ReadBytes(cwd + "/err.txt"); }

Finished RunKvd27(const std::vector<std::string>& args, const std::string& cwd) {
  Finished f;
  // Wait first: until the child has ended, the two files may still be incomplete.
  f.status = WaitFor(Start(args, cwd));
  f.out = ReadBytes(cwd + "/out.txt");
  f.err = ReadBytes(cwd + "/err.txt");
  return f;
}

int WaitFor(pid_t pid) { return WaitForProcess(pid); }

Registered ReadRegistered(Database& db) {
  Registered r;
  std::unique_ptr<Statement> s;
  Status prepared = db.Prepare("SELECT N_FACTURA, CNSFCT FROM FCT", &s);
  EXPECT_TRUE(prepared.ok()) << prepared.message();
  if (!s) return r;
  while (s->Step() == Statement::StepResult::kRow) {
    // Numbers are stored padded with blanks on the left, which stol skips: "        5" reads as 5.
    long n = std::stol(std::string(s->ColumnText(0)));
    r.numbers.push_back(n);
    // CNSFCT is COMPANY#AGREEMENT#YEAR#MONTH#PERIOD.
    std::string key(s->ColumnText(1));
    // In 01#A0001#2021#09#01 the marks are at 2 and 8, so the five characters from 3 are taken:
    // A0001.
    std::size_t a = key.find('#'), b = key.find('#', a + 1);
    r.by_agreement[key.substr(a + 1, b - a - 1)].push_back(n);
  }
  std::sort(r.numbers.begin(), r.numbers.end());
  std::unique_ptr<Statement> c;
  prepared = db.Prepare("SELECT CONSECUTIVO FROM CNS WHERE MODULO = 'KVD27'", &c);
  EXPECT_TRUE(prepared.ok()) << prepared.message();
  if (c && c->Step() == Statement::StepResult::kRow) r.counter = static_cast<long>(c->ColumnInt(0));
  return r;
}

void ExpectConsistent(const Registered& r) {
  for (std::size_t i = 0; i < r.numbers.size(); ++i) {
    // With the numbers sorted, index i must hold i + 1. In 1, 2, 2 index 2 repeats its neighbour,
    // a number drawn twice; in 1, 3 index 1 skips 2, a gap. Only the first mismatch is reported,
    // since it shifts those after it.
    if (r.numbers[i] != static_cast<long>(i + 1)) {
      ADD_FAILURE() << "registered numbers are not 1.." << r.numbers.size() << ": position "
                    << i + 1 << " holds " << r.numbers[i]
                    << (i > 0 && r.numbers[i] == r.numbers[i - 1] ? " (drawn twice)" : " (a gap)");
      break;
    }
  }
  // Once the numbers are known to be 1 to n, their count is also the highest. With no invoices the
  // counter must be 0, which a missing CNS row gives too.
  EXPECT_EQ(r.counter, static_cast<long>(r.numbers.size()))
      << "the counter is not the highest number registered";
}

long ExpectCompleteExport(const std::string& path, const Registered& r,
                          const std::vector<std::string>& agreements) {
  // An agreement invoiced more than once contributes all its numbers. One without an invoice is
  // reported, and the rest are still checked.
  std::set<long> want;
  for (const std::string& a : agreements) {
    auto it = r.by_agreement.find(a);
    if (it == r.by_agreement.end()) {
      ADD_FAILURE() << a << " has no invoice";
      continue;
    }
    want.insert(it->second.begin(), it->second.end());
  }
  return ExpectCompleteExport(path, r, want);
}

long ExpectCompleteExport(const std::string& path, const Registered& r,
                          const std::set<long>& want) {
  // Binary mode keeps CR LF as two bytes, on which the record length of 148 (146 and the line end)
  // depends.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  const std::string all = s.str();
  EXPECT_EQ(all.size() % 148, 0u) << path << ": not whole records";
  EXPECT_FALSE(all.empty()) << path << ": no records";
  std::map<long, int> per_invoice;
  long records = 0;
  for (std::size_t at = 0; at + 148 <= all.size(); at += 148) {
    std::string rec = all.substr(at, 148);
    EXPECT_EQ(rec.substr(146), "\r\n") << path << " record " << records;
    long doc = std::stol(rec.substr(25, 9));
    std::string centre = rec.substr(125, 6);
    // Strips the padding so the code can be looked up: "A0001 " becomes "A0001". For an all-blank
    // field npos + 1 wraps to 0 and the whole string is erased.
    centre.erase(centre.find_last_not_of(' ') + 1);
    auto it = r.by_agreement.find(centre);
    EXPECT_TRUE(it != r.by_agreement.end() &&
                std::find(it->second.begin(), it->second.end(), doc) != it->second.end())
        << path << ": record for invoice " << doc << " of " << centre
        << " names a number not registered for it";
    ++per_invoice[doc];
    ++records;
  }
  std::set<long> got;
  for (const auto& [doc, n] : per_invoice) {
    got.insert(doc);
    // The yardstick is the record count of the lowest-numbered invoice, not a fixed figure, so the
    // format can change without touching this check.
    EXPECT_EQ(n, per_invoice.begin()->second) << path << ": invoice " << doc << " is incomplete";
  }
  EXPECT_EQ(got, want) << path << ": invoices missing or extra";
  return records;
}

}  // namespace kvd27::testing
