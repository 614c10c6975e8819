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

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <utility>

#include "db/database.h"
#include "host/local/sql_shape.h"

namespace kvd27 {
namespace {

// Resets a cached statement when the scope that used it ends.
class ResetOnExit {
 public:
  explicit ResetOnExit(Statement* s) : s_(s) {}
  ~ResetOnExit() {
    if (s_) s_->Reset();
  }
  ResetOnExit(const ResetOnExit&) = delete;
  ResetOnExit& operator=(const ResetOnExit&) = delete;

 private:
  Statement* s_;
};

// The rows of one pass-through request.
template <typename Record>
struct PassThrough {
  std::vector<Record> rows;
  std::size_t next = 0;
  bool read_failed = false;  // a row after the kept ones could not be read
  std::string error, file_error;

  void Clear() {
    rows.clear();
    next = 0;
    read_failed = false;
    error.clear();
    file_error.clear();
  }
};

template <std::size_t N>
void Read(Statement& s, int column, CString<N>* field) {
  if (column >= 0) field->assign(s.ColumnText(column));
}

}  // namespace

struct LocalHost::Impl {
  Impl(LocalHost& h, Database& d, Globals& g, DeviceDialog dlg)
      : host(h), db(d), glo(g), dialog(std::move(dlg)) {}

  LocalHost& host;

  Database& db;
  Globals& glo;
  DeviceDialog dialog;
  std::string singular = "PESO", plural = "PESOS";
  std::vector<std::pair<std::string, std::string>> local_settings;
  std::vector<std::string> relation_log;
  std::string error, file_error;  // ErrorText(), FileErrorText()
  int open_files = 0;             // opened by the run and not closed
  bool number_pending = false;    // OGENCNS's transaction is open
  // Registrations committed but not yet synced, and when the first was.
  int unsynced = 0;
  std::chrono::steady_clock::time_point first_unsynced;

  PassThrough<MlcRecord> mlc;
  PassThrough<CrgRecord> crg;

  // Statements prepared on first use and kept for the life of the host.
  // What O_CARGARCAD loaded last, and the table versions it loaded.
  std::int64_t qcad_version = -1;
  std::uint64_t qcad_generation = 0;
  // The format lines' version as O_CARGARCAD read it for this invoice (-1
  // unknown), and the last format request with its rows: a run sends the
  // same request for every invoice, and while the table's version stays the
  // same its rows do too.
  std::int64_t crg_version = -1;
  bool crg_version_fresh = false;  // read since the last format request
  bool crg_kept = false;
  std::int64_t crg_kept_version = -1;
  std::string crg_kept_sql;
  std::vector<CrgRecord> crg_kept_rows;
  std::string lgj_informe;
  std::unique_ptr<Statement> version_get;
  // The last pass-through statement of MLC and of CRG, with its text.
  std::unique_ptr<Statement> pass_stmt[2];
  std::string pass_sql[2];  // its text, or its shape's
  bool pass_shaped[2] = {false, false};
  SqlShape pass_shape[2];
  // The concept variables of one agreement, read once per invoice: the
  // format load and the valuation ask for the same few names many times.
  struct Variable {
    std::string concepto, variable, valor;
  };
  // The concepts of one agreement, read once per invoice where the table
  // has the index for it (a database made before it existed has not).
  int cptv_indexed = -1;  // not yet known
  bool cptv_loaded = false;
  std::string cptv_convenio;
  std::vector<std::string> cptv_concepts;
  bool CptvByAgreement() {
    if (cptv_indexed < 0) {
      const char* sql = db.Backend() == "postgresql"
                            ? "SELECT COUNT(*) FROM pg_indexes WHERE schemaname = current_schema() "
                              "AND indexname = 'cptv_convenio'"
                            : "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND "
                              "name = 'CPTV_CONVENIO'";
      std::unique_ptr<Statement> s = db.Prepare(sql);
      cptv_indexed = s && s->Step() == Statement::StepResult::kRow && s->ColumnInt(0) > 0 ? 1 : 0;
    }
    return cptv_indexed == 1;
  }
  bool vcp_loaded = false;
  std::string vcp_convenio;
  std::vector<Variable> vcp_rows;
  // Both of one agreement in one request, where the concepts have their
  // index: an invoice asks for both, and a server answers once.
  bool LoadAgreement(std::string_view conv, const char* what) {
    cptv_loaded = vcp_loaded = false;
    cptv_concepts.clear();
    vcp_rows.clear();
    // No ORDER BY: SQLite would sort the union; each part comes by its index
    // and the variables are put in key order here.
    Statement* s = Cached(agreement_all,
                          "SELECT 0, CONCEPTO, NULL, NULL FROM CPTV WHERE CONVENIO = ? "
                          "UNION ALL SELECT 1, CONCEPTO, VARIABLE, VALOR FROM VCP "
                          "WHERE CONVENIO = ?",
                          what);
    if (!s) return false;
    ResetOnExit reset(s);
    s->BindText(1, conv);
    s->BindText(2, conv);
    Statement::StepResult r;
    while ((r = s->Step()) == Statement::StepResult::kRow) {
      if (s->ColumnInt(0) == 0) {
        cptv_concepts.emplace_back(s->ColumnText(1));
      } else {
        vcp_rows.push_back({std::string(s->ColumnText(1)), std::string(s->ColumnText(2)),
                            std::string(s->ColumnText(3))});
      }
    }
    if (r == Statement::StepResult::kError) {
      Fail(what);
      cptv_concepts.clear();
      vcp_rows.clear();
      return false;
    }
    // The order of ORDER BY CONCEPTO, VARIABLE (byte order on both
    // databases; the key is unique), on the stored texts.
    std::sort(vcp_rows.begin(), vcp_rows.end(), [](const Variable& a, const Variable& b) {
      return a.concepto != b.concepto ? a.concepto < b.concepto : a.variable < b.variable;
    });
    for (Variable& v : vcp_rows) {
      v.concepto.resize(TrimRight(v.concepto).size());
      v.variable.resize(TrimRight(v.variable).size());
    }
    cptv_loaded = vcp_loaded = true;
    cptv_convenio = vcp_convenio = std::string(conv);
    return true;
  }

  // An invoice asks for its third party, then for its agreement's group
  // and its period, keyed by the movement row it is on: the three are read
  // in one request (one round trip to a server), and the group and the
  // period are kept for the two questions that follow, if they ask for the
  // same keys, until anything else is asked or the run waits.
  struct KeptRow {
    bool valid = false, found = false;
    std::vector<std::string> keys;
    std::string text;       // DTS: DESCRIPCION; CPV: MENSAJE
    std::int64_t date = 0;  // CPV: FECHA
  };
  KeptRow kept_dts, kept_cpv;
  void Forget() { kept_dts.valid = kept_cpv.valid = false; }
  // The kept row for `keys`, once; null when there is none.
  static const KeptRow* Take(KeptRow& kept, std::initializer_list<std::string_view> keys) {
    if (!kept.valid || kept.keys.size() != keys.size()) return nullptr;
    kept.valid = false;
    std::size_t i = 0;
    for (std::string_view k : keys) {
      if (kept.keys[i++] != TrimRight(k)) return nullptr;
    }
    return &kept;
  }

  std::unique_ptr<Statement> party_get;
  std::unique_ptr<Statement> vsv_get, vsv_add, vcp_get, cptv_get, agreement_all, cpv_get, pro_get,
      dts_get, fct_add, rru_add, cns_raise, cns_read, cad_all, lgj_get;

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
  void NoteFault(const std::string& text) {
    if (db.LastErrorIsUnavailable()) host.RaiseFault(Status::Unavailable(text));
  }
  void NotFound(std::string_view file) {
    error = std::string(file) + ": record not found";
    file_error.clear();
  }

  Statement* Cached(std::unique_ptr<Statement>& slot, std::string_view sql, std::string_view what) {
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
  int GetByKey(std::unique_ptr<Statement>& slot, std::string_view sql, std::string_view file,
               std::initializer_list<std::string_view> keys, Fill fill) {
    std::string what = std::string(file) + ": get by key";
    Statement* s = Cached(slot, sql, what);
    if (!s) return -1;
    ResetOnExit reset(s);
    int i = 1;
    for (std::string_view k : keys) s->BindText(i++, TrimRight(k));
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

void LocalHost::SetLocalSetting(const std::string& key, std::string value) {
  for (auto& [k, v] : impl_->local_settings) {
    if (k == TrimRight(key)) {
      v = std::move(value);
      return;
    }
  }
  impl_->local_settings.emplace_back(std::string(TrimRight(key)), std::move(value));
}

const std::vector<std::string>& LocalHost::RelationLog() const { return impl_->relation_log; }
bool LocalHost::NumberPending() const { return impl_->number_pending; }

Globals& LocalHost::glo() { return impl_->glo; }

// ---- relations and pass-through requests -----------------------------------

void LocalHost::Open(HostFile f) {
  impl_->Forget();
  impl_->relation_log.push_back(std::string("open ") + HostFileLabel(f));
  if (impl_->open_files++ == 0) {
    ClearFault();  // a new call of the run
    // A run reads a few dozen rows per invoice; one snapshot for them spares
    // each its own read transaction. It ends at every number drawn, before
    // anything waits for a person, and when the run closes its files.
    impl_->db.BatchReads(true);
  }
}

void LocalHost::Close(HostFile f) {
  impl_->Forget();
  impl_->relation_log.push_back(std::string("close ") + HostFileLabel(f));
  if (impl_->open_files > 0 && --impl_->open_files == 0) impl_->db.BatchReads(false);
  if (f == HostFile::MLC) impl_->mlc.Clear();
  if (f == HostFile::CRG) impl_->crg.Clear();
}

namespace {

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

}  // namespace

bool LocalHost::SetSql(HostFile f, std::string_view sql) {
  Impl& m = *impl_;
  m.Forget();
  const std::string label = HostFileLabel(f);
  if (f != HostFile::MLC && f != HostFile::CRG) {
    m.error = label + ": the file takes no SQL request";
    m.file_error.clear();
    return false;
  }
  // The format request of the invoice before, its table unchanged since.
  const bool crg_version_fresh = f == HostFile::CRG && m.crg_version_fresh;
  if (f == HostFile::CRG) m.crg_version_fresh = false;
  if (crg_version_fresh && m.crg_kept && m.crg_version >= 0 &&
      m.crg_kept_version == m.crg_version && m.crg_kept_sql == sql) {
    m.crg.Clear();
    m.crg.rows = m.crg_kept_rows;
    m.Ok();
    return true;
  }
  if (f == HostFile::CRG) m.crg_kept = false;
  if (f == HostFile::MLC) m.mlc.Clear();
  if (f == HostFile::CRG) m.crg.Clear();

  const std::string what = label + ": SQL request refused";
  // Requests of one shape (the format request of every invoice, the
  // movement request of every agreement) run as one statement prepared
  // once, their literals bound. A text the database refuses in that shape
  // is sent as it stands, so its own error is reported.
  const int slot = f == HostFile::MLC ? 0 : 1;
  std::unique_ptr<Statement>& s = m.pass_stmt[slot];
  SqlShape& shape = m.pass_shape[slot];
  bool shaped = sql.find('\0') == std::string_view::npos && ShapeOf(sql, &shape);
  const std::string_view key = shaped ? std::string_view(shape.text) : sql;
  if (s && m.pass_shaped[slot] == shaped && m.pass_sql[slot] == key) {
    s->Reset();
  } else {
    m.pass_sql[slot].clear();
    s = shaped ? m.db.Prepare(key) : nullptr;
    if (!s) {
      shaped = false;
      s = m.db.Prepare(sql);
    }
    if (!s) {
      m.Fail(what);
      return false;
    }
    m.pass_sql[slot] = std::string(shaped ? std::string_view(shape.text) : sql);
    m.pass_shaped[slot] = shaped;
  }
  if (shaped) {
    for (std::size_t i = 0; i < shape.values.size(); ++i) {
      s->BindText(static_cast<int>(i + 1), shape.values[i]);
    }
  }
  ResetOnExit done(s.get());
  bool ok;
  if (f == HostFile::MLC) {
    const int c[] = {s->ColumnIndex("CONVENIO"), s->ColumnIndex("ANO"), s->ColumnIndex("MES"),
                     s->ColumnIndex("PERIODO"),  s->ColumnIndex("NIT"), s->ColumnIndex("CONCEPTO"),
                     s->ColumnIndex("VALOR")};
    ok = ReadAll(
        m.db, *s, &m.mlc,
        [&] {
          MlcRecord r;
          Read(*s, c[0], &r.CONVENIO);
          Read(*s, c[1], &r.ANO);
          Read(*s, c[2], &r.MES);
          Read(*s, c[3], &r.PERIODO);
          Read(*s, c[4], &r.NIT);
          Read(*s, c[5], &r.CONCEPTO);
          if (c[6] >= 0) r.VALOR = s->ColumnReal(c[6]);
          return r;
        },
        [&](const std::string& e) { m.NoteFault(label + ": " + e); });
  } else {
    const int c[] = {s->ColumnIndex("INFORME"),     s->ColumnIndex("RENGLON"),
                     s->ColumnIndex("AGRNGR"),      s->ColumnIndex("AGRGRV"),
                     s->ColumnIndex("DESCRIPCION"), s->ColumnIndex("CUENTA"),
                     s->ColumnIndex("IND_NETO"),    s->ColumnIndex("NATURALEZA")};
    ok = ReadAll(
        m.db, *s, &m.crg,
        [&] {
          CrgRecord r;
          Read(*s, c[0], &r.INFORME);
          Read(*s, c[1], &r.RENGLON);
          Read(*s, c[2], &r.AGRNGR);
          Read(*s, c[3], &r.AGRGRV);
          Read(*s, c[4], &r.DESCRIPCION);
          Read(*s, c[5], &r.CUENTA);
          if (c[6] >= 0) r.IND_NETO = static_cast<Byte>(s->ColumnInt(c[6]) & 0xFF);
          Read(*s, c[7], &r.NATURALEZA);
          return r;
        },
        [&](const std::string& e) { m.NoteFault(label + ": " + e); });
    // Kept only when nothing but the table's own columns can make the rows.
    if (ok && !m.crg.read_failed && crg_version_fresh && m.crg_version >= 0 && shaped &&
        ReadsOnlyColumnsOf(shape, "CRG",
                           {"ID", "INFORME", "RENGLON", "AGRNGR", "AGRGRV", "DESCRIPCION", "CUENTA",
                            "IND_NETO", "NATURALEZA"})) {
      m.crg_kept = true;
      m.crg_kept_version = m.crg_version;
      m.crg_kept_sql = std::string(sql);
      m.crg_kept_rows = m.crg.rows;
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

std::string LocalHost::ErrorText() { return impl_->error; }
std::string LocalHost::FileErrorText() { return impl_->file_error; }

// ---- reads by key ------------------------------------------------------------

bool LocalHost::GetCPTV() {
  Impl& m = *impl_;
  if (!m.CptvByAgreement()) {
    int r = m.GetByKey(m.cptv_get, "SELECT CONCEPTO FROM CPTV WHERE CONCEPTO = ? AND CONVENIO = ?",
                       "CPTV", {cptv.CONCEPTO.str(), cptv.CONVENIO.str()}, [](Statement&) {});
    return r == 1;  // the record has no fields besides its key
  }
  // An invoice asks for a dozen concepts of one agreement: they are read
  // together, once per invoice.
  const std::string_view conv = TrimRight(cptv.CONVENIO.str());
  if ((!m.cptv_loaded || m.cptv_convenio != conv) && !m.LoadAgreement(conv, "CPTV: get by key")) {
    return false;
  }
  const std::string_view concepto = TrimRight(cptv.CONCEPTO.str());
  for (const std::string& c : m.cptv_concepts) {
    if (c == concepto) {
      m.Ok();
      return true;
    }
  }
  m.NotFound("CPTV");
  return false;
}

bool LocalHost::GetCPV() {
  const Impl::KeptRow* k = Impl::Take(
      impl_->kept_cpv, {cpv.CONVENIO.str(), cpv.ANO.str(), cpv.MES.str(), cpv.PRD.str()});
  impl_->Forget();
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
      impl_->cpv_get,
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
  m.Forget();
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
        m.party_get,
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
      Impl::KeptRow dts_row, cpv_row;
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
        m.kept_dts = std::move(dts_row);
        m.kept_cpv = std::move(cpv_row);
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
  int r =
      m.GetByKey(m.pro_get, "SELECT NOMBRE, NITNUM, DV, DIRECCION, TELEFONO FROM PRO WHERE NIT = ?",
                 "PRO", {pro.NIT.str()}, [&](Statement& s) { fill(s, 0); });
  if (r != 1) clear();
  return r == 1;
}

bool LocalHost::FetchDTS() {
  if (const Impl::KeptRow* k = Impl::Take(impl_->kept_dts, {dts.TIPO.str(), dts.CODIGO.str()})) {
    if (!k->found) {
      dts.DESCRIPCION.clear();
      impl_->NotFound("DTS");
      return false;
    }
    dts.DESCRIPCION.assign(k->text);
    impl_->Ok();
    return true;
  }
  int r =
      impl_->GetByKey(impl_->dts_get, "SELECT DESCRIPCION FROM DTS WHERE TIPO = ? AND CODIGO = ?",
                      "DTS", {dts.TIPO.str(), dts.CODIGO.str()},
                      [this](Statement& s) { dts.DESCRIPCION.assign(s.ColumnText(0)); });
  if (r != 1) dts.DESCRIPCION.clear();
  return r == 1;
}

// ---- appends -----------------------------------------------------------------

bool LocalHost::AppendFCT() {
  Impl& m = *impl_;
  const char* what = "FCT: cannot register the invoice";
  Statement* s = m.Cached(m.fct_add,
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
  if (m.db.CommitsNeedSync() && m.unsynced++ == 0) {
    m.first_unsynced = std::chrono::steady_clock::now();
  }
  m.Ok();
  return true;
}

bool LocalHost::RegistrationsDurable(bool now) {
  // A group is due after this many registrations or this long: the sync
  // costs about as much as registering an invoice, and what a run holds
  // back meanwhile stays a few milliseconds' work.
  constexpr int kGroupSize = 64;
  constexpr auto kGroupAge = std::chrono::milliseconds(5);
  Impl& m = *impl_;
  if (now) {
    m.Forget();  // the run is about to wait
    m.db.EndReads();
  }
  if (m.unsynced == 0) return true;
  if (!now && m.unsynced < kGroupSize &&
      std::chrono::steady_clock::now() - m.first_unsynced < kGroupAge) {
    return false;
  }
  if (!m.db.SyncCommits()) {
    m.Fail("FCT: cannot make the registered invoices durable");
    RaiseFault(Status::Unavailable(m.error));
    return false;
  }
  m.unsynced = 0;
  return true;
}

void LocalHost::AppendRRU() {
  Impl& m = *impl_;
  const char* what = "RRU: cannot append the trace line";
  Statement* s = m.Cached(m.rru_add, "INSERT INTO RRU (TEXTO) VALUES (?)", what);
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

std::string LocalHost::LEERVSV(std::string_view key, Byte /*flag*/, std::string_view description,
                               std::string_view type, std::string_view /*initial*/) {
  Impl& m = *impl_;
  for (const auto& [k, v] : m.local_settings) {
    if (k == TrimRight(key)) return v;
  }
  std::string value;
  int r = m.GetByKey(m.vsv_get, "SELECT VALOR FROM VSV WHERE CLAVE = ?", "VSV", {key},
                     [&](Statement& s) { value = s.ColumnText(0); });
  if (r != 0) return value;
  // A setting read for the first time gets its row, with an empty value, so
  // that it can be listed and set.
  const char* what = "VSV: cannot add the setting";
  Statement* s = m.Cached(m.vsv_add,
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

std::string LocalHost::VARCPTVGEN(std::string_view convenio, std::string_view concepto,
                                  std::string_view name, Byte /*flag*/) {
  Impl& m = *impl_;
  const std::string_view conv = TrimRight(convenio);
  if ((!m.vcp_loaded || m.vcp_convenio != conv) && m.CptvByAgreement()) {
    if (!m.LoadAgreement(conv, "VCP: get by key")) return std::string();
  } else if (!m.vcp_loaded || m.vcp_convenio != conv) {
    m.vcp_loaded = false;
    m.vcp_rows.clear();
    Statement* s = m.Cached(m.vcp_get,
                            "SELECT CONCEPTO, VARIABLE, VALOR FROM VCP WHERE CONVENIO = ? "
                            "ORDER BY CONCEPTO, VARIABLE",
                            "VCP: get by key");
    if (!s) return std::string();
    ResetOnExit reset(s);
    s->BindText(1, conv);
    Statement::StepResult r;
    while ((r = s->Step()) == Statement::StepResult::kRow) {
      m.vcp_rows.push_back({std::string(TrimRight(s->ColumnText(0))),
                            std::string(TrimRight(s->ColumnText(1))),
                            std::string(s->ColumnText(2))});
    }
    if (r == Statement::StepResult::kError) {
      m.Fail("VCP: get by key");
      return std::string();
    }
    m.vcp_loaded = true;
    m.vcp_convenio = std::string(conv);
  }
  // Names compare without regard to case; should two differ only in case,
  // the one written exactly as asked wins, then the first by name.
  const std::string_view concept_key = TrimRight(concepto);
  const std::string_view variable = TrimRight(name);
  auto same_but_case = [](std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      char x = a[i], y = b[i];
      if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
      if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
      if (x != y) return false;
    }
    return true;
  };
  const Impl::Variable* found = nullptr;
  for (const Impl::Variable& v : m.vcp_rows) {
    if (v.concepto != concept_key || !same_but_case(v.variable, variable)) continue;
    if (v.variable == variable) {
      found = &v;
      break;
    }
    if (!found) found = &v;
  }
  if (!found) {
    m.NotFound("VCP");
    return std::string();
  }
  m.Ok();
  return found->valor;
}

void LocalHost::O_CARGARCAD() {
  Impl& m = *impl_;
  m.Forget();
  // A new invoice reads its agreement's concepts and variables afresh.
  m.vcp_loaded = false;
  m.cptv_loaded = false;
  // The sign table is loaded again only when CAD or LGJ changed (their
  // version rows are kept by triggers) or someone else refilled the queue.
  // The format lines' version comes in the same request: the format is
  // read right after this.
  std::int64_t version = -1;
  m.crg_version = -1;
  if (Statement* v = m.Cached(m.version_get,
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
      if (!v->ColumnIsNull(1)) m.crg_version = v->ColumnInt(1);
    }
  }
  m.crg_version_fresh = true;
  m.Ok();
  if (version >= 0 && version == m.qcad_version && m.glo.QCAD.Generation() == m.qcad_generation) {
    lgj.INFORME = m.lgj_informe;
    return;
  }
  m.glo.QCAD.Free();
  if (Statement* s =
          m.Cached(m.cad_all, "SELECT AGRUPACION, CONCEPTO, SIGNO, PORCENTAJE FROM CAD ORDER BY ID",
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
  if (Statement* s = m.Cached(m.lgj_get, "SELECT INFORME FROM LGJ", "LGJ: cannot read")) {
    ResetOnExit reset(s);
    Statement::StepResult r = s->Step();
    if (r == Statement::StepResult::kRow) lgj.INFORME.assign(s->ColumnText(0));
    if (r == Statement::StepResult::kError) m.Fail("LGJ: cannot read");
  }
  m.qcad_version = m.error.empty() ? version : -1;
  m.qcad_generation = m.glo.QCAD.Generation();
  m.lgj_informe = std::string(lgj.INFORME.str());
}

bool LocalHost::OGENCNS() {
  Impl& m = *impl_;
  m.Forget();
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
  Statement* raise = m.Cached(m.cns_raise,
                              returning ? "INSERT INTO CNS (MODULO, CONSECUTIVO) VALUES (?, 1) "
                                          "ON CONFLICT (MODULO) DO UPDATE "
                                          "SET CONSECUTIVO = COALESCE(CNS.CONSECUTIVO, 0) + 1 "
                                          "RETURNING CONSECUTIVO"
                                        : "INSERT INTO CNS (MODULO, CONSECUTIVO) VALUES (?, 1) "
                                          "ON CONFLICT (MODULO) DO UPDATE "
                                          "SET CONSECUTIVO = COALESCE(CNS.CONSECUTIVO, 0) + 1",
                              what);
  Statement* read =
      returning ? raise
                : m.Cached(m.cns_read, "SELECT CONSECUTIVO FROM CNS WHERE MODULO = ?", what);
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

std::string LocalHost::O_LETRAS(std::int64_t amount) {
  return SpanishAmountInWords(amount, impl_->singular, impl_->plural);
}

void LocalHost::O_GETDEV() {
  impl_->Forget();
  impl_->db.EndReads();
  if (impl_->dialog) {
    impl_->dialog(impl_->glo.PRT);
  } else {
    impl_->glo.PRT.PROCESO.clear();  // no dialog: no output chosen
  }
}

}  // namespace kvd27
