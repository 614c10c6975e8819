// Numbering and registration. OGENCNS opens a write transaction (BEGIN
// IMMEDIATE), raises the module's counter and leaves the transaction open;
// the AppendFCT that follows inserts the invoice row and commits both. A
// number is therefore kept only together with its invoice: a failed insert
// rolls the counter back, and two connections never draw the same number,
// because the write lock is held from the draw to the commit. A transaction
// left open (no AppendFCT came) is rolled back by the next OGENCNS or by the
// destructor.
#include <cstdint>
#include <limits>
#include <string>

#include "db/database.h"
#include "host/local/local_host.h"
#include "host/local/local_host_impl.h"

namespace kvd27 {

bool LocalHost::NumberPending() const { return impl_->number_pending; }

bool LocalHost::Ogencns() {
  Impl& m = *impl_;
  m.third_party.Forget();
  m.DropNumber();  // a number drawn before and never registered is not kept
  const std::string module(TrimRight(m.glo.modulo.str()));
  const std::string what = "CNS: cannot draw a number for module " + module;
  if (Status begun = m.db.Begin(); !begun.ok()) {
    m.Fail(what, begun);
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
    if (!drawn) m.Fail(what, raised ? read->status() : raise->status());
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
  cns.modulo.assign(module);
  cns.consecutivo = static_cast<Long>(number);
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
  bool inserted = false;
  Status committed;
  if (s) {
    // A refused invoice row gives its number back: the whole transaction
    // is rolled back anyway.
    s->SetFailureEndsTransaction();
    ResetOnExit reset(s);
    s->BindText(1, fct.cnsfct.trimmed());
    s->BindText(2, fct.cia.trimmed());
    s->BindText(3, fct.tipo.trimmed());
    s->BindText(4, fct.nit.trimmed());
    s->BindText(5, fct.n_factura.trimmed());
    s->BindInt(6, fct.fecha);
    s->BindInt(7, fct.fecha_ven);
    s->BindInt(8, fct.dias);
    s->BindText(9, fct.usuario.trimmed());
    s->BindText(10, fct.grupo.trimmed());
    s->BindText(11, fct.ano.trimmed());
    s->BindText(12, fct.mes.trimmed());
    s->BindText(13, fct.prd.trimmed());
    // The row and the commit of its number go together (one exchange with
    // a server).
    if (m.number_pending) {
      committed = m.db.StepAndCommit(*s, &inserted);
    } else {
      inserted = s->Step() == Statement::StepResult::kDone;
    }
    if (!inserted) m.Fail(what, s->status());
  }
  if (!inserted) {
    m.DropNumber();  // the number drawn for this invoice is not kept
    return false;
  }
  if (m.number_pending) {
    m.number_pending = false;
    if (!committed.ok()) {
      m.Fail(what, committed);
      m.db.Rollback().IgnoreError();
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
  if (Status synced = m.db.SyncCommits(); !synced.ok()) {
    m.Fail("FCT: cannot make the registered invoices durable", synced);
    RaiseFault(Status::Unavailable(m.error));
    return false;
  }
  m.durability.Synced();
  return true;
}

}  // namespace kvd27
