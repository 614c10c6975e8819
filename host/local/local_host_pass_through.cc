// Pass-through requests. SetSql reads the whole result at once and Next
// hands out the rows kept: a statement still stepping would hold a read
// snapshot of the connection (see ResetOnExit).
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/messages.h"
#include "db/database.h"
#include "host/local/local_host.h"
#include "host/local/local_host_impl.h"
#include "host/local/sql_shape.h"

namespace kvd27 {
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
        out->error = Tr("next row: ") + s.status().message();
        out->file_error = db.LastErrorCode();
        note_fault(s.status(), out->error);
        return true;
    }
  }
}

// The statement that runs `sql` for a file whose kept pass-through
// statement is `s`, the request's literals bound: the kept one when the
// request has its shape (or, having none, its text), else a new one that
// replaces it. A text the database refuses in its shape is sent as it
// stands, so that its own error is reported. Null when no statement could
// be prepared (the failure returned); else *shaped tells whether it runs
// the request's shape.
Statement* PrepareRequest(Database& db, std::unique_ptr<Statement>& s, ShapedRequestCache& kept,
                          std::string_view sql, bool* shaped_out, Status* failure) {
  SqlShape& shape = kept.shape;
  bool shaped = sql.find('\0') == std::string_view::npos && ShapeOf(sql, &shape);
  const std::string_view key = shaped ? std::string_view(shape.text) : sql;
  if (s && kept.shaped == shaped && kept.key == key) {
    s->Reset();
  } else {
    kept.key.clear();
    if (shaped) {
      *failure = db.Prepare(key, &s);
    } else {
      s = nullptr;
    }
    if (!s) {
      shaped = false;
      *failure = db.Prepare(sql, &s);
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
        Read(s, c[0], &r.convenio);
        Read(s, c[1], &r.ano);
        Read(s, c[2], &r.mes);
        Read(s, c[3], &r.periodo);
        Read(s, c[4], &r.nit);
        Read(s, c[5], &r.concepto);
        if (c[6] >= 0) r.valor = s.ColumnReal(c[6]);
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
        Read(s, c[0], &r.informe);
        Read(s, c[1], &r.renglon);
        Read(s, c[2], &r.agrngr);
        Read(s, c[3], &r.agrgrv);
        Read(s, c[4], &r.descripcion);
        Read(s, c[5], &r.cuenta);
        if (c[6] >= 0) r.ind_neto = static_cast<Byte>(s.ColumnInt(c[6]) & 0xFF);
        Read(s, c[7], &r.naturaleza);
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
  const char* label = HostFileLabel(f);
  if (f != HostFile::kMlc && f != HostFile::kCrg) {
    m.SetError(Format(Tr("%s: the file takes no SQL request"), label));
    return false;
  }
  const bool format = f == HostFile::kCrg;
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

  const What what(KVD27_TR_MARK("%s: SQL request refused"), label);
  ShapedRequestCache& kept = m.shaped[format ? 1 : 0];
  bool shaped = false;
  Status prepared;
  Statement* s = PrepareRequest(m.db, m.statements[format ? Kept::kPassCrg : Kept::kPassMlc], kept,
                                sql, &shaped, &prepared);
  if (!s) {
    m.Fail(what, prepared);
    return false;
  }
  ResetOnExit done(s);
  auto note_fault = [&](const Status& failure, const std::string& e) {
    m.NoteFault(failure, std::string(label) + ": " + e);
  };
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
    m.Fail(what, s->status());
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
      m.SetError(std::string(HostFileLabel(f)) + ": " + pt.error, pt.file_error);
    } else {
      // The end of the rows, met by every request: told only if asked.
      m.Ok();
      m.untold.emplace(KVD27_TR_MARK("%s: no more rows"), HostFileLabel(f));
    }
    return false;
  };
  if (f == HostFile::kMlc) return next(m.mlc, &mlc);
  if (f == HostFile::kCrg) return next(m.crg, &crg);
  m.SetError(Format(Tr("%s: the file has no SQL request"), HostFileLabel(f)));
  return false;
}

// A value as a string literal of a pass-through request.
std::string LocalHost::Fnsqlfmt(std::string_view value) {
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

}  // namespace kvd27
