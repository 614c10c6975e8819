// Numbering and registration. OGENCNS opens a write transaction (BEGIN
// IMMEDIATE), raises the module's counter and leaves the transaction open;
// the AppendFCT that follows inserts the invoice row, and CommitInvoice
// adds its export records and commits all of it. A number is therefore kept
// only together with its invoice and its records: a failed insert rolls the
// counter back, and two connections never draw the same number, because
// the write lock is held from the draw to the commit. The same lock makes
// AppendFCT's look for an invoice of the period's key exact: whoever holds
// it sees every invoice committed before. A transaction left open (no
// commit came) is rolled back by the next OGENCNS, by a wait
// (RegistrationsDurable with `now`) or by the destructor.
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
  m.ledger.page = false;
  const std::string module(TrimRight(m.glo.modulo.str()));
  const std::string what = "CNS: cannot draw a number for module " + module;
  if (m.draft.on) return m.DraftNumber(module, what);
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
  // Under the counter's lock, so that two desks never make them at once.
  if (drawn && !m.ledger.ready && !m.EnsureLedger(what)) drawn = false;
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
  Ledger& ledger = m.ledger;
  ledger.already = false;
  ledger.key.assign(fct.cnsfct.trimmed());
  // The key is looked for inside the numbering transaction only: its lock
  // is what makes the answer hold until the commit.
  const bool check = m.number_pending && !ledger.again;
  // A server is asked once: the row is inserted unless the key is there.
  const bool once = check && m.db.Backend() != "sqlite";
  std::string invoiced;
  if (m.draft.on) {
    // What the real run's look inside its transaction would find.
    if (!ledger.again && !m.FindInvoice(&invoiced, what)) return false;
    if (invoiced.empty()) {
      m.Ok();
      return true;
    }
  }
  if (check && !once && !m.draft.on) {
    if (!m.FindInvoice(&invoiced, what)) {
      m.DropNumber();
      return false;
    }
  }
  Statement* s = nullptr;
  if (invoiced.empty()) {
    s = once ? m.Cached(Kept::kInvoiceOnce,
                        "INSERT INTO FCT (CNSFCT, CIA, TIPO, NIT, N_FACTURA, FECHA, FECHA_VEN, "
                        "DIAS, USUARIO, GRUPO, ANO, MES, PRD) "
                        "SELECT ?, ?, ?, ?, ?, CAST(? AS BIGINT), CAST(? AS BIGINT), "
                        "CAST(? AS BIGINT), ?, ?, ?, ?, ? "
                        "WHERE NOT EXISTS (SELECT 1 FROM FCT WHERE CNSFCT = ?) RETURNING ID",
                        what)
             : m.Cached(Kept::kInvoiceAdd,
                        "INSERT INTO FCT (CNSFCT, CIA, TIPO, NIT, N_FACTURA, FECHA, FECHA_VEN, "
                        "DIAS, USUARIO, GRUPO, ANO, MES, PRD) "
                        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                        what);
  }
  bool inserted = false;
  if (s) {
    // A refused invoice row gives its number back: the whole transaction
    // is rolled back anyway.
    s->SetFailureEndsTransaction();
    ResetOnExit reset(s);
    s->BindText(1, ledger.key);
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
    if (once) {
      s->BindText(14, ledger.key);
      switch (s->Step()) {
        case Statement::StepResult::kRow:
          inserted = true;
          break;
        case Statement::StepResult::kDone:  // the key is registered
          if (!m.FindInvoice(&invoiced, what)) {
            m.DropNumber();
            return false;
          }
          if (invoiced.empty()) invoiced = "?";  // deleted meanwhile: still not ours
          break;
        case Statement::StepResult::kError:
          break;
      }
    } else {
      // In the numbering transaction the row waits there for its records
      // (CommitInvoice).
      inserted = s->Step() == Statement::StepResult::kDone;
    }
    if (!inserted && invoiced.empty()) m.Fail(what, s->status());
  }
  if (!invoiced.empty()) {
    // Another run registered the period: it is left out, and named.
    ledger.already = true;
    ledger.left_out.push_back({ledger.key, invoiced});
    m.error = "FCT: " + ledger.key + " is invoiced already (" + invoiced + ")";
    m.file_error.clear();
    m.DropNumber();
    return false;
  }
  if (!inserted) {
    m.DropNumber();  // the number drawn for this invoice is not kept
    return false;
  }
  m.Ok();
  return true;
}

bool LocalHost::AlreadyInvoiced() const { return impl_->ledger.already; }

bool LocalHost::KeepsPages() const { return !impl_->draft.on; }

void LocalHost::InvoicePage(std::string_view layout, std::string_view texts, Real net_total) {
  Ledger& ledger = impl_->ledger;
  ledger.page = true;
  ledger.page_layout.assign(layout);
  ledger.page_texts.assign(texts);
  ledger.page_net = net_total;
}

void LocalHost::Draft(bool on) { impl_->draft = DraftState{on}; }

bool LocalHost::Impl::DraftNumber(const std::string& module, const std::string& what) {
  if (draft.counter < 0) {
    std::int64_t counter = 0;
    const Status read = GetByKey(Kept::kCounterRead, "SELECT CONSECUTIVO FROM CNS WHERE MODULO = ?",
                                 "CNS", {module}, [&](Statement& s) {
                                   if (!s.ColumnIsNull(0)) counter = s.ColumnInt(0);
                                 });
    if (!read.ok() && !read.IsNotFound()) {
      Fail(what, read);
      return false;
    }
    draft.counter = counter;
  }
  const std::int64_t number = draft.counter + ++draft.drawn;
  if (number > std::numeric_limits<Long>::max()) {
    error = what + ": the counter " + std::to_string(number) + " is out of range";
    file_error.clear();
    return false;
  }
  host.cns.modulo.assign(module);
  host.cns.consecutivo = static_cast<Long>(number);
  Ok();
  return true;
}

bool LocalHost::CommitInvoice(std::string_view records) {
  Impl& m = *impl_;
  const char* what = "KVD27_ARC: cannot keep the invoice with its export records";
  Ledger& ledger = m.ledger;
  if (m.draft.on) {
    ledger.page = false;
    m.Ok();
    return true;
  }
  const bool in_transaction = m.number_pending;
  // The run's row comes with its first invoice, in the same transaction.
  if (in_transaction && !ledger.run_recorded) {
    Statement* run =
        m.Cached(Kept::kLedgerRun,
                 "INSERT INTO KVD27_CORRIDA (CORRIDA, ARCHIVO, INICIO) VALUES (?, ?, ?) "
                 "ON CONFLICT (CORRIDA) DO NOTHING",
                 what);
    bool added = false;
    if (run) {
      run->SetFailureEndsTransaction();
      ResetOnExit reset(run);
      run->BindText(1, ledger.run);
      run->BindText(2, ledger.export_file);
      run->BindText(3, ledger.run.substr(0, ledger.run.find(' ')));
      added = run->Step() == Statement::StepResult::kDone;
      if (!added) m.Fail(what, run->status());
    }
    if (!added) {
      m.DropNumber();
      return false;
    }
  }
  if (ledger.page && !m.KeepPage(what)) {
    m.DropNumber();
    return false;
  }
  Statement* s = m.Cached(Kept::kLedgerAdd,
                          "INSERT INTO KVD27_ARC (CONSECUTIVO, CNSFCT, CORRIDA, REGISTROS, TEXTO) "
                          "VALUES (?, ?, ?, ?, ?)",
                          what);
  bool inserted = false;
  Status committed;
  if (s) {
    s->SetFailureEndsTransaction();
    ResetOnExit reset(s);
    std::int64_t count = 0;
    for (std::size_t p = records.find("\r\n"); p != std::string_view::npos;
         p = records.find("\r\n", p + 2)) {
      ++count;
    }
    s->BindInt(1, cns.consecutivo);
    s->BindText(2, ledger.key);
    s->BindText(3, ledger.run);
    s->BindInt(4, count);
    s->BindText(5, records);
    // The records and the commit of their invoice go together (one
    // exchange with a server).
    if (in_transaction) {
      committed = m.db.StepAndCommit(*s, &inserted);
    } else {
      inserted = s->Step() == Statement::StepResult::kDone;
    }
    if (!inserted) m.Fail(what, s->status());
  }
  if (!inserted) {
    m.DropNumber();
    return false;
  }
  if (in_transaction) {
    m.number_pending = false;
    if (!committed.ok()) {
      m.Fail(what, committed);
      m.db.Rollback().IgnoreError();
      return false;
    }
    ledger.ready = true;
    ledger.run_recorded = true;
    ledger.KeptLayout();
  }
  if (m.db.CommitsNeedSync()) m.durability.Registered();
  m.Ok();
  return true;
}

bool LocalHost::RegistrationsDurable(bool now) {
  Impl& m = *impl_;
  if (now) {
    m.DropNumber();          // an invoice not committed now never will be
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
