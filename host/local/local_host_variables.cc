// An agreement's concept variables (VARCPTVGEN) and the start of an
// invoice's format (O_CARGARCAD): the sign table, the report name, and the
// table versions that tell whether what was kept still holds.
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include "base/messages.h"
#include "db/database.h"
#include "host/local/local_host.h"
#include "host/local/local_host_impl.h"

namespace kvd27 {

bool LocalHost::Impl::LoadAgreement(std::string_view convenio, const What& what) {
  agreement.StartJoint();
  Statement* s = Cached(Kept::kAgreement, AgreementVariablesCache::kJointRequest, what);
  if (!s) return false;
  ResetOnExit reset(s);
  s->BindText(1, convenio);
  s->BindText(2, convenio);
  if (!agreement.FillJoint(*s, convenio)) {
    Fail(what, s->status());
    return false;
  }
  return true;
}

std::string LocalHost::Varcptvgen(std::string_view convenio, std::string_view concepto,
                                  std::string_view name, Byte /*flag*/) {
  Impl& m = *impl_;
  const std::string_view conv = TrimRight(convenio);
  if (!m.agreement.HasVariablesOf(conv) && m.agreement.ByAgreement(m.db)) {
    if (!m.LoadAgreement(conv, What(KVD27_TR_MARK("%s: get by key"), "CPTV, VCP")))
      return std::string();
  } else if (!m.agreement.HasVariablesOf(conv)) {
    m.agreement.StartVariables();
    const What what(KVD27_TR_MARK("%s: get by key"), "VCP");
    Statement* s = m.Cached(Kept::kVariables, AgreementVariablesCache::kVariablesRequest, what);
    if (!s) return std::string();
    ResetOnExit reset(s);
    s->BindText(1, conv);
    if (!m.agreement.FillVariables(*s, conv)) {
      m.Fail(what, s->status());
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

void LocalHost::Impl::ReadAheadOfInvoice(std::string_view convenio, Statement* with) {
  if (!watch.Known()) return;  // the first invoice prepares them
  // SQLite reads as it steps: the binding would be work for nothing.
  if (db.Backend() != "postgresql") return;
  Statement* ahead[3] = {with, nullptr, nullptr};
  std::size_t n = 1;
  if (Statement* v =
          statements[watch.Know(db).version_table ? Kept::kVersions : Kept::kChanges].get()) {
    ahead[n++] = v;
  }
  if (agreement.ByAgreement(db)) {
    if (Statement* a = statements[Kept::kAgreement].get()) {
      // Bound as LoadAgreement binds it.
      a->BindText(1, convenio);
      a->BindText(2, convenio);
      ahead[n++] = a;
    }
  }
  db.ReadAhead(std::span<Statement* const>(ahead, n));
}

void LocalHost::Impl::ReadVersions(std::int64_t* version, std::int64_t* format_version) {
  if (!watch.Known()) {
    watch.Know(db);
    if (const std::string notice = watch.TakeNotice(); !notice.empty()) {
      std::fprintf(stderr, "%s\n", notice.c_str());
    }
  }
  if (watch.Know(db).version_table) {
    if (Statement* v = Cached(Kept::kVersions,
                              // A range of the key, not an IN list: SQLite would build a
                              // table for the list on every run of the statement.
                              "SELECT SUM(CASE WHEN TABLA IN ('CAD', 'LGJ') THEN VERSION END) + "
                              "1000000 * COUNT(CASE WHEN TABLA IN ('CAD', 'LGJ') THEN 1 END), "
                              "MAX(CASE WHEN TABLA = 'CRG' THEN VERSION END) FROM KVD27_VERSION "
                              "WHERE TABLA BETWEEN 'CAD' AND 'LGJ'",
                              KVD27_TR_MARK("KVD27_VERSION: cannot read"))) {
      ResetOnExit reset(v);
      if (v->Step() == Statement::StepResult::kRow) {
        if (!v->ColumnIsNull(0)) *version = v->ColumnInt(0);
        if (!v->ColumnIsNull(1)) *format_version = v->ColumnInt(1);
      }
    }
    return;
  }
  Statement* v = Cached(Kept::kChanges, ChangeWatch::ChangesRequest(db),
                        KVD27_TR_MARK("CAD, LGJ, CRG: cannot read"));
  if (!v) return;
  ResetOnExit reset(v);
  if (v->ColumnCount() == 1) {  // PRAGMA data_version: one number for every table
    if (v->Step() != Statement::StepResult::kRow) return;
    *version = *format_version = v->ColumnInt(0);
    return;
  }
  // One row per table: its number of rows and the sum of their xmin, mixed
  // into a non-negative number (CAD with LGJ, and CRG alone).
  std::uint64_t mix[2] = {0x9E3779B97F4A7C15ULL, 0xC2B2AE3D27D4EB4FULL};
  int rows = 0;
  Statement::StepResult r;
  while ((r = v->Step()) == Statement::StepResult::kRow) {
    const std::int64_t table = v->ColumnInt(0);
    std::uint64_t& h = mix[table == 2 ? 1 : 0];
    for (std::int64_t x : {table, v->ColumnInt(1), v->ColumnInt(2)}) {
      h = (h ^ static_cast<std::uint64_t>(x)) * 0x100000001B3ULL;
      h ^= h >> 29;
    }
    ++rows;
  }
  if (r != Statement::StepResult::kDone || rows != 3) return;
  *version = static_cast<std::int64_t>(mix[0] >> 1);
  *format_version = static_cast<std::int64_t>(mix[1] >> 1);
}

void LocalHost::OCargarcad() {
  Impl& m = *impl_;
  m.third_party.Forget();
  // A new invoice reads its agreement's concepts and variables afresh.
  m.agreement.ForgetInvoice();
  m.concepts.StartInvoice();
  // The sign table is loaded again only when CAD or LGJ changed (their
  // version rows are kept by triggers) or someone else refilled the queue.
  // The format lines' version comes in the same request: the format is
  // read right after this.
  std::int64_t version = -1, format_version = -1;
  m.ReadVersions(&version, &format_version);
  m.format_lines.NoteVersion(format_version);
  m.Ok();
  if (m.sign_table.Current(version, m.glo.qcad)) {
    lgj.informe = m.sign_table.report();
    return;
  }
  m.glo.qcad.Free();
  if (Statement* s = m.Cached(Kept::kSignTable,
                              "SELECT AGRUPACION, CONCEPTO, SIGNO, PORCENTAJE FROM CAD ORDER BY ID",
                              KVD27_TR_MARK("CAD: cannot read the sign table"))) {
    ResetOnExit reset(s);
    Statement::StepResult r;
    while ((r = s->Step()) == Statement::StepResult::kRow) {
      QcadEntry e;
      e.agrupacion = s->ColumnText(0);
      e.concepto = s->ColumnText(1);
      e.signo = s->ColumnText(2);  // its first character
      e.porcentaje = s->ColumnReal(3);
      m.glo.qcad.Add(e);
    }
    if (r == Statement::StepResult::kError) {
      m.Fail(KVD27_TR_MARK("CAD: cannot read the sign table"), s->status());
    }
  }
  lgj.informe.clear();
  if (Statement* s =
          m.Cached(Kept::kReport, "SELECT INFORME FROM LGJ", KVD27_TR_MARK("LGJ: cannot read"))) {
    ResetOnExit reset(s);
    Statement::StepResult r = s->Step();
    if (r == Statement::StepResult::kRow) lgj.informe.assign(s->ColumnText(0));
    if (r == Statement::StepResult::kError) m.Fail(KVD27_TR_MARK("LGJ: cannot read"), s->status());
  }
  m.sign_table.Loaded(m.error.empty() ? version : -1, m.glo.qcad, lgj.informe.str());
}

}  // namespace kvd27
