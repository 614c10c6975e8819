// The host files as tables of the host database, and the utility functions
// over them.
//
// Numbering. OGENCNS opens a write transaction (BEGIN IMMEDIATE), raises the
// module's counter and leaves the transaction open; the AppendFCT that
// follows inserts the invoice row and commits both. A number is therefore
// kept only together with its invoice: a failed insert rolls the counter
// back, and two connections never draw the same number, because the write
// lock is held from the draw to the commit. A transaction left open (no
// AppendFCT came) is rolled back by the next OGENCNS or by the destructor.
//
// Faults. A failure that means the database cannot serve (locked past the
// timeout, the connection lost, a disk failure) is kept as the call's
// Fault(), whatever host function met it, so that the run ends with
// its cause instead of going on with blank values. It is forgotten when the
// next call of the run opens its files.
//
// Pass-through requests. SetSql reads the whole result at once and Next
// hands out the rows kept. A statement still stepping would hold a read
// snapshot of the connection, and an SQLite connection holding an old
// snapshot cannot take the write lock that OGENCNS needs (it fails at once
// instead of waiting). For the same reason every keyed read is reset as soon
// as its row has been read.
#include "host/local/local_host.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/database.h"
#include "host/local/agreement_variables_cache.h"
#include "host/local/durability_group.h"
#include "host/local/format_lines_cache.h"
#include "host/local/pass_through.h"
#include "host/local/sign_table_cache.h"
#include "host/local/sql_shape.h"
#include "host/local/statement_cache.h"
#include "host/local/third_party_cache.h"

namespace kvd27 {

// The settings LEERVSV answers itself (SetLocalSetting), keys without
// trailing blanks.
class LocalSettings {
 public:
  const std::string* Find(std::string_view key) const {
    for (const auto& [k, v] : settings_) {
      if (k == TrimRight(key)) return &v;
    }
    return nullptr;
  }
  void Set(const std::string& key, std::string value) {
    for (auto& [k, v] : settings_) {
      if (k == TrimRight(key)) {
        v = std::move(value);
        return;
      }
    }
    settings_.emplace_back(std::string(TrimRight(key)), std::move(value));
  }

 private:
  std::vector<std::pair<std::string, std::string>> settings_;
};

// The relations the run opened and closed.
struct Relations {
  std::vector<std::string> log;  // RelationLog()
  int open = 0;                  // opened by the run and not closed
};

struct LocalHost::Impl {
  Impl(LocalHost& h, Database& d, Globals& g, DeviceDialog dlg)
      : host(h), db(d), glo(g), dialog(std::move(dlg)) {}

  // ---- shared ----
  LocalHost& host;
  Database& db;
  Globals& glo;
  std::string error, file_error;  // ErrorText(), FileErrorText()
  StatementCache statements;
  bool number_pending = false;  // OGENCNS's transaction is open

  // ---- one member for each concern ----
  DeviceDialog dialog;
  std::string singular = "PESO", plural = "PESOS";  // O_LETRAS
  Relations relations;
  LocalSettings local_settings;
  PassThrough<MlcRecord> mlc;
  PassThrough<CrgRecord> crg;
  ShapedRequestCache shaped[2];  // MLC's and CRG's
  FormatLinesCache format_lines;
  SignTableCache sign_table;
  AgreementVariablesCache agreement;
  ThirdPartyCache third_party;
  DurabilityGroup durability;

  void Ok() {
    error.clear();
    file_error.clear();
  }
  // Records a failure of the database: `what` names what the host was doing.
  void Fail(std::string_view what) {
    error = std::string(what) + ": " + db.LastError();
    file_error = db.LastErrorCode();
    NoteFault(error);
  }
  // A failure that means the database cannot serve is the call's Fault().
  void NoteFault(const std::string& text) {
    if (db.LastErrorIsUnavailable()) host.RaiseFault(Status::Unavailable(text));
  }
  void NotFound(std::string_view file) {
    error = std::string(file) + ": record not found";
    file_error.clear();
  }

  // The kept statement `k`, prepared from `sql` on first use; null when it
  // cannot be prepared (error texts set).
  Statement* Cached(Kept k, std::string_view sql, std::string_view what) {
    std::unique_ptr<Statement>& slot = statements[k];
    if (!slot) {
      slot = db.Prepare(sql);
      if (!slot) Fail(what);
    }
    return slot.get();
  }

  // Runs a keyed read: binds the keys (trailing blanks removed, as they are
  // stored), and on a row calls fill(statement). 1 found, 0 not found, -1
  // failed (error texts set).
  template <typename Fill>
  int GetByKey(Kept k, std::string_view sql, std::string_view file,
               std::initializer_list<std::string_view> keys, Fill fill) {
    std::string what = std::string(file) + ": get by key";
    Statement* s = Cached(k, sql, what);
    if (!s) return -1;
    ResetOnExit reset(s);
    int i = 1;
    for (std::string_view key : keys) s->BindText(i++, TrimRight(key));
    switch (s->Step()) {
      case Statement::StepResult::kRow:
        fill(*s);
        Ok();
        return 1;
      case Statement::StepResult::kDone:
        NotFound(file);
        return 0;
      case Statement::StepResult::kError:
        break;
    }
    Fail(what);
    return -1;
  }

  // Ends the numbering transaction without keeping its number.
  void DropNumber() {
    if (number_pending) db.Rollback();
    number_pending = false;
  }

  // Reads the concepts and variables of agreement `convenio` in one request
  // (local_host_variables.cc). False when it failed (error texts set).
  bool LoadAgreement(std::string_view convenio, const char* what);
};

LocalHost::LocalHost(Database& db, Globals& glo, DeviceDialog dialog)
    : impl_(std::make_unique<Impl>(*this, db, glo, std::move(dialog))) {}

LocalHost::~LocalHost() {
  impl_->DropNumber();
  impl_->db.BatchReads(false);
}

void LocalHost::SetCurrencyWords(std::string singular, std::string plural) {
  impl_->singular = std::move(singular);
  impl_->plural = std::move(plural);
}

Globals& LocalHost::glo() { return impl_->glo; }

std::string LocalHost::ErrorText() { return impl_->error; }
std::string LocalHost::FileErrorText() { return impl_->file_error; }

std::string LocalHost::O_LETRAS(std::int64_t amount) {
  return SpanishAmountInWords(amount, impl_->singular, impl_->plural);
}

void LocalHost::O_GETDEV() {
  impl_->third_party.Forget();
  impl_->db.EndReads();
  if (impl_->dialog) {
    impl_->dialog(impl_->glo.PRT);
  } else {
    impl_->glo.PRT.PROCESO.clear();  // no dialog: no output chosen
  }
}

// ---- relations and pass-through requests -----------------------------------

const std::vector<std::string>& LocalHost::RelationLog() const { return impl_->relations.log; }

void LocalHost::Open(HostFile f) {
  impl_->third_party.Forget();
  impl_->relations.log.push_back(std::string("open ") + HostFileLabel(f));
  if (impl_->relations.open++ == 0) {
    ClearFault();  // a new call of the run
    // A run reads a few dozen rows per invoice; one snapshot for them spares
    // each its own read transaction. It ends at every number drawn, before
    // anything waits for a person, and when the run closes its files.
    impl_->db.BatchReads(true);
  }
}

void LocalHost::Close(HostFile f) {
  impl_->third_party.Forget();
  impl_->relations.log.push_back(std::string("close ") + HostFileLabel(f));
  if (impl_->relations.open > 0 && --impl_->relations.open == 0) impl_->db.BatchReads(false);
  if (f == HostFile::MLC) impl_->mlc.Clear();
  if (f == HostFile::CRG) impl_->crg.Clear();
}

namespace {

template <std::size_t N>
void Read(Statement& s, int column, CString<N>* field) {
  if (column >= 0) field->assign(s.ColumnText(column));
}

// Reads the whole result of `s` into `out`, turning each row into a record
// with `make`. False when the first step fails (the request is refused); a
// later failure is kept in `out` for Next to report after the rows read.
template <typename Record, typename Make, typename Fault>
bool ReadAll(Database& db, Statement& s, PassThrough<Record>* out, Make make, Fault note_fault) {
  bool first = true;
  for (;;) {
    switch (s.Step()) {
      case Statement::StepResult::kRow:
        out->rows.push_back(make());
        first = false;
        continue;
      case Statement::StepResult::kDone:
        return true;
      case Statement::StepResult::kError:
        if (first) return false;
        out->read_failed = true;
        out->error = "next row: " + db.LastError();
        out->file_error = db.LastErrorCode();
        note_fault(out->error);
        return true;
    }
  }
}

// The statement that runs `sql` for a file whose kept pass-through
// statement is `s`, the request's literals bound: the kept one when the
// request has its shape (or, having none, its text), else a new one that
// replaces it. A text the database refuses in its shape is sent as it
// stands, so that its own error is reported. Null when no statement could
// be prepared; else *shaped tells whether it runs the request's shape.
Statement* PrepareRequest(Database& db, std::unique_ptr<Statement>& s, ShapedRequestCache& kept,
                          std::string_view sql, bool* shaped_out) {
  SqlShape& shape = kept.shape;
  bool shaped = sql.find('\0') == std::string_view::npos && ShapeOf(sql, &shape);
  const std::string_view key = shaped ? std::string_view(shape.text) : sql;
  if (s && kept.shaped == shaped && kept.key == key) {
    s->Reset();
  } else {
    kept.key.clear();
    s = shaped ? db.Prepare(key) : nullptr;
    if (!s) {
      shaped = false;
      s = db.Prepare(sql);
    }
    if (!s) return nullptr;
    kept.key = std::string(shaped ? std::string_view(shape.text) : sql);
    kept.shaped = shaped;
  }
  if (shaped) {
    for (std::size_t i = 0; i < shape.values.size(); ++i) {
      s->BindText(static_cast<int>(i + 1), shape.values[i]);
    }
  }
  *shaped_out = shaped;
  return s.get();
}

// The rows of a movement request (MLC), by the names of their columns.
template <typename Fault>
bool ReadMovements(Database& db, Statement& s, PassThrough<MlcRecord>* out, Fault note_fault) {
  const int c[] = {s.ColumnIndex("CONVENIO"), s.ColumnIndex("ANO"), s.ColumnIndex("MES"),
                   s.ColumnIndex("PERIODO"),  s.ColumnIndex("NIT"), s.ColumnIndex("CONCEPTO"),
                   s.ColumnIndex("VALOR")};
  return ReadAll(
      db, s, out,
      [&] {
        MlcRecord r;
        Read(s, c[0], &r.CONVENIO);
        Read(s, c[1], &r.ANO);
        Read(s, c[2], &r.MES);
        Read(s, c[3], &r.PERIODO);
        Read(s, c[4], &r.NIT);
        Read(s, c[5], &r.CONCEPTO);
        if (c[6] >= 0) r.VALOR = s.ColumnReal(c[6]);
        return r;
      },
      note_fault);
}

// The rows of a format request (CRG), by the names of their columns.
template <typename Fault>
bool ReadFormatLines(Database& db, Statement& s, PassThrough<CrgRecord>* out, Fault note_fault) {
  const int c[] = {s.ColumnIndex("INFORME"),  s.ColumnIndex("RENGLON"),     s.ColumnIndex("AGRNGR"),
                   s.ColumnIndex("AGRGRV"),   s.ColumnIndex("DESCRIPCION"), s.ColumnIndex("CUENTA"),
                   s.ColumnIndex("IND_NETO"), s.ColumnIndex("NATURALEZA")};
  return ReadAll(
      db, s, out,
      [&] {
        CrgRecord r;
        Read(s, c[0], &r.INFORME);
        Read(s, c[1], &r.RENGLON);
        Read(s, c[2], &r.AGRNGR);
        Read(s, c[3], &r.AGRGRV);
        Read(s, c[4], &r.DESCRIPCION);
        Read(s, c[5], &r.CUENTA);
        if (c[6] >= 0) r.IND_NETO = static_cast<Byte>(s.ColumnInt(c[6]) & 0xFF);
        Read(s, c[7], &r.NATURALEZA);
        return r;
      },
      note_fault);
}

// Whether the rows of a format request may be kept: nothing but the
// table's own columns can make them.
bool FormatRowsKeepable(const SqlShape& shape) {
  return ReadsOnlyColumnsOf(shape, "CRG",
                            {"ID", "INFORME", "RENGLON", "AGRNGR", "AGRGRV", "DESCRIPCION",
                             "CUENTA", "IND_NETO", "NATURALEZA"});
}

}  // namespace

bool LocalHost::SetSql(HostFile f, std::string_view sql) {
  Impl& m = *impl_;
  m.third_party.Forget();
  const std::string label = HostFileLabel(f);
  if (f != HostFile::MLC && f != HostFile::CRG) {
    m.error = label + ": the file takes no SQL request";
    m.file_error.clear();
    return false;
  }
  const bool format = f == HostFile::CRG;
  // The format request of the invoice before, its table unchanged since.
  const bool after_format_load = format && m.format_lines.TakeFresh();
  if (after_format_load) {
    if (const std::vector<CrgRecord>* kept = m.format_lines.Find(sql)) {
      m.crg.Clear();
      m.crg.rows = *kept;
      m.Ok();
      return true;
    }
  }
  if (format) {
    m.format_lines.Drop();
    m.crg.Clear();
  } else {
    m.mlc.Clear();
  }

  const std::string what = label + ": SQL request refused";
  ShapedRequestCache& kept = m.shaped[format ? 1 : 0];
  bool shaped = false;
  Statement* s = PrepareRequest(m.db, m.statements[format ? Kept::kPassCrg : Kept::kPassMlc], kept,
                                sql, &shaped);
  if (!s) {
    m.Fail(what);
    return false;
  }
  ResetOnExit done(s);
  auto note_fault = [&](const std::string& e) { m.NoteFault(label + ": " + e); };
  bool ok;
  if (!format) {
    ok = ReadMovements(m.db, *s, &m.mlc, note_fault);
  } else {
    ok = ReadFormatLines(m.db, *s, &m.crg, note_fault);
    if (ok && !m.crg.read_failed && after_format_load && m.format_lines.VersionKnown() && shaped &&
        FormatRowsKeepable(kept.shape)) {
      m.format_lines.Keep(sql, m.crg.rows);
    }
  }
  if (!ok) {
    m.Fail(what);
    return false;
  }
  m.Ok();
  return true;
}

bool LocalHost::Next(HostFile f) {
  Impl& m = *impl_;
  auto next = [&](auto& pt, auto* buffer) {
    if (pt.next < pt.rows.size()) {
      *buffer = pt.rows[pt.next++];
      return true;
    }
    if (pt.read_failed) {
      m.error = std::string(HostFileLabel(f)) + ": " + pt.error;
      m.file_error = pt.file_error;
    } else {
      m.error = std::string(HostFileLabel(f)) + ": no more rows";
      m.file_error.clear();
    }
    return false;
  };
  if (f == HostFile::MLC) return next(m.mlc, &mlc);
  if (f == HostFile::CRG) return next(m.crg, &crg);
  m.error = std::string(HostFileLabel(f)) + ": the file has no SQL request";
  m.file_error.clear();
  return false;
}

// A value as a string literal of a pass-through request.
std::string LocalHost::FNSQLFMT(std::string_view value) {
  std::string literal;
  literal.reserve(value.size() + 2);
  literal += '\'';
  for (char c : value) {
    if (c == '\'') literal += '\'';
    literal += c;
  }
  literal += '\'';
  return literal;
}

// ---- reads by key ------------------------------------------------------------

bool LocalHost::GetCPTV() {
  Impl& m = *impl_;
  if (!m.agreement.ByAgreement(m.db)) {
    int r =
        m.GetByKey(Kept::kConcept, "SELECT CONCEPTO FROM CPTV WHERE CONCEPTO = ? AND CONVENIO = ?",
                   "CPTV", {cptv.CONCEPTO.str(), cptv.CONVENIO.str()}, [](Statement&) {});
    return r == 1;  // the record has no fields besides its key
  }
  const std::string_view conv = TrimRight(cptv.CONVENIO.str());
  if (!m.agreement.HasConceptsOf(conv) && !m.LoadAgreement(conv, "CPTV: get by key")) {
    return false;
  }
  if (m.agreement.HasConcept(TrimRight(cptv.CONCEPTO.str()))) {
    m.Ok();
    return true;
  }
  m.NotFound("CPTV");
  return false;
}

bool LocalHost::GetCPV() {
  const ThirdPartyCache::Row* k = impl_->third_party.TakePeriod(
      {cpv.CONVENIO.str(), cpv.ANO.str(), cpv.MES.str(), cpv.PRD.str()});
  impl_->third_party.Forget();
  if (k) {
    if (!k->found) {
      cpv.MENSAJE.clear();
      cpv.FECHA = 0;
      impl_->NotFound("CPV");
      return false;
    }
    cpv.MENSAJE.assign(k->text);
    cpv.FECHA = static_cast<Date>(k->date);
    impl_->Ok();
    return true;
  }
  int r = impl_->GetByKey(
      Kept::kPeriod,
      "SELECT MENSAJE, FECHA FROM CPV WHERE CONVENIO = ? AND ANO = ? AND MES = ? AND PRD = ?",
      "CPV", {cpv.CONVENIO.str(), cpv.ANO.str(), cpv.MES.str(), cpv.PRD.str()},
      [this](Statement& s) {
        cpv.MENSAJE.assign(s.ColumnText(0));
        cpv.FECHA = static_cast<Date>(s.ColumnInt(1));
      });
  if (r != 1) {
    cpv.MENSAJE.clear();
    cpv.FECHA = 0;
  }
  return r == 1;
}

bool LocalHost::GetPRO() {
  Impl& m = *impl_;
  m.third_party.Forget();
  // The record's fields from the columns from `first` on, or cleared.
  auto fill = [this](Statement& s, int first) {
    pro.NOMBRE.assign(s.ColumnText(first));
    pro.NITNUM.assign(s.ColumnText(first + 1));
    pro.DV.assign(s.ColumnText(first + 2));
    pro.DIRECCION.assign(s.ColumnText(first + 3));
    pro.TELEFONO.assign(s.ColumnText(first + 4));
  };
  auto clear = [this] {
    pro.NOMBRE.clear();
    pro.NITNUM.clear();
    pro.DV.clear();
    pro.DIRECCION.clear();
    pro.TELEFONO.clear();
  };
  const std::string_view convenio = TrimRight(mlc.CONVENIO.str());
  if (!convenio.empty()) {
    // The group and the period the run asks for next, from the movement
    // row it is on. A request that fails here (a table missing, say) is
    // left to the reads one by one, so each reports its own failure.
    Statement* s = m.Cached(
        Kept::kThirdParty,
        "SELECT 0, NOMBRE, NITNUM, DV, DIRECCION, TELEFONO, CAST(NULL AS BIGINT) FROM PRO "
        "WHERE NIT = ? "
        "UNION ALL SELECT 1, DESCRIPCION, NULL, NULL, NULL, NULL, CAST(NULL AS BIGINT) FROM DTS "
        "WHERE TIPO = ? AND CODIGO = ? "
        "UNION ALL SELECT 2, MENSAJE, NULL, NULL, NULL, NULL, FECHA FROM CPV "
        "WHERE CONVENIO = ? AND ANO = ? AND MES = ? AND PRD = ?",
        "PRO: get by key");
    if (s) {
      ResetOnExit reset(s);
      const std::string_view dts_keys[] = {"Grupo", convenio};
      const std::string_view cpv_keys[] = {convenio, TrimRight(mlc.ANO.str()),
                                           TrimRight(mlc.MES.str()), TrimRight(mlc.PERIODO.str())};
      int i = 1;
      s->BindText(i++, TrimRight(pro.NIT.str()));
      for (std::string_view k : dts_keys) s->BindText(i++, k);
      for (std::string_view k : cpv_keys) s->BindText(i++, k);
      ThirdPartyCache::Row dts_row, cpv_row;
      dts_row.keys.assign(std::begin(dts_keys), std::end(dts_keys));
      cpv_row.keys.assign(std::begin(cpv_keys), std::end(cpv_keys));
      bool pro_found = false;
      Statement::StepResult r;
      while ((r = s->Step()) == Statement::StepResult::kRow) {
        const std::int64_t kind = s->ColumnInt(0);
        if (kind == 0 && !pro_found) {
          pro_found = true;
          fill(*s, 1);
        } else if (kind == 1 && !dts_row.found) {
          dts_row.found = true;
          dts_row.text = std::string(s->ColumnText(1));
        } else if (kind == 2 && !cpv_row.found) {
          cpv_row.found = true;
          cpv_row.text = std::string(s->ColumnText(1));
          cpv_row.date = s->ColumnInt(6);
        }
      }
      if (r == Statement::StepResult::kDone) {
        dts_row.valid = cpv_row.valid = true;
        m.third_party.Keep(std::move(dts_row), std::move(cpv_row));
        if (!pro_found) {
          clear();
          m.NotFound("PRO");
          return false;
        }
        m.Ok();
        return true;
      }
    }
  }
  int r = m.GetByKey(Kept::kPro,
                     "SELECT NOMBRE, NITNUM, DV, DIRECCION, TELEFONO FROM PRO WHERE NIT = ?", "PRO",
                     {pro.NIT.str()}, [&](Statement& s) { fill(s, 0); });
  if (r != 1) clear();
  return r == 1;
}

bool LocalHost::FetchDTS() {
  if (const ThirdPartyCache::Row* k =
          impl_->third_party.TakeGroup({dts.TIPO.str(), dts.CODIGO.str()})) {
    if (!k->found) {
      dts.DESCRIPCION.clear();
      impl_->NotFound("DTS");
      return false;
    }
    dts.DESCRIPCION.assign(k->text);
    impl_->Ok();
    return true;
  }
  int r = impl_->GetByKey(Kept::kDts, "SELECT DESCRIPCION FROM DTS WHERE TIPO = ? AND CODIGO = ?",
                          "DTS", {dts.TIPO.str(), dts.CODIGO.str()},
                          [this](Statement& s) { dts.DESCRIPCION.assign(s.ColumnText(0)); });
  if (r != 1) dts.DESCRIPCION.clear();
  return r == 1;
}

// ---- appends -----------------------------------------------------------------

bool LocalHost::NumberPending() const { return impl_->number_pending; }

bool LocalHost::OGENCNS() {
  Impl& m = *impl_;
  m.third_party.Forget();
  m.DropNumber();  // a number drawn before and never registered is not kept
  const std::string module(TrimRight(m.glo.MODULO.str()));
  const std::string what = "CNS: cannot draw a number for module " + module;
  if (!m.db.Begin()) {
    m.Fail(what);
    return false;
  }
  m.number_pending = true;
  // A server is asked once: one statement raises the counter and returns
  // it. SQLite, which has no round trips to spare, reads it back instead:
  // RETURNING costs it a temporary table per statement, and the write lock
  // keeps the counter as it is meanwhile.
  const bool returning = m.db.Backend() != "sqlite";
  Statement* raise = m.Cached(Kept::kCounterRaise,
                              returning ? "INSERT INTO CNS (MODULO, CONSECUTIVO) VALUES (?, 1) "
                                          "ON CONFLICT (MODULO) DO UPDATE "
                                          "SET CONSECUTIVO = COALESCE(CNS.CONSECUTIVO, 0) + 1 "
                                          "RETURNING CONSECUTIVO"
                                        : "INSERT INTO CNS (MODULO, CONSECUTIVO) VALUES (?, 1) "
                                          "ON CONFLICT (MODULO) DO UPDATE "
                                          "SET CONSECUTIVO = COALESCE(CNS.CONSECUTIVO, 0) + 1",
                              what);
  Statement* read = returning ? raise
                              : m.Cached(Kept::kCounterRead,
                                         "SELECT CONSECUTIVO FROM CNS WHERE MODULO = ?", what);
  std::int64_t number = 0;
  bool drawn = false;
  if (raise && read) {
    ResetOnExit reset_raise(raise);
    ResetOnExit reset_read(returning ? nullptr : read);
    raise->BindText(1, module);
    const bool raised = returning || raise->Step() == Statement::StepResult::kDone;
    if (!returning) read->BindText(1, module);
    if (raised && read->Step() == Statement::StepResult::kRow && !read->ColumnIsNull(0)) {
      number = read->ColumnInt(0);
      drawn = read->Step() == Statement::StepResult::kDone;
    }
    if (!drawn) m.Fail(what);
  }
  if (drawn && (number < 1 || number > std::numeric_limits<Long>::max())) {
    drawn = false;
    m.error = what + ": the counter " + std::to_string(number) + " is out of range";
    m.file_error.clear();
  }
  if (!drawn) {
    m.DropNumber();
    return false;
  }
  cns.MODULO.assign(module);
  cns.CONSECUTIVO = static_cast<Long>(number);
  m.Ok();
  return true;
}

bool LocalHost::AppendFCT() {
  Impl& m = *impl_;
  const char* what = "FCT: cannot register the invoice";
  Statement* s = m.Cached(Kept::kInvoiceAdd,
                          "INSERT INTO FCT (CNSFCT, CIA, TIPO, NIT, N_FACTURA, FECHA, FECHA_VEN, "
                          "DIAS, USUARIO, GRUPO, ANO, MES, PRD) "
                          "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                          what);
  bool inserted = false, committed = false;
  if (s) {
    // A refused invoice row gives its number back: the whole transaction
    // is rolled back anyway.
    s->SetFailureEndsTransaction();
    ResetOnExit reset(s);
    s->BindText(1, fct.CNSFCT.trimmed());
    s->BindText(2, fct.CIA.trimmed());
    s->BindText(3, fct.TIPO.trimmed());
    s->BindText(4, fct.NIT.trimmed());
    s->BindText(5, fct.N_FACTURA.trimmed());
    s->BindInt(6, fct.FECHA);
    s->BindInt(7, fct.FECHA_VEN);
    s->BindInt(8, fct.DIAS);
    s->BindText(9, fct.USUARIO.trimmed());
    s->BindText(10, fct.GRUPO.trimmed());
    s->BindText(11, fct.ANO.trimmed());
    s->BindText(12, fct.MES.trimmed());
    s->BindText(13, fct.PRD.trimmed());
    // The row and the commit of its number go together (one exchange with
    // a server).
    if (m.number_pending) {
      committed = m.db.StepAndCommit(*s, &inserted);
    } else {
      inserted = committed = s->Step() == Statement::StepResult::kDone;
    }
    if (!inserted) m.Fail(what);
  }
  if (!inserted) {
    m.DropNumber();  // the number drawn for this invoice is not kept
    return false;
  }
  if (m.number_pending) {
    m.number_pending = false;
    if (!committed) {
      m.Fail(what);
      m.db.Rollback();
      return false;
    }
  }
  if (m.db.CommitsNeedSync()) m.durability.Registered();
  m.Ok();
  return true;
}

bool LocalHost::RegistrationsDurable(bool now) {
  Impl& m = *impl_;
  if (now) {
    m.third_party.Forget();  // the run is about to wait
    m.db.EndReads();
  }
  if (m.durability.empty()) return true;
  if (!now && !m.durability.Due()) return false;
  if (!m.db.SyncCommits()) {
    m.Fail("FCT: cannot make the registered invoices durable");
    RaiseFault(Status::Unavailable(m.error));
    return false;
  }
  m.durability.Synced();
  return true;
}

void LocalHost::AppendRRU() {
  Impl& m = *impl_;
  const char* what = "RRU: cannot append the trace line";
  Statement* s = m.Cached(Kept::kTraceAdd, "INSERT INTO RRU (TEXTO) VALUES (?)", what);
  if (!s) return;
  ResetOnExit reset(s);
  s->BindText(1, rru.TEXTO.trimmed());
  if (s->Step() == Statement::StepResult::kDone) {
    m.Ok();
  } else {
    m.Fail(what);
  }
}

// ---- utility functions ---------------------------------------------------------

void LocalHost::SetLocalSetting(const std::string& key, std::string value) {
  impl_->local_settings.Set(key, std::move(value));
}

std::string LocalHost::LEERVSV(std::string_view key, Byte /*flag*/, std::string_view description,
                               std::string_view type, std::string_view /*initial*/) {
  Impl& m = *impl_;
  if (const std::string* local = m.local_settings.Find(key)) return *local;
  std::string value;
  int r = m.GetByKey(Kept::kSettingGet, "SELECT VALOR FROM VSV WHERE CLAVE = ?", "VSV", {key},
                     [&](Statement& s) { value = s.ColumnText(0); });
  if (r != 0) return value;
  // A setting read for the first time gets its row, with an empty value, so
  // that it can be listed and set.
  const char* what = "VSV: cannot add the setting";
  Statement* s = m.Cached(Kept::kSettingAdd,
                          "INSERT INTO VSV (CLAVE, VALOR, DESCRIPCION, TIPO) VALUES (?, '', ?, ?) "
                          "ON CONFLICT (CLAVE) DO NOTHING",
                          what);
  if (!s) return value;
  ResetOnExit reset(s);
  s->BindText(1, TrimRight(key));
  s->BindText(2, TrimRight(description));
  s->BindText(3, TrimRight(type));
  if (s->Step() != Statement::StepResult::kDone) m.Fail(what);
  return value;
}

bool LocalHost::Impl::LoadAgreement(std::string_view convenio, const char* what) {
  agreement.StartJoint();
  Statement* s = Cached(Kept::kAgreement, AgreementVariablesCache::kJointRequest, what);
  if (!s) return false;
  ResetOnExit reset(s);
  s->BindText(1, convenio);
  s->BindText(2, convenio);
  if (!agreement.FillJoint(*s, convenio)) {
    Fail(what);
    return false;
  }
  return true;
}

std::string LocalHost::VARCPTVGEN(std::string_view convenio, std::string_view concepto,
                                  std::string_view name, Byte /*flag*/) {
  Impl& m = *impl_;
  const std::string_view conv = TrimRight(convenio);
  if (!m.agreement.HasVariablesOf(conv) && m.agreement.ByAgreement(m.db)) {
    if (!m.LoadAgreement(conv, "VCP: get by key")) return std::string();
  } else if (!m.agreement.HasVariablesOf(conv)) {
    m.agreement.StartVariables();
    Statement* s =
        m.Cached(Kept::kVariables, AgreementVariablesCache::kVariablesRequest, "VCP: get by key");
    if (!s) return std::string();
    ResetOnExit reset(s);
    s->BindText(1, conv);
    if (!m.agreement.FillVariables(*s, conv)) {
      m.Fail("VCP: get by key");
      return std::string();
    }
  }
  const AgreementVariablesCache::Variable* found =
      m.agreement.FindVariable(TrimRight(concepto), TrimRight(name));
  if (!found) {
    m.NotFound("VCP");
    return std::string();
  }
  m.Ok();
  return found->valor;
}

void LocalHost::O_CARGARCAD() {
  Impl& m = *impl_;
  m.third_party.Forget();
  // A new invoice reads its agreement's concepts and variables afresh.
  m.agreement.ForgetInvoice();
  // The sign table is loaded again only when CAD or LGJ changed (their
  // version rows are kept by triggers) or someone else refilled the queue.
  // The format lines' version comes in the same request: the format is
  // read right after this.
  std::int64_t version = -1, format_version = -1;
  if (Statement* v = m.Cached(Kept::kVersions,
                              // A range of the key, not an IN list: SQLite would build a
                              // table for the list on every run of the statement.
                              "SELECT SUM(CASE WHEN TABLA IN ('CAD', 'LGJ') THEN VERSION END) + "
                              "1000000 * COUNT(CASE WHEN TABLA IN ('CAD', 'LGJ') THEN 1 END), "
                              "MAX(CASE WHEN TABLA = 'CRG' THEN VERSION END) FROM KVD27_VERSION "
                              "WHERE TABLA BETWEEN 'CAD' AND 'LGJ'",
                              "KVD27_VERSION: cannot read")) {
    ResetOnExit reset(v);
    if (v->Step() == Statement::StepResult::kRow) {
      if (!v->ColumnIsNull(0)) version = v->ColumnInt(0);
      if (!v->ColumnIsNull(1)) format_version = v->ColumnInt(1);
    }
  }
  m.format_lines.NoteVersion(format_version);
  m.Ok();
  if (m.sign_table.Current(version, m.glo.QCAD)) {
    lgj.INFORME = m.sign_table.report();
    return;
  }
  m.glo.QCAD.Free();
  if (Statement* s = m.Cached(Kept::kSignTable,
                              "SELECT AGRUPACION, CONCEPTO, SIGNO, PORCENTAJE FROM CAD ORDER BY ID",
                              "CAD: cannot read the sign table")) {
    ResetOnExit reset(s);
    Statement::StepResult r;
    while ((r = s->Step()) == Statement::StepResult::kRow) {
      QcadEntry e;
      e.AGRUPACION = s->ColumnText(0);
      e.CONCEPTO = s->ColumnText(1);
      e.SIGNO = s->ColumnText(2);  // its first character
      e.PORCENTAJE = s->ColumnReal(3);
      m.glo.QCAD.Add(e);
    }
    if (r == Statement::StepResult::kError) m.Fail("CAD: cannot read the sign table");
  }
  lgj.INFORME.clear();
  if (Statement* s = m.Cached(Kept::kReport, "SELECT INFORME FROM LGJ", "LGJ: cannot read")) {
    ResetOnExit reset(s);
    Statement::StepResult r = s->Step();
    if (r == Statement::StepResult::kRow) lgj.INFORME.assign(s->ColumnText(0));
    if (r == Statement::StepResult::kError) m.Fail("LGJ: cannot read");
  }
  m.sign_table.Loaded(m.error.empty() ? version : -1, m.glo.QCAD, lgj.INFORME.str());
}

}  // namespace kvd27
