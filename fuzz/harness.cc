/*
 * Sets up what a fuzz target needs before its first input and turns each failed step into an
 * abort. A database is made in the process's temporary folder, given its tables and then filled by
 * one SQL script. Setup statements go through Exec and so end in Check, which means a caller never
 * sees an error status. The two text helpers at the end touch no shared state.
 */
#include "fuzz/harness.h"

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "cli/open_database.h"

namespace kvd27::fuzz {
namespace {

struct TempFolder {
  TempFolder() {
    // mkdtemp overwrites the six X's in place, so the template has to be a writable string, and it
    // holds the real folder name afterwards.
    std::string tmpl = (std::filesystem::temp_directory_path() / "kvd27-fuzz-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    path = tmpl;
  }
  ~TempFolder() {
    // The error_code overload keeps a failed removal from throwing out of a destructor.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string path;
};

}  // namespace

const std::string& Folder() {
  static TempFolder folder;
  return folder.path;
}

// `what` is built before the call even when `ok` is true, so a caller's message expression must be
// valid in both cases.
void Check(bool ok, const std::string& what) {
  if (ok) return;
  std::fprintf(stderr, "property broken: %s\n", what.c_str());
  std::abort();
}

std::unique_ptr<Database> NewDatabase(const std::string& name) {
  std::string path = Folder() + "/" + name;
  // A file left under the same name by an earlier call would keep its rows; a missing file is no
  // error here.
  std::filesystem::remove(path);
  std::unique_ptr<Database> db;
  Status opened = OpenDatabase(path, true, &db);
  Check(opened.ok(), opened.message());
  Status created = CreateSchema(*db);
  Check(created.ok(), created.message());
  // The fuzzing process may be killed at any time: its files need no sync.
  Exec(*db, "PRAGMA synchronous=OFF");
  return db;
}

void Exec(Database& db, const std::string& sql) {
  Status done = db.Exec(sql);
  Check(done.ok(), sql + ": " + done.message());
}

void LoadExample(Database& db) {
  std::ostringstream s;
  const char* settings[][2] = {
      {"KVD27:Debug", "0"},    {"KVD27:CPTV", "SERVICIOS"}, {"KVD27:CPTV1", "DEL PERIODO"},
      {"KVD27:CPTO4", "C4"},   {"KVD27:CPTO5", "C5"},       {"KVD27:CPTO7", "C7"},
      {"KVD27:CPTO8", "C8"},   {"KVD27:CPTO10", ""},        {"KVD27:CPTO11", ""},
      {"KVD27:CPTO12", "C12"}, {"KVD27:TopeIva", "100"},    {"KVD27:CPTODIASV", "DV"},
      {"KVD27:Archivo", ""},   {"KVD21:Comprobante", "FV"},
  };
  // Values are pasted between quotes unescaped, so none in this table may hold a single quote.
  for (auto& kv : settings) {
    s << "INSERT INTO VSV (CLAVE, VALOR, DESCRIPCION, TIPO) VALUES ('" << kv[0] << "', '" << kv[1]
      << "', '', '');\n";
  }
  s << "INSERT INTO LGJ (INFORME) VALUES ('F1');\n";
  for (int n = 1; n <= 13; ++n) {
    s << "INSERT INTO CRG (INFORME, RENGLON, AGRNGR, AGRGRV, DESCRIPCION, CUENTA, IND_NETO, "
         "NATURALEZA) VALUES ('F1', "
      << n << ", '" << (n == 2 ? "N2" : "") << "', 'G" << n << "', 'LINEA " << n << "', '110505"
      << n << "', 0, '" << (n == 13 ? "CR" : "DB") << "');\n";
  }
  // CAD leads from a line's group to a concept and MLC holds that concept's value: G1, S1, 1000.
  // S9 and S7 have no movement here.
  s << "INSERT INTO CAD (AGRUPACION, CONCEPTO, SIGNO, PORCENTAJE) VALUES "
       "('G1','S1','+',0), ('G2','S2','+',0), ('G3','S3','+',0), ('G6','S6','+',0), "
       "('G9','S9','+',0), ('N2','S7','+',0);\n"
       "INSERT INTO MLC (CONVENIO, ANO, MES, PERIODO, NIT, CONCEPTO, VALOR) VALUES "
       "('CNV001','2021','09','01','900','S1',1000), ('CNV001','2021','09','01','900','S2',200),"
       "('CNV001','2021','09','01','900','S3',50), ('CNV001','2021','09','01','900','S6',300);\n"
       "INSERT INTO PRO (NIT, NOMBRE, NITNUM, DV, DIRECCION, TELEFONO) VALUES "
       "('900','CLIENTE UNO S.A.S.','800123456','7','CALLE 10 # 20-30','6011234567');\n"
       "INSERT INTO DTS (TIPO, CODIGO, DESCRIPCION) VALUES ('Grupo','CNV001','CENTRO NORTE');\n"
       "INSERT INTO CPV (CONVENIO, ANO, MES, PRD, MENSAJE, FECHA) VALUES "
       "('CNV001','2021','09','01','SERVICIOS SEPTIEMBRE 2021',80630);\n"
       "INSERT INTO VCP (CONVENIO, CONCEPTO, VARIABLE, VALOR) VALUES "
       "('CNV001','DV','LCV:Dias_Ven','30');\n";
  Exec(db, s.str());
}

// Each pass copies up to and including a quote, then adds a second: O'B becomes 'O''B', and an
// empty value ''.
std::string QuotedLiteral(std::string_view value) {
  std::string out = "'";
  std::size_t from = 0;
  for (std::size_t q; (q = value.find('\'', from)) != std::string_view::npos; from = q + 1) {
    out.append(value.substr(from, q + 1 - from));
    out += '\'';
  }
  out.append(value.substr(from));
  return out + "'";
}

// Empty pieces are kept: "a||b" gives "a", "", "b", and empty text gives one empty piece, so the
// result is never empty.
std::vector<std::string> Split(std::string_view s, char sep) {
  std::vector<std::string> out;
  std::size_t from = 0;
  for (std::size_t at; (at = s.find(sep, from)) != std::string_view::npos; from = at + 1) {
    out.emplace_back(s.substr(from, at - from));
  }
  out.emplace_back(s.substr(from));
  return out;
}

}  // namespace kvd27::fuzz
