#include "bench/generate.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "base/status.h"
#include "bench/common.h"
#include "cli/open_database.h"
#include "db/database.h"
#include "host/local/demo_format.h"
#include "host/local/local_host.h"
#include "base/numtext.h"

namespace kvd27::bench {
namespace {

// Rows per multi-row INSERT: few round trips to a server, few steps on a
// file, and well under either backend's limit of parameters per statement.
constexpr int kBatchRows = 200;

// ---- shapes ------------------------------------------------------------------

// Lines of service; each takes a contiguous, alphabetically ordered range of
// agreement codes, so that code order is generation order.
struct Service {
  const char* prefix;
  int share;  // percent of the agreements
  const char* name;
  const char* area;
  const char* message;
};
const Service kServices[] = {
    {"ASE", 30, "Aseo integral", "Servicios generales", "Aseo y desinfección, noviembre 2026"},
    {"CAF", 10, "Cafetería", "Cafetería", "Servicio de cafetería, noviembre 2026"},
    {"LOG", 20, "Operación logística", "Logística", "Conductores y auxiliares, noviembre 2026"},
    {"MAN", 15, "Mantenimiento", "Mantenimiento locativo",
     "Mantenimiento de planta física, nov. 2026"},
    {"VIG", 25, "Vigilancia", "Seguridad", "Vigilancia 24 horas, noviembre 2026"},
};

const char* const kClientKinds[] = {
    "CLÍNICA",     "CONSTRUCTORA",  "ALMACENES",   "COLEGIO",          "TRANSPORTES",
    "INDUSTRIAS",  "DISTRIBUIDORA", "HOTEL",       "LABORATORIOS",     "CENTRO COMERCIAL",
    "UNIVERSIDAD", "FUNDACIÓN",     "INVERSIONES", "COMERCIALIZADORA", "AGROINDUSTRIAL"};
const char* const kClientNames[] = {
    "SAN RAFAEL", "PEÑALOSA",   "LA ECONOMÍA", "DEL ROSARIO",   "ANDINOS",      "DEL VALLE",
    "LOS ALPES",  "EL DORADO",  "SANTA FE",    "LA SABANA",     "MONTECARLO",   "CARIBE",
    "MAGDALENA",  "ANTIOQUEÑA", "BOLÍVAR",     "LA CANDELARIA", "SAN JOSÉ",     "EL PORVENIR",
    "GUADALUPE",  "ORIENTE",    "LOS ANDES",   "SAN MARTÍN",    "LA ESPERANZA", "PACÍFICO"};
const char* const kClientForms[] = {"S.A.S.", "LTDA.", "S.A.", "& CÍA. S.C.A."};
const char* const kStreets[] = {"Calle", "Carrera", "Avenida", "Transversal", "Diagonal"};
struct City {
  const char* name;
  const char* phone_prefix;
};
const City kCities[] = {{"Bogotá D.C.", "601"},  {"Medellín", "604"},    {"Cali", "602"},
                        {"Barranquilla", "605"}, {"Bucaramanga", "607"}, {"Itagüí", "604"},
                        {"Cota", "601"},         {"Pereira", "606"},     {"Cartagena", "605"},
                        {"Manizales", "606"}};
const char* const kPlaces[] = {
    "Sede Chapinero",      "Obra Torres del Parque", "Centro de distribución",
    "Sede Norte",          "Bodega Siberia",         "Planta principal",
    "Sede administrativa", "Punto de venta Centro",  "Campus Sur",
    "Zona franca",         "Sede Salitre",           "Patio de contenedores"};

// Payroll concepts of the settlement: how often each comes up among an
// agreement's movements and the range of its amounts (in cents when
// `cents`, as the computed benefits and contributions are).
struct Concept {
  const char* code;
  const char* description;
  int weight;
  std::int64_t low, high;
  bool cents;
};
const Concept kConcepts[] = {
    {"0001", "Sueldo básico", 14, 1160000, 6500000, false},
    {"0002", "Horas extras diurnas", 5, 20000, 600000, false},
    {"0003", "Horas extras nocturnas", 4, 30000, 800000, false},
    {"0004", "Recargo dominical y festivo", 3, 40000, 900000, false},
    {"0005", "Auxilio de transporte", 7, 81000, 162000, false},
    {"0006", "Recargo nocturno", 3, 15000, 350000, false},
    {"0007", "Bonificación salarial", 2, 50000, 1200000, false},
    {"0008", "Horas extras dominicales", 2, 40000, 700000, false},
    {"0010", "Vacaciones", 2, 300000, 3000000, false},
    {"0011", "Prima de servicios", 3, 100000, 3000000, true},
    {"0012", "Cesantías", 3, 100000, 3000000, true},
    {"0013", "Intereses sobre cesantías", 2, 10000, 360000, true},
    {"0020", "Aporte salud empleador", 3, 90000, 550000, true},
    {"0021", "Aporte pensión empleador", 3, 130000, 780000, true},
    {"0022", "Riesgos laborales (ARL)", 3, 6000, 450000, true},
    {"0023", "Caja de compensación familiar", 3, 45000, 260000, true},
    {"0024", "ICBF", 1, 35000, 195000, true},
    {"0025", "SENA", 1, 23000, 130000, true},
    {"0030", "Dotación", 1, 120000, 960000, false},
    {"0031", "Exámenes médicos ocupacionales", 1, 45000, 240000, false},
    {"0032", "Viáticos (50% facturable)", 1, 80000, 900000, false},
    {"0033", "Capacitación (80% facturable)", 1, 60000, 500000, false},
    {"0040", "Descuento comercial", 1, 20000, 300000, false},
    {"0041", "Nota crédito por novedades", 1, 10000, 250000, false},
    {"0050", "Incapacidad reconocida por EPS", 1, 40000, 900000, false},
    {"0051", "Licencia de maternidad", 1, 500000, 4000000, false},
    {"0060", "Auxilio de alimentación", 2, 60000, 300000, false},
    {"0070", "Embargo judicial", 1, 50000, 800000, false},
    {"0080", "Préstamo a empleado", 1, 100000, 1500000, false},
    {"0090", "Ajuste al peso", 1, 1, 999, false},
};

// The sign table of format FAC1's groups. A concept under several groups
// compounds: each match changes the amount the later ones see.
struct Sign {
  const char* group;
  const char* concepto;
  const char* sign;
  double percentage;
};
const Sign kFormatSigns[] = {
    {"SAL", "0001", "+", 0},  {"SAL", "0004", "+", 0},  {"SAL", "0006", "+", 0},
    {"SAL", "0007", "+", 0},  {"SAL", "0010", "+", 0},  {"SAL", "0050", "-", 0},
    {"SAL", "0051", "-", 0},  {"SAL", "0090", "+", 0},  {"HEX", "0002", "+", 0},
    {"HEX", "0003", "+", 0},  {"HEX", "0008", "+", 0},  {"HEX", "0090", "-", 0},
    {"AUX", "0005", "+", 0},  {"AUX", "0060", "+", 0},  {"PRE", "0005", "+", 0},
    {"PRE", "0007", "+", 30}, {"PRE", "0011", "+", 0},  {"PRE", "0012", "+", 0},
    {"PRE", "0013", "+", 0},  {"PRE", "0020", "+", 0},  {"PRE", "0021", "+", 0},
    {"PRE", "0022", "+", 0},  {"PRE", "0023", "+", 0},  {"PRE", "0024", "+", 0},
    {"PRE", "0025", "+", 0},  {"PRE", "0050", "+", 50}, {"PRE", "0051", "-", 0},
    {"REE", "0030", "+", 0},  {"REE", "0031", "+", 0},  {"REE", "0032", "+", 50},
    {"REE", "0033", "+", 80}, {"REE", "0060", "+", 50}, {"DES", "0040", "+", 0},
    {"DES", "0041", "-", 0},
};
// Rows added later for keys already present: the first row keeps them.
const Sign kLateDuplicates[] = {{"SAL", "0001", "-", 0},
                                {"PRE", "0005", "+", 50},
                                {"REE", "0032", "+", 100},
                                {"DES", "0040", "-", 0}};
// Groups of the other formats and payrolls that share the table.
const char* const kOtherGroups[] = {"NOM", "DEV", "DED", "APO", "PRS", "SEG", "PAR",
                                    "BON", "TRA", "ALI", "TOT", "PRV", "CON", "EMB"};

// The demonstration's invoice format, but for line 10: the benchmark's
// agreements are charged a parafiscal contribution there (KVD27:CPTO10 is
// CPF below), where the demonstration's line 10 has no concept of its own.
constexpr auto kFormatRows = [] {
  std::array<FormatRow, std::size(kDemoFormatRows)> rows{};
  std::copy(std::begin(kDemoFormatRows), std::end(kDemoFormatRows), rows.begin());
  rows[9].description = "CONTRIBUCION PARAFISCAL";
  return rows;
}();
static_assert(kFormatRows[9].line == 10);

// The format of a bare database: every line but the last takes two groups,
// those of the benchmark's format and of the other payrolls sharing the sign
// table, so that each movement meets all 24 group slots.
constexpr auto kWideFormatRows = [] {
  auto rows = kFormatRows;
  constexpr std::string_view kGroups[12][2] = {{"NOM", "SAL"}, {"DEV", "HEX"}, {"AUX", "PRE"},
                                               {"APO", "PRS"}, {"SEG", "PAR"}, {"BON", "REE"},
                                               {"TRA", "ALI"}, {"TOT", "PRV"}, {"CON", "DES"},
                                               {"EMB", "NOM"}, {"DED", "DEV"}, {"APO", "SEG"}};
  for (std::size_t i = 0; i < 12; ++i) {
    rows[i].ngr = kGroups[i][0];
    rows[i].grv = kGroups[i][1];
  }
  return rows;
}();
static_assert(kWideFormatRows[12].line == 13);

// Invoice concepts of the concept lines, with the percentage each is
// usually charged at (x 10000, as LCV:factor holds it).
struct LineConcept {
  const char* setting;  // KVD27:CPTOn
  const char* code;
  const char* description;
  std::int64_t factors[3];
};
const LineConcept kLineConcepts[] = {
    {"KVD27:CPTO4", "ADM", "Administración", {80000, 100000, 120000}},
    {"KVD27:CPTO5", "UTI", "Utilidad", {50000, 50000, 60000}},
    {"KVD27:CPTO7", "ARE", "Administración de reembolsables", {40000, 40000, 50000}},
    {"KVD27:CPTO8",
     "IVA",
     "IVA sobre utilidad y administración de reembolsables",
     {190000, 190000, 190000}},
    {"KVD27:CPTO10", "CPF", "Contribución parafiscal", {5000, 10000, 10000}},
    {"KVD27:CPTO11", "RIV", "Retención de IVA", {150000, 150000, 150000}},
    {"KVD27:CPTO12", "RTF", "Retención en la fuente", {20000, 20000, 40000}},
};
constexpr char kDaysConcept[] = "DVEN";

struct SettingRow {
  const char* key;
  const char* value;
  const char* description;
  const char* type;
};
const SettingRow kSettings[] = {
    {"KVD27:Debug", "0", "Visualizar KVD21", "Numerica"},
    {"KVD27:CPTV", "Servicios de personal", "CONCEPTO FACTURA", "Alfanumerica"},
    {"KVD27:CPTV1", "noviembre de 2026", "FIN CONCEPTO FACTURA", "Alfanumerica"},
    {"KVD27:TopeIva", "200000", "Maneja Tope Iva", "Numerica"},
    {"KVD27:CPTODIASV", kDaysConcept, "CONCEPTO DIAS VENCIDOS", "Alfanumerica"},
    {"KVD27:Archivo", "contabilidad.txt", "Archivo para contabilizar Kvd27", "Alfanumerica"},
    {"KVD21:Comprobante", "FV", "Comprobante contabilizar Kvd27", "Alfanumerica"},
    // Settings of the neighbouring modules, as a production store has them.
    {"KVD21:Debug", "0", "Visualizar KVD21", "Numerica"},
    {"KVD21:Archivo", "nomina.txt", "Archivo para contabilizar Kvd21", "Alfanumerica"},
    {"KVD30:Debug", "0", "Visualizar KVD30", "Numerica"},
    {"KVD30:DiasGracia", "5", "Dias de gracia cartera", "Numerica"},
    {"KVD31:Comprobante", "RC", "Comprobante de recaudo", "Alfanumerica"},
    {"NOM:SalarioMinimo", "1423500", "Salario minimo mensual", "Numerica"},
    {"NOM:AuxTransporte", "200000", "Auxilio de transporte", "Numerica"},
    {"GEN:Empresa", "SERVICIOS TEMPORALES DEL CENTRO S.A.S.", "Razon social", "Alfanumerica"},
    {"GEN:Nit", "900555123", "Nit de la empresa", "Alfanumerica"},
};

// ---- bulk insertion ----------------------------------------------------------

using Value = std::variant<std::string_view, std::int64_t, double>;

// Multi-row INSERTs through prepared statements: rows are kept until a
// batch is full, then bound and sent in one step.
class BulkInsert {
 public:
  BulkInsert(Database& db, std::string table, std::vector<std::string> columns)
      : db_(db), table_(std::move(table)), columns_(std::move(columns)) {}

  bool Add(std::initializer_list<Value> values) {
    for (const Value& v : values) {
      if (auto* t = std::get_if<std::string_view>(&v)) {
        pending_.emplace_back(std::string(*t));
      } else if (auto* n = std::get_if<std::int64_t>(&v)) {
        pending_.emplace_back(*n);
      } else {
        pending_.emplace_back(std::get<double>(v));
      }
    }
    ++rows_;
    if (pending_.size() == columns_.size() * kBatchRows) return Flush();
    return true;
  }

  // Sends the rows still kept.
  bool Flush() {
    const std::size_t rows = pending_.size() / columns_.size();
    if (rows == 0) return true;
    const bool full = rows == kBatchRows;
    std::unique_ptr<Statement>& s = full ? full_ : partial_;
    if (!s || (!full && partial_rows_ != rows)) {
      if (Status prepared = db_.Prepare(Sql(rows), &s); !prepared.ok()) return Fail(prepared);
      if (!full) partial_rows_ = rows;
    }
    s->Reset();
    int i = 1;
    for (const Cell& c : pending_) {
      if (auto* t = std::get_if<std::string>(&c)) s->BindText(i, *t);
      if (auto* n = std::get_if<std::int64_t>(&c)) s->BindInt(i, *n);
      if (auto* r = std::get_if<double>(&c)) s->BindReal(i, *r);
      ++i;
    }
    bool ok = s->Step() == Statement::StepResult::kDone;
    s->Reset();
    pending_.clear();
    return ok || Fail(s->status());
  }

  std::int64_t rows() const { return rows_; }
  const std::string& table() const { return table_; }
  const std::string& error() const { return error_; }

 private:
  using Cell = std::variant<std::string, std::int64_t, double>;

  std::string Sql(std::size_t rows) const {
    std::string sql = "INSERT INTO " + table_ + " (";
    std::string marks = "(";
    for (std::size_t c = 0; c < columns_.size(); ++c) {
      sql += (c ? ", " : "") + columns_[c];
      marks += c ? ", ?" : "?";
    }
    marks += ")";
    sql += ") VALUES ";
    for (std::size_t r = 0; r < rows; ++r) sql += (r ? ", " : "") + marks;
    return sql;
  }
  bool Fail(const Status& failure) {
    error_ = table_ + ": " + failure.message();
    return false;
  }

  Database& db_;
  std::string table_;
  std::vector<std::string> columns_;
  std::vector<Cell> pending_;
  std::unique_ptr<Statement> full_, partial_;
  std::size_t partial_rows_ = 0;
  std::int64_t rows_ = 0;
  std::string error_;
};

// ---- the data ------------------------------------------------------------------

std::string Padded(std::int64_t n, int width) { return ZeroFilled(n, width); }

// Digits 0-9 then A-Z sort in the digits' order, so codes sort as numbers.
std::string Base36(std::int64_t n, int width) {
  std::string s(static_cast<std::size_t>(width), '0');
  for (int k = width - 1; k >= 0 && n > 0; --k, n /= 36) {
    s[static_cast<std::size_t>(k)] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"[n % 36];
  }
  return s;
}

// The check digit of a Colombian tax number (NIT).
int CheckDigit(std::string_view nit) {
  static const int kWeights[] = {3, 7, 13, 17, 19, 23, 29, 37, 41, 43, 47, 53, 59, 67, 71};
  int sum = 0;
  std::size_t k = 0;
  for (auto it = nit.rbegin(); it != nit.rend() && k < std::size(kWeights); ++it, ++k) {
    sum += (*it - '0') * kWeights[k];
  }
  int r = sum % 11;
  return r >= 2 ? 11 - r : r;
}

struct Client {
  std::string nit, name, dv, address, phone;
};

Client MakeClient(std::uint64_t seed, std::int64_t index) {
  Rng r(seed, 0x100000000ULL + static_cast<std::uint64_t>(index));
  Client c;
  // Distinct numbers in the range the tax office gives companies.
  c.nit = std::to_string(800000000 + index * 37 + static_cast<std::int64_t>(r.Below(37)));
  c.dv = std::to_string(CheckDigit(c.nit));
  c.name =
      std::string(r.Pick(kClientKinds)) + " " + r.Pick(kClientNames) + " " + r.Pick(kClientForms);
  const City& city = r.Pick(kCities);
  c.address = std::string(r.Pick(kStreets)) + " " + std::to_string(r.Between(1, 180)) + " # " +
              std::to_string(r.Between(1, 120)) + "-" + std::to_string(r.Between(1, 99)) + ", " +
              city.name;
  c.phone = std::string(city.phone_prefix) + " " + std::to_string(r.Between(2000000, 8999999));
  return c;
}

// Concept drawn by weight.
const Concept& DrawConcept(Rng& r) {
  static const int total = [] {
    int t = 0;
    for (const Concept& c : kConcepts) t += c.weight;
    return t;
  }();
  int x = static_cast<int>(r.Below(static_cast<std::uint64_t>(total)));
  for (const Concept& c : kConcepts) {
    if (x < c.weight) return c;
    x -= c.weight;
  }
  return kConcepts[0];
}

double DrawAmount(Rng& r, const Concept& c) {
  if (c.cents) return static_cast<double>(r.Between(c.low * 100, c.high * 100)) / 100.0;
  // Whole pesos, most amounts rounded to the hundred as payroll rounds them.
  std::int64_t v = r.Between(c.low, c.high);
  if (c.high > 1000 && r.Below(4) != 0) v = v / 100 * 100;
  return static_cast<double>(v);
}

class Generator {
 public:
  Generator(Database& db, const GenerateParams& p) : db_(db), p_(p) {}

  bool Load() { return Fixed() && Signs() && Agreements() && Marker() && FlushAll(); }

  std::string error() const { return error_; }
  std::int64_t movements() const { return mlc_.rows(); }

 private:
  bool Fixed() {
    // The invoice format, and two formats of other documents around it,
    // whose accounts end in their own digit.
    for (std::string_view informe :
         {std::string_view("FAC0"), kDemoFormat, std::string_view("FAC2")}) {
      std::array<std::string, kFormatRows.size()> accounts;
      auto rows = p_.bare ? kWideFormatRows : kFormatRows;
      for (std::size_t i = 0; i < rows.size() && informe != kDemoFormat; ++i) {
        accounts[i] = rows[i].account;
        accounts[i].back() = informe[3];
        rows[i].account = accounts[i];
      }
      if (Status s = WriteFormatRows(db_, informe, rows); !s.ok()) {
        error_ = s.message();
        return false;
      }
    }

    BulkInsert lgj(db_, "LGJ", {"INFORME"});
    if (!lgj.Add({kDemoFormat}) || !lgj.Flush()) return Fail(lgj);

    BulkInsert cpt(db_, "CPT", {"CODIGO", "DESCRIPCION"});
    for (const Concept& c : kConcepts) {
      if (!cpt.Add({c.code, c.description})) return Fail(cpt);
    }
    if (!cpt.Flush()) return Fail(cpt);

    BulkInsert cpr(db_, "CPR", {"CODIGO", "DESCRIPCION"});
    for (const LineConcept& c : kLineConcepts) {
      if (!cpr.Add({c.code, c.description})) return Fail(cpr);
    }
    if (!cpr.Add({kDaysConcept, "Días de vencimiento"}) || !cpr.Flush()) return Fail(cpr);

    BulkInsert vsv(db_, "VSV", {"CLAVE", "VALOR", "DESCRIPCION", "TIPO"});
    for (const SettingRow& s : kSettings) {
      if (!vsv.Add({s.key, s.value, s.description, s.type})) return Fail(vsv);
    }
    for (const LineConcept& c : kLineConcepts) {
      std::string description = "CONCEPTO RENGLON " + std::string(c.setting + 10);
      if (!vsv.Add({c.setting, c.code, description, "Alfanumerica"})) return Fail(vsv);
    }
    if (!vsv.Flush()) return Fail(vsv);
    return true;
  }

  bool Signs() {
    BulkInsert cad(db_, "CAD", {"AGRUPACION", "CONCEPTO", "SIGNO", "PORCENTAJE"});
    Rng r(p_.seed, 0xCAD);
    const std::size_t half = std::size(kOtherGroups) / 2;
    auto others = [&](std::size_t from, std::size_t to) {
      for (std::size_t g = from; g < to; ++g) {
        const int count = static_cast<int>(r.Between(18, 24));
        for (int k = 0; k < count; ++k) {
          // Codes of this settlement's payroll and of other payrolls.
          std::string code = r.Below(2) == 0 ? kConcepts[r.Below(std::size(kConcepts))].code
                                             : Padded(100 + r.Between(0, 99), 4);
          const char* sign = r.Below(100) < 15 ? "-" : "+";
          static const double kPercentages[] = {30, 40, 50, 60, 70, 100};
          double pct = r.Below(100) < 10 ? r.Pick(kPercentages) : 0.0;
          if (!cad.Add({kOtherGroups[g], code, sign, pct})) return false;
        }
      }
      return true;
    };
    bool ok = others(0, half);
    for (const Sign& s : kFormatSigns) {
      ok = ok && cad.Add({s.group, s.concepto, s.sign, s.percentage});
    }
    ok = ok && others(half, std::size(kOtherGroups));
    for (const Sign& s : kLateDuplicates) {
      ok = ok && cad.Add({s.group, s.concepto, s.sign, s.percentage});
    }
    if (!ok || !cad.Flush()) return Fail(cad);
    cad_rows_ = cad.rows();
    return true;
  }

  bool Agreements() {
    const std::int64_t n = p_.agreements;
    // Four in five clients hold one agreement; the rest hold several.
    const std::int64_t clients = std::max<std::int64_t>(1, n - n / 5);
    for (std::int64_t c = 0; c < clients; ++c) {
      Client cl = MakeClient(p_.seed, c);
      if (!pro_.Add({cl.nit, cl.name, cl.nit, cl.dv, cl.address, cl.phone})) return Fail(pro_);
    }
    const std::int64_t invoice_date = YmdToDay(2026, 11, 30);
    std::int64_t counts[std::size(kServices)];
    std::int64_t first = 0, largest = 0;
    for (std::size_t k = 0; k < std::size(kServices); ++k) {
      counts[k] = k + 1 < std::size(kServices) ? n * kServices[k].share / 100 : n - first;
      first += counts[k];
      largest = std::max(largest, counts[k]);
    }
    // Agreement codes are six characters, as the export's cost centre
    // keeps them, while three base-36 digits number a line's agreements.
    int digits = 3;
    for (std::int64_t cap = 36 * 36 * 36; cap <= largest; cap *= 36) ++digits;
    first = 0;
    for (std::size_t k = 0; k < std::size(kServices); ++k) {
      for (std::int64_t j = 0; j < counts[k]; ++j) {
        const std::string code = kServices[k].prefix + Base36(j + 1, digits);
        if (!Agreement(kServices[k], code, first + j, clients, invoice_date)) return false;
      }
      first += counts[k];
    }
    return true;
  }

  bool Agreement(const Service& s, const std::string& code, std::int64_t i, std::int64_t clients,
                 std::int64_t invoice_date) {
    Rng r(p_.seed, static_cast<std::uint64_t>(i));
    const std::int64_t client =
        i < clients ? i : static_cast<std::int64_t>(r.Below(static_cast<std::uint64_t>(clients)));
    const Client cl = MakeClient(p_.seed, client);
    const std::string place = r.Pick(kPlaces);
    const std::string name = std::string(s.name) + " " + cl.name;

    if (!cnv_.Add({code, name})) return Fail(cnv_);
    if (!dts_.Add({"Grupo", code, std::string(s.area) + " - " + place})) return Fail(dts_);
    if (!cpv_.Add({code, kYear, kMonth, kPeriod, s.message, invoice_date})) return Fail(cpv_);

    for (std::int64_t k = 0; k < p_.movements; ++k) {
      const Concept& c = DrawConcept(r);
      if (!mlc_.Add({code, kYear, kMonth, kPeriod, cl.nit, c.code, DrawAmount(r, c)})) {
        return Fail(mlc_);
      }
    }

    for (const LineConcept& lc : kLineConcepts) {
      if (!cptv_.Add({lc.code, code})) return Fail(cptv_);
      // Mostly a percentage; some agreements state the factor as a
      // multiplier or a divisor of the same charge.
      std::int64_t pct = lc.factors[r.Below(3)];
      std::uint64_t how = r.Below(20);
      std::string factor = std::to_string(pct), op = "%";
      if (how == 0) {
        factor = std::to_string(pct / 100);
        op = "*";
      } else if (how == 1 && 1000000 % pct == 0) {
        factor = std::to_string(1000000 / pct * 10000);
        op = "/";
      }
      if (!vcp_.Add({code, lc.code, "LCV:factor", factor}) ||
          !vcp_.Add({code, lc.code, "LCV:OPERACION", op})) {
        return Fail(vcp_);
      }
    }
    static const char* const kDays[] = {"30", "30", "45", "60"};
    if (!cptv_.Add({kDaysConcept, code})) return Fail(cptv_);
    if (!vcp_.Add({code, kDaysConcept, "LCV:Dias_Ven", r.Pick(kDays)})) return Fail(vcp_);
    return true;
  }

  bool Marker() {
    const std::int64_t seed = static_cast<std::int64_t>(p_.seed);
    const std::int64_t version = kGeneratorVersion;
    if (p_.bare) {
      BulkInsert b(db_, "BENCH", {"AGREEMENTS", "MOVEMENTS", "SEED", "VERSION", "SCHEMA"});
      return (b.Add({p_.agreements, p_.movements, seed, version, std::string_view("bare")}) &&
              b.Flush()) ||
             Fail(b);
    }
    BulkInsert b(db_, "BENCH", {"AGREEMENTS", "MOVEMENTS", "SEED", "VERSION"});
    return (b.Add({p_.agreements, p_.movements, seed, version}) && b.Flush()) || Fail(b);
  }

  bool FlushAll() {
    for (BulkInsert* b : {&pro_, &cnv_, &dts_, &cpv_, &mlc_, &cptv_, &vcp_}) {
      if (!b->Flush()) return Fail(*b);
    }
    return true;
  }

  // A table's insertion fails with its error set.
  bool Fail(const BulkInsert& b) {
    error_ = b.error();
    return false;
  }

 public:
  std::string Counts() const {
    std::string t;
    for (const BulkInsert* b : {&mlc_, &pro_, &cnv_, &dts_, &cpv_, &cptv_, &vcp_}) {
      t += (t.empty() ? "" : ", ") + b->table() + " " + std::to_string(b->rows());
    }
    return t + ", CAD " + std::to_string(cad_rows_);
  }

 private:
  Database& db_;
  GenerateParams p_;
  std::string error_;
  std::int64_t cad_rows_ = 0;
  BulkInsert pro_{db_, "PRO", {"NIT", "NOMBRE", "NITNUM", "DV", "DIRECCION", "TELEFONO"}};
  BulkInsert cnv_{db_, "CNV", {"CONVENIO", "NOMBRE"}};
  BulkInsert dts_{db_, "DTS", {"TIPO", "CODIGO", "DESCRIPCION"}};
  BulkInsert cpv_{db_, "CPV", {"CONVENIO", "ANO", "MES", "PRD", "MENSAJE", "FECHA"}};
  BulkInsert mlc_{db_, "MLC", {"CONVENIO", "ANO", "MES", "PERIODO", "NIT", "CONCEPTO", "VALOR"}};
  BulkInsert cptv_{db_, "CPTV", {"CONCEPTO", "CONVENIO"}};
  BulkInsert vcp_{db_, "VCP", {"CONVENIO", "CONCEPTO", "VARIABLE", "VALOR"}};
};

// Every table the generator fills, and the marker.
const char* const kTables[] = {"MLC", "CRG", "CAD", "CPTV", "CPV", "PRO", "DTS", "CNV",  "CPR",
                               "CPT", "FCT", "CNS", "LGJ",  "VSV", "VCP", "RRU", "BENCH"};

constexpr char kMarkerTable[] =
    "CREATE TABLE IF NOT EXISTS BENCH (AGREEMENTS INTEGER, MOVEMENTS INTEGER, SEED INTEGER, "
    "VERSION INTEGER)";
// A bare database's marker says so; a full one's has no such column, as
// before bare databases existed.
constexpr char kMarkerSchemaColumn[] = "ALTER TABLE BENCH ADD COLUMN SCHEMA TEXT";

// What `kvd27 init` adds to the host tables: a bare database goes without.
constexpr char kDropAdditionsSqlite[] =
    "DROP TRIGGER IF EXISTS CAD_VERSION_INS; DROP TRIGGER IF EXISTS CAD_VERSION_UPD; "
    "DROP TRIGGER IF EXISTS CAD_VERSION_DEL; DROP TRIGGER IF EXISTS LGJ_VERSION_INS; "
    "DROP TRIGGER IF EXISTS LGJ_VERSION_UPD; DROP TRIGGER IF EXISTS LGJ_VERSION_DEL; "
    "DROP TRIGGER IF EXISTS CRG_VERSION_INS; DROP TRIGGER IF EXISTS CRG_VERSION_UPD; "
    "DROP TRIGGER IF EXISTS CRG_VERSION_DEL; DROP TABLE IF EXISTS KVD27_VERSION; "
    "DROP INDEX IF EXISTS CPTV_CONVENIO; DROP INDEX IF EXISTS CRG_INFORME";
constexpr char kDropAdditionsPostgres[] =
    "DROP TRIGGER IF EXISTS CAD_VERSION ON CAD; DROP TRIGGER IF EXISTS LGJ_VERSION ON LGJ; "
    "DROP TRIGGER IF EXISTS CRG_VERSION ON CRG; DROP FUNCTION IF EXISTS KVD27_BUMP_VERSION(); "
    "DROP TABLE IF EXISTS KVD27_VERSION; DROP INDEX IF EXISTS CPTV_CONVENIO; "
    "DROP INDEX IF EXISTS CRG_INFORME";

// True when some host table holds a row: the database is someone's data.
bool HoldsRows(Database& db) {
  for (const char* t : kTables) {
    std::unique_ptr<Statement> s;
    if (db.Prepare(std::string("SELECT 1 FROM ") + t + " LIMIT 1", &s).ok() &&
        s->Step() == Statement::StepResult::kRow) {
      return true;
    }
  }
  return false;
}

bool Refuse(const std::string& target, std::string* error) {
  *error = DatabaseForDisplay(target) +
           " holds data that kvd27-bench did not generate; give another database";
  return false;
}

}  // namespace

std::optional<GenerateParams> ReadBenchParams(Database& db) {
  std::unique_ptr<Statement> s;
  // A full database's marker may have no SCHEMA.
  const bool has_schema =
      db.Prepare("SELECT AGREEMENTS, MOVEMENTS, SEED, VERSION, SCHEMA FROM BENCH", &s).ok();
  if ((!has_schema &&
       !db.Prepare("SELECT AGREEMENTS, MOVEMENTS, SEED, VERSION FROM BENCH", &s).ok()) ||
      s->Step() != Statement::StepResult::kRow) {
    return std::nullopt;
  }
  if (s->ColumnInt(3) != kGeneratorVersion) return std::nullopt;
  GenerateParams p;
  p.agreements = s->ColumnInt(0);
  p.movements = s->ColumnInt(1);
  p.seed = static_cast<std::uint64_t>(s->ColumnInt(2));
  p.bare = has_schema && s->ColumnText(4) == "bare";
  return p;
}

bool ResetRunTables(Database& db, std::string* error) {
  // What a run registers beside FCT goes too, or every pass would measure
  // a larger database than the one before. The tables a run makes on a
  // bare database exist only after its first run.
  std::string sql = "DELETE FROM FCT; DELETE FROM CNS; DELETE FROM RRU";
  for (const char* t : {"KVD27_PAGINA", "KVD27_DISENO", "KVD27_ARC", "KVD27_CORRIDA"}) {
    std::unique_ptr<Statement> probe;
    if (db.Prepare(std::string("SELECT 1 FROM ") + t + " LIMIT 1", &probe).ok()) {
      sql += std::string("; DELETE FROM ") + t;
    }
  }
  Status reset = db.Begin();
  if (reset.ok()) reset = db.Exec(sql);
  if (reset.ok()) reset = db.Commit();
  if (!reset.ok()) {
    *error = "cannot reset the invoices of an earlier run: " + reset.message();
    db.Rollback().IgnoreError();
    return false;
  }
  return true;
}

bool Generate(const std::string& target, const GenerateParams& params, bool quiet,
              std::string* error) {
  const bool server = IsServerTarget(target);
  std::unique_ptr<Database> db;
  if (!server && std::filesystem::exists(target)) {
    // A file is only replaced when it is one of ours (or empty).
    if (std::filesystem::file_size(target) > 0) {
      if (Status opened = OpenDatabase(target, /*create=*/false, &db); !opened.ok()) {
        *error = opened.message();
        return false;
      }
      std::unique_ptr<Statement> marker;
      bool ours = db->Prepare("SELECT 1 FROM BENCH", &marker).ok() || !HoldsRows(*db);
      marker.reset();
      db.reset();
      if (!ours) return Refuse(target, error);
    }
    std::error_code ec;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
      std::filesystem::remove(target + suffix, ec);
    }
  }
  const Clock::time_point start = Clock::now();
  if (Status opened = OpenDatabase(target, /*create=*/true, &db); !opened.ok()) {
    *error = opened.message();
    return false;
  }
  if (Status created = CreateSchema(*db); !created.ok()) {
    *error = created.message();
    return false;
  }
  if (params.bare) {
    const bool pg = db->Backend() == "postgresql";
    if (Status dropped = db->Exec(pg ? kDropAdditionsPostgres : kDropAdditionsSqlite);
        !dropped.ok()) {
      *error = "cannot make the schema bare: " + dropped.message();
      return false;
    }
  }
  if (Status marked = db->Exec(kMarkerTable); !marked.ok()) {
    *error = "cannot create the BENCH table: " + marked.message();
    return false;
  }
  // Fails where the column is there already.
  if (params.bare) db->Exec(kMarkerSchemaColumn).IgnoreError();
  if (server) {
    bool ours = false;
    std::unique_ptr<Statement> s;
    if (db->Prepare("SELECT 1 FROM BENCH LIMIT 1", &s).ok()) {
      ours = s->Step() == Statement::StepResult::kRow;
    }
    if (!ours && HoldsRows(*db)) return Refuse(target, error);
    std::string truncate = "TRUNCATE";
    for (const char* t : kTables) truncate += std::string(t == kTables[0] ? " " : ", ") + t;
    if (Status emptied = db->Exec(truncate); !emptied.ok()) {
      *error = "cannot empty the tables: " + emptied.message();
      return false;
    }
  } else {
    // The load is one transaction on a new file: a larger page cache keeps
    // the movement index in memory while it grows.
    db->Exec("PRAGMA cache_size = -262144").IgnoreError();
  }

  Generator g(*db, params);
  if (Status begun = db->Begin(); !begun.ok()) {
    *error = "cannot begin the load: " + begun.message();
    return false;
  }
  // A load that fails names its table; else the commit failed.
  Status committed = g.Load() ? db->Commit() : Status::Refused(g.error());
  if (!committed.ok()) {
    *error = "cannot load the data: " + committed.message();
    db->Rollback().IgnoreError();
    return false;
  }
  if (server) db->Exec("ANALYZE").IgnoreError();
  const double seconds = SecondsSince(start);
  if (!quiet) {
    std::printf("generated %s: %lld agreements x %lld movements, seed %llu%s, in %.1f s\n",
                DatabaseForDisplay(target).c_str(), static_cast<long long>(params.agreements),
                static_cast<long long>(params.movements),
                static_cast<unsigned long long>(params.seed), params.bare ? ", bare schema" : "",
                seconds);
    std::printf("  rows: %s\n", g.Counts().c_str());
  }
  return true;
}

int GenerateCommand(const std::vector<std::string>& args) {
  Args a;
  std::string error;
  GenerateParams p;
  std::int64_t seed = 1;
  bool ok = a.Parse(args, {"db", "agreements", "movements", "seed"}, {"quiet", "bare"}, &error) &&
            a.GetInt("agreements", p.agreements, 1, &p.agreements, &error) &&
            a.GetInt("movements", p.movements, 1, &p.movements, &error) &&
            a.GetInt("seed", seed, 0, &seed, &error);
  if (ok && !a.help() && !a.Has("db")) {
    error = "--db is required";
    ok = false;
  }
  if (!ok) {
    std::fprintf(stderr, "kvd27-bench generate: %s\nTry 'kvd27-bench generate --help'.\n",
                 error.c_str());
    return kExitUsage;
  }
  if (a.help()) {
    std::fputs(
        "usage: kvd27-bench generate --db FILE|URI [--agreements N] [--movements M] [--seed S]\n"
        "                            [--bare]\n"
        "Makes a benchmark host database: N agreements (default 1000) of period 2026/11/01\n"
        "with M movements each (default 50), the same data for the same seed (default 1).\n"
        "--bare: the host tables only, as made without 'kvd27 init' (no KVD27_VERSION,\n"
        "no CPTV_CONVENIO or CRG_INFORME index), and a format using all 24 group slots.\n"
        "An existing database is replaced only when kvd27-bench made it.\n",
        stdout);
    return kExitOk;
  }
  p.seed = static_cast<std::uint64_t>(seed);
  p.bare = a.Has("bare");
  if (!Generate(a.Get("db"), p, a.Has("quiet"), &error)) {
    std::fprintf(stderr, "kvd27-bench generate: %s\n", error.c_str());
    return kExitFailed;
  }
  return kExitOk;
}

}  // namespace kvd27::bench
