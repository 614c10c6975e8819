// A small demonstration set: five service agreements of one Colombian
// staffing company, invoiced for the settlement period 2026 / 11 / 01 on the
// 13-line format FAC1 (salaries, overtime, benefits, administration fee,
// utility, reimbursable expenses with their fee, VAT on utility and fee above
// a threshold, a commercial discount, a withholding and the net line).
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

#include "base/messages.h"
#include "base/numtext.h"
#include "db/database.h"
#include "host/local/demo_format.h"
#include "host/local/local_host.h"

namespace kvd27 {
namespace {

using Value = std::variant<std::string_view, std::int64_t, double>;

// Bound as text into both CPV and MLC, so that an agreement's header row and its movements carry
// the same period. The invoice date in Load lies in the same month and has to be moved along with
// these.
constexpr std::string_view kYear = "2026", kMonth = "11", kPeriod = "01";

// One agreement with its client. The code links the rows of CNV, DTS, CPV, MLC, CPTV and VCP; the
// nit links the client's row in PRO to the movements in MLC.
struct Agreement {
  std::string_view code, name, cost_centre, message;
  std::string_view nit, client, nitnum, dv, address, phone;
  std::string_view admin_factor;  // LCV:factor of ADM: percentage x 10000
  std::string_view days_due;      // LCV:Dias_Ven
};

// In admin_factor "100000" is 10 %, "120000" is 12 % and "80000" is 8 %. Codes must stay distinct,
// because Load finds a movement's nit by the code, and so must the nits, because each row here
// also inserts a row into PRO.
const Agreement kAgreements[] = {
    {"ASE001", "Aseo integral Clínica San Rafael", "Servicios generales - Sede Chapinero",
     "Aseo y desinfección, noviembre 2026", "900123456", "CLÍNICA SAN RAFAEL S.A.S.", "900123456",
     "7", "Calle 45 # 13-20, Bogotá D.C.", "601 3456789", "100000", "30"},
    {"VIG002", "Vigilancia obras Peñalosa", "Seguridad - Obra Torres del Parque",
     "Vigilancia 24 horas, noviembre 2026", "860045678", "CONSTRUCTORA PEÑALOSA LTDA.", "860045678",
     "1", "Carrera 7 # 71-21 Of. 502, Bogotá", "601 2128890", "120000", "30"},
    {"CAF003", "Cafetería Almacenes La Economía", "Cafetería - Centro de distribución",
     "Servicio de cafetería, noviembre 2026", "890987654", "ALMACENES LA ECONOMÍA S.A.",
     "890987654", "3", "Autopista Sur # 66-78, Itagüí", "604 3721100", "100000", "45"},
    {"MAN004", "Mantenimiento Colegio del Rosario", "Mantenimiento locativo - Sede Norte",
     "Mantenimiento de planta física, nov. 2026", "901234567", "COLEGIO NUESTRA SEÑORA DEL ROSARIO",
     "901234567", "0", "Avenida 19 # 150-32, Bogotá", "601 6743210", "80000", "30"},
    {"LOG005", "Operación logística Transportes Andinos", "Logística - Bodega Siberia",
     "Conductores y auxiliares, noviembre 2026", "800765432", "TRANSPORTES ANDINOS S.A.S.",
     "800765432", "5", "Parque Industrial Siberia Bod. 12, Cota", "601 8966000", "100000", "60"},
};

// The agreement must be a code of kAgreements: Load takes the nit from there, and a code not found
// would leave the movement with an empty nit. Amounts are entered positive; a deduction is
// expressed by the sign table, not by a negative amount.
struct Movement {
  std::string_view agreement, concepto;
  double amount;
};

// Payroll concepts of the settlement (also in CPT).
struct Code {
  // The code is what movements, signs, variables and settings refer to; the description is only
  // stored beside it, in CPT for payroll concepts and in CPR for invoice concepts.
  std::string_view code, description;
};
// Each code here is used in kMovements and has at least one row in kSigns. A new payroll concept
// needs its sign row as well, or no group code takes its amounts.
const Code kPayrollConcepts[] = {
    {"0001", "Sueldo básico"},
    {"0002", "Horas extras diurnas"},
    {"0003", "Horas extras nocturnas"},
    {"0004", "Recargo dominical y festivo"},
    {"0005", "Auxilio de transporte"},
    {"0010", "Vacaciones"},
    {"0011", "Prima de servicios"},
    {"0012", "Cesantías"},
    {"0013", "Intereses sobre cesantías"},
    {"0020", "Aporte salud empleador"},
    {"0021", "Aporte pensión empleador"},
    {"0022", "Riesgos laborales (ARL)"},
    {"0023", "Caja de compensación familiar"},
    {"0030", "Dotación"},
    {"0031", "Exámenes médicos ocupacionales"},
    {"0032", "Viáticos (50% facturable)"},
    {"0040", "Descuento comercial"},
    {"0050", "Incapacidad reconocida por EPS"},
};

// Invoice concepts configured per agreement (also in CPR).
const Code kInvoiceConcepts[] = {
    {"ADM", "Administración"},
    {"UTI", "Utilidad"},
    {"ARE", "Administración de reembolsables"},
    {"IVA", "IVA sobre utilidad y administración de reembolsables"},
    {"RTF", "Retención en la fuente"},
    {"DVEN", "Días de vencimiento"},
};

// Worked through kSigns, VIG002 has in SAL 9000000 + 950000 - 150000 = 9800000, the last being
// concept 0050 with its minus sign, and in HEX 1250000 + 1875000 = 3125000. Some cases occur in
// one agreement only: 0050 in VIG002, the discount 0040 in CAF003 and the half-billed 0032 in
// LOG005, where 50 % of 480000 is 240000.
const Movement kMovements[] = {
    {"ASE001", "0001", 15600000}, {"ASE001", "0002", 845000},  {"ASE001", "0003", 412500},
    {"ASE001", "0004", 380000},   {"ASE001", "0005", 2400000}, {"ASE001", "0010", 650000},
    {"ASE001", "0011", 1300000},  {"ASE001", "0012", 1300000}, {"ASE001", "0013", 156000},
    {"ASE001", "0020", 1326000},  {"ASE001", "0021", 1872000}, {"ASE001", "0022", 81432},
    {"ASE001", "0023", 624000},   {"ASE001", "0030", 960000},

    {"VIG002", "0001", 9000000},  {"VIG002", "0002", 1250000}, {"VIG002", "0003", 1875000},
    {"VIG002", "0004", 950000},   {"VIG002", "0005", 1200000}, {"VIG002", "0011", 750000},
    {"VIG002", "0012", 750000},   {"VIG002", "0020", 765000},  {"VIG002", "0021", 1080000},
    {"VIG002", "0022", 469800},   {"VIG002", "0031", 240000},  {"VIG002", "0050", 150000},

    {"CAF003", "0001", 3900000},  {"CAF003", "0002", 120000},  {"CAF003", "0005", 600000},
    {"CAF003", "0011", 325000},   {"CAF003", "0012", 325000},  {"CAF003", "0020", 331500},
    {"CAF003", "0021", 468000},   {"CAF003", "0023", 156000},  {"CAF003", "0040", 100000},

    {"MAN004", "0001", 1423500},  {"MAN004", "0005", 200000},  {"MAN004", "0011", 118625},
    {"MAN004", "0012", 118625},   {"MAN004", "0021", 170820},  {"MAN004", "0022", 7431},

    {"LOG005", "0001", 6000000},  {"LOG005", "0002", 540000},  {"LOG005", "0003", 310000},
    {"LOG005", "0005", 800000},   {"LOG005", "0010", 250000},  {"LOG005", "0011", 500000},
    {"LOG005", "0012", 500000},   {"LOG005", "0020", 510000},  {"LOG005", "0021", 720000},
    {"LOG005", "0022", 125280},   {"LOG005", "0023", 240000},  {"LOG005", "0032", 480000},
};

// The sign table: which movement concepts each group code takes.
struct Sign {
  std::string_view group, concepto, sign;
  double percentage;
};
// clang-format off
const Sign kSigns[] = {
    {"SAL", "0001", "+", 0},  {"SAL", "0004", "+", 0},  {"SAL", "0010", "+", 0},
    {"SAL", "0050", "-", 0},  // the disability paid by the health insurer is not billed
    {"HEX", "0002", "+", 0},  {"HEX", "0003", "+", 0},
    {"PRE", "0005", "+", 0},  {"PRE", "0011", "+", 0},  {"PRE", "0012", "+", 0},
    {"PRE", "0013", "+", 0},  {"PRE", "0020", "+", 0},  {"PRE", "0021", "+", 0},
    {"PRE", "0022", "+", 0},  {"PRE", "0023", "+", 0},
    {"AUX", "0005", "+", 0},  // transport aid, shown apart in the first column
    {"REE", "0030", "+", 0},  {"REE", "0031", "+", 0},  {"REE", "0032", "+", 50},
    {"DES", "0040", "+", 0},
};
// clang-format on

struct Variable {
  // The value is text even where it holds a number. On the scale of ADM's factor, "50000" is 5 %,
  // "40000" is 4 %, "190000" is 19 % and "20000" is 2 %.
  std::string_view concepto, variable, value;
};
// Variables of every agreement; ADM's factor and the days due vary.
const Variable kVariables[] = {
    {"UTI", "LCV:factor", "50000"}, {"UTI", "LCV:OPERACION", "%"},   {"ARE", "LCV:factor", "40000"},
    {"ARE", "LCV:OPERACION", "%"},  {"IVA", "LCV:factor", "190000"}, {"IVA", "LCV:OPERACION", "%"},
    {"RTF", "LCV:factor", "20000"}, {"RTF", "LCV:OPERACION", "%"},
};

// One row of VSV; the key decides whether Load inserts a row or overwrites the one already there.
struct SettingRow {
  std::string_view key, value, description, type;
};
const SettingRow kSettings[] = {
    {"KVD27:Debug", "0", "Visualizar KVD21", "Numerica"},
    {"KVD27:CPTV", "Servicios de personal", "CONCEPTO FACTURA", "Alfanumerica"},
    {"KVD27:CPTV1", "noviembre de 2026", "FIN CONCEPTO FACTURA", "Alfanumerica"},
    {"KVD27:CPTO4", "ADM", "CONCEPTO RENGLON 4", "Alfanumerica"},
    {"KVD27:CPTO5", "UTI", "CONCEPTO RENGLON 5", "Alfanumerica"},
    {"KVD27:CPTO7", "ARE", "CONCEPTO RENGLON 7", "Alfanumerica"},
    {"KVD27:CPTO8", "IVA", "CONCEPTO RENGLON 8", "Alfanumerica"},
    {"KVD27:CPTO10", "", "CONCEPTO RENGLON 10", "Alfanumerica"},
    {"KVD27:CPTO11", "", "CONCEPTO RENGLON 11", "Alfanumerica"},
    {"KVD27:CPTO12", "RTF", "CONCEPTO RENGLON 12", "Alfanumerica"},
    {"KVD27:TopeIva", "200000", "Maneja Tope Iva", "Numerica"},
    {"KVD27:CPTODIASV", "DVEN", "CONCEPTO DIAS VENCIDOS", "Alfanumerica"},
    {"KVD27:Archivo", "contabilidad.txt", "Archivo para contabilizar Kvd27", "Alfanumerica"},
    {"KVD21:Comprobante", "FV", "Comprobante contabilizar Kvd27", "Alfanumerica"},
    {"KVD27:NumeroFactura", "S", "Imprimir numero de factura (S/N)", "Alfanumerica"},
};

// Inserts rows through one prepared statement per table.
class Loader {
 public:
  // Only a reference is kept, so the database has to outlive the loader.
  explicit Loader(Database& db) : db_(db) {}

  // False when the row was not inserted; failure() says why.
  bool Row(std::string_view sql, std::initializer_list<Value> values) {
    // The text is compared, not the pointer, so equal literals at different places share the
    // statement. Just one statement is held at a time: rows of one table should follow each other,
    // as alternating between two texts would prepare anew for each row.
    if (sql != sql_) {
      prepared_ = db_.Prepare(sql, &stmt_);
      sql_ = std::string(sql);
      if (!prepared_.ok()) return Failed(prepared_);
    }
    // Without a statement there is nothing to bind to, so the last answer of Prepare is reported
    // again.
    if (!stmt_) return Failed(prepared_);
    // A statement that has been stepped must be reset before it takes new values.
    stmt_->Reset();
    // Parameters are numbered from 1, and values go to the question marks in the order given.
    int i = 1;
    for (const Value& v : values) {
      // A variant holds one alternative at a time, so exactly one of these three tests binds the
      // value.
      if (auto* t = std::get_if<std::string_view>(&v)) stmt_->BindText(i, *t);
      if (auto* n = std::get_if<std::int64_t>(&v)) stmt_->BindInt(i, *n);
      if (auto* r = std::get_if<double>(&v)) stmt_->BindReal(i, *r);
      ++i;
    }
    // An INSERT without RETURNING yields no rows, so success is kDone and any other result is a
    // failure.
    bool ok = stmt_->Step() == Statement::StepResult::kDone;
    // Copied before the Reset below touches the statement again.
    if (!ok) failure_ = stmt_->status();
    stmt_->Reset();
    return ok;
  }
  // To be read only after Row returned false: a later success does not clear it.
  const Status& failure() const { return failure_; }

 private:
  bool Failed(const Status& failure) {
    failure_ = failure;
    return false;
  }

  Database& db_;
  // An owned copy, because the caller's view need not last until the next call.
  std::string sql_;
  std::unique_ptr<Statement> stmt_;
  Status prepared_;  // of stmt_
  Status failure_;   // of the last row not inserted
};

// Fills the tables one after another and stops at the first row refused. It opens no transaction
// itself, so the rows already inserted remain until the caller rolls back.
Status Load(Database& db) {
  Loader l(db);
  // The last day of the settlement month as a day number, bound as an integer.
  const std::int64_t invoice_date = YmdToDay(2026, 11, 30);
  for (const Agreement& a : kAgreements) {
    if (!l.Row("INSERT INTO CNV (CONVENIO, NOMBRE) VALUES (?, ?)", {a.code, a.name})) {
      return l.failure();
    }
  }
  for (const Agreement& a : kAgreements) {
    if (!l.Row("INSERT INTO PRO (NIT, NOMBRE, NITNUM, DV, DIRECCION, TELEFONO) "
               "VALUES (?, ?, ?, ?, ?, ?)",
               {a.nit, a.client, a.nitnum, a.dv, a.address, a.phone})) {
      return l.failure();
    }
  }
  for (const Agreement& a : kAgreements) {
    if (!l.Row("INSERT INTO DTS (TIPO, CODIGO, DESCRIPCION) VALUES (?, ?, ?)",
               {std::string_view("Grupo"), a.code, a.cost_centre})) {
      return l.failure();
    }
  }
  for (const Agreement& a : kAgreements) {
    if (!l.Row("INSERT INTO CPV (CONVENIO, ANO, MES, PRD, MENSAJE, FECHA) "
               "VALUES (?, ?, ?, ?, ?, ?)",
               {a.code, kYear, kMonth, kPeriod, a.message, invoice_date})) {
      return l.failure();
    }
  }
  for (const Movement& m : kMovements) {
    // MLC carries the client's nit beside the agreement, while kMovements gives only the
    // agreement; a movement of VIG002 gets 860045678 here.
    std::string_view nit;
    for (const Agreement& a : kAgreements) {
      if (a.code == m.agreement) nit = a.nit;
    }
    if (!l.Row("INSERT INTO MLC (CONVENIO, ANO, MES, PERIODO, NIT, CONCEPTO, VALOR) "
               "VALUES (?, ?, ?, ?, ?, ?, ?)",
               {m.agreement, kYear, kMonth, kPeriod, nit, m.concepto, m.amount})) {
      return l.failure();
    }
  }
  // The failure's message is the database's alone: the caller names the step.
  if (Status written = InsertFormatRows(db, kDemoFormat, kDemoFormatRows); !written.ok()) {
    return written;
  }
  // The name must equal the INFORME just written to CRG.
  if (!l.Row("INSERT INTO LGJ (INFORME) VALUES (?)", {kDemoFormat})) return l.failure();
  for (const Sign& s : kSigns) {
    if (!l.Row("INSERT INTO CAD (AGRUPACION, CONCEPTO, SIGNO, PORCENTAJE) VALUES (?, ?, ?, ?)",
               {s.group, s.concepto, s.sign, s.percentage})) {
      return l.failure();
    }
  }
  // Every agreement gets all the invoice concepts: 5 agreements by 6 concepts make 30 rows.
  for (const Agreement& a : kAgreements) {
    for (const Code& c : kInvoiceConcepts) {
      if (!l.Row("INSERT INTO CPTV (CONCEPTO, CONVENIO) VALUES (?, ?)", {c.code, a.code})) {
        return l.failure();
      }
    }
  }
  // One text for all the calls below, so the statement is prepared once for 5 x (3 + 8) = 55 rows.
  const char* vcp = "INSERT INTO VCP (CONVENIO, CONCEPTO, VARIABLE, VALOR) VALUES (?, ?, ?, ?)";
  for (const Agreement& a : kAgreements) {
    // The chain stops at the first row that fails, so failure() still describes that row.
    if (!l.Row(vcp,
               {a.code, std::string_view("ADM"), std::string_view("LCV:factor"), a.admin_factor}) ||
        !l.Row(vcp, {a.code, std::string_view("ADM"), std::string_view("LCV:OPERACION"),
                     std::string_view("%")}) ||
        !l.Row(vcp,
               {a.code, std::string_view("DVEN"), std::string_view("LCV:Dias_Ven"), a.days_due})) {
      return l.failure();
    }
    for (const Variable& v : kVariables) {
      if (!l.Row(vcp, {a.code, v.concepto, v.variable, v.value})) return l.failure();
    }
  }
  for (const Code& c : kPayrollConcepts) {
    if (!l.Row("INSERT INTO CPT (CODIGO, DESCRIPCION) VALUES (?, ?)", {c.code, c.description})) {
      return l.failure();
    }
  }
  for (const Code& c : kInvoiceConcepts) {
    if (!l.Row("INSERT INTO CPR (CODIGO, DESCRIPCION) VALUES (?, ?)", {c.code, c.description})) {
      return l.failure();
    }
  }
  // Unlike the other inserts, this one accepts a key that already exists and replaces its value,
  // so settings present beforehand do not stop the load. The conflict clause needs a unique CLAVE.
  for (const SettingRow& s : kSettings) {
    if (!l.Row("INSERT INTO VSV (CLAVE, VALOR, DESCRIPCION, TIPO) VALUES (?, ?, ?, ?) "
               "ON CONFLICT (CLAVE) DO UPDATE SET VALOR = excluded.VALOR, "
               "DESCRIPCION = excluded.DESCRIPCION, TIPO = excluded.TIPO",
               {s.key, s.value, s.description, s.type})) {
      return l.failure();
    }
  }
  return Status::Ok();
}

}  // namespace

// Checks that MLC is empty, then loads everything in one transaction, so a failure at any row
// leaves none of the set behind once the rollback is done.
Status LoadDemoData(Database& db) {
  const std::string_view kWhat = Tr("cannot load the demonstration data: ");
  // The set goes into an empty database only: mixed with other movements
  // its invoices would not be the ones described.
  {
    // Lives only in this block, so the counting statement is gone before the transaction begins.
    std::unique_ptr<Statement> s;
    if (Status prepared = db.Prepare("SELECT COUNT(*) FROM MLC", &s); !prepared.ok()) {
      return prepared.WithContext(kWhat);
    }
    // COUNT always answers with a row: without one nothing failed to tell why.
    if (s->Step() != Statement::StepResult::kRow) {
      // An OK status must not be returned here, since the caller would take it for a finished
      // load; a refusal takes its place.
      return (s->status().ok() ? Status::Refused("") : s->status()).WithContext(kWhat);
    }
    if (s->ColumnInt(0) != 0) {
      return Status::Refused(Tr("the database already holds movements")).WithContext(kWhat);
    }
  }
  if (Status begun = db.Begin(); !begun.ok()) return begun.WithContext(kWhat);
  Status loaded = Load(db);
  // A failed commit takes the same way out as a failed row, through the rollback below.
  if (loaded.ok()) loaded = db.Commit();
  if (!loaded.ok()) {
    // The result of the rollback is dropped so that the caller gets the first failure, the one
    // that explains the rest.
    db.Rollback().IgnoreError();
    return loaded.WithContext(kWhat);
  }
  return Status::Ok();
}

}  // namespace kvd27
