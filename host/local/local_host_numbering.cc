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
//
// On SQLite every commit writes each page it changed to the log (the
// counter, FCT and its indexes, the ledger's rows and indexes: a dozen
// pages an invoice), so there invoices share one transaction in groups:
// each one after the first begins at a mark (SAVEPOINT) that its failure
// goes back to, and the group is committed when it is due for its sync
// (DurabilityGroup), before anything of it leaves the run. A group never
// committed (the program killed, the transaction lost) registers nothing.
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <thread>

#include "base/messages.h"
#include "db/database.h"
#include "host/local/local_host.h"
#include "host/local/local_host_impl.h"

namespace kvd27 {

bool LocalHost::NumberPending() const { return impl_->number_pending; }

namespace {

// The highest number an invoice can carry: it is printed and exported in
// nine positions.
constexpr std::int64_t kLastNumber = 999999999;

// The number after `counter`, held to 64 bits (it is refused anyway).
std::int64_t After(std::int64_t counter) {
  return counter < std::numeric_limits<std::int64_t>::max() ? counter + 1 : counter;
}

}  // namespace

bool LocalHost::Ogencns() {
  Impl& m = *impl_;
  m.third_party.Forget();
  m.DropNumber();  // a number drawn before and never registered is not kept
  m.ledger.page = false;
  const std::string module(TrimRight(m.glo.modulo.str()));
  const What what(KVD27_TR_MARK("CNS: cannot draw a number for module %s"), module);
  if (m.draft.on) return m.DraftNumber(module, what);
  // After a group of kept invoices the transaction goes on, with a mark
  // that this invoice's failure goes back to.
  if (m.grouped > 0 && !m.db.InTransaction()) m.LoseGroup();
  if (Status begun = m.grouped > 0 ? m.db.Mark() : m.db.Begin(); !begun.ok()) {
    m.Fail(what, begun);
    if (m.grouped > 0) m.LoseGroup();
    return false;
  }
  m.number_pending = true;
  // The counter as it stands decides: a whole number below the last one
  // goes up by one; a module without a row starts at 1 only while FCT holds
  // no invoice at all (else its row was lost, and 1 would be drawn again);
  // a row without a number, or one that is no whole number, is a fault,
  // never a fresh start.
  enum class Found { kNumber, kNone, kNull, kNotNumber, kFailed } found = Found::kFailed;
  std::int64_t number = 0;
  std::string stored;  // the counter's text, when it is no whole number
  if (m.db.Backend() != "sqlite") {
    // A server is asked once: one statement raises a counter that can be
    // raised, adds the first one where there is none and FCT is empty, and
    // otherwise reads back what is there.
    Statement* s =
        m.Cached(Kept::kCounterRaise,
                 "WITH up AS (UPDATE CNS SET CONSECUTIVO = CONSECUTIVO + 1 "
                 "WHERE MODULO = ? AND CONSECUTIVO BETWEEN 0 AND 999999998 RETURNING CONSECUTIVO), "
                 "ins AS (INSERT INTO CNS (MODULO, CONSECUTIVO) SELECT ?, 1 "
                 "WHERE NOT EXISTS (SELECT 1 FROM up) AND NOT EXISTS (SELECT 1 FROM FCT) "
                 "ON CONFLICT (MODULO) DO NOTHING RETURNING CONSECUTIVO) "
                 "SELECT 0, CONSECUTIVO FROM up UNION ALL SELECT 0, CONSECUTIVO FROM ins "
                 "UNION ALL SELECT 1, CONSECUTIVO FROM CNS WHERE MODULO = ? AND NOT EXISTS "
                 "(SELECT 1 FROM up) AND NOT EXISTS (SELECT 1 FROM ins)",
                 what);
    // A first row added by another desk meanwhile is not seen by this
    // statement's snapshot: the next one sees it.
    for (int attempt = 0; s && attempt < 2 && found == Found::kFailed; ++attempt) {
      ResetOnExit reset(s);
      for (int i = 1; i <= 3; ++i) s->BindText(i, module);
      Statement::StepResult r = s->Step();
      if (r == Statement::StepResult::kRow) {
        const bool raised = s->ColumnInt(0) == 0;
        if (s->ColumnIsNull(1)) {
          found = Found::kNull;
        } else {
          number = raised ? s->ColumnInt(1) : After(s->ColumnInt(1));
          found = Found::kNumber;
        }
        r = s->Step();
      } else if (r == Statement::StepResult::kDone && attempt == 1) {
        found = Found::kNone;
      }
      if (r == Statement::StepResult::kError) {
        m.Fail(what, s->status());
        found = Found::kFailed;
        break;
      }
    }
  } else {
    // SQLite holds the write lock from BEGIN on: the counter is read, then
    // written, with nothing between.
    Statement* read = m.Cached(
        Kept::kCounterRead,
        "SELECT CONSECUTIVO, typeof(CONSECUTIVO) = 'integer' FROM CNS WHERE MODULO = ?", what);
    if (read) {
      ResetOnExit reset(read);
      read->BindText(1, module);
      switch (read->Step()) {
        case Statement::StepResult::kRow:
          if (read->ColumnIsNull(0)) {
            found = Found::kNull;
          } else if (read->ColumnInt(1) == 0) {
            found = Found::kNotNumber;
            stored = std::string(read->ColumnText(0));
          } else {
            found = Found::kNumber;
            number = After(read->ColumnInt(0));
          }
          break;
        case Statement::StepResult::kDone:
          found = Found::kNone;
          break;
        case Statement::StepResult::kError:
          m.Fail(what, read->status());
          break;
      }
    }
    if (found == Found::kNone) {
      Statement* any = m.Cached(Kept::kInvoiceAny, "SELECT EXISTS (SELECT 1 FROM FCT)", what);
      found = Found::kFailed;
      if (any) {
        ResetOnExit reset(any);
        if (any->Step() == Statement::StepResult::kRow) {
          found = any->ColumnInt(0) != 0 ? Found::kNone : Found::kNumber;
          number = 1;
        } else {
          m.Fail(what, any->status());
        }
      }
    }
  }
  // Why no number is drawn, when the counter decides so; a counter that is
  // no number to raise is bad data, and the call's fault.
  std::string refused;
  bool bad_counter = false;
  switch (found) {
    case Found::kNumber:
      if (number < 1) {
        refused =
            Format(Tr("the counter %lld is out of range"), static_cast<long long>(number - 1));
      } else if (number > kLastNumber) {
        // Cut to nine positions it would print and export another number.
        refused = Format(Tr("the next number, %lld, does not fit the invoice number's nine "
                            "positions (the last is 999999999)"),
                         static_cast<long long>(number));
      }
      break;
    case Found::kNone:
      refused = Format(Tr("the counter's row (CNS, MODULO '%s') is missing while FCT holds "
                          "invoices: numbering would start again at 1"),
                       module.c_str());
      bad_counter = true;
      break;
    case Found::kNull:
      refused = Format(Tr("the counter (CNS.CONSECUTIVO of '%s') has no value"), module.c_str());
      bad_counter = true;
      break;
    case Found::kNotNumber:
      refused = Format(Tr("the counter (CNS.CONSECUTIVO of '%s') is not a whole number: '%s'"),
                       module.c_str(), stored.c_str());
      bad_counter = true;
      break;
    case Found::kFailed:
      break;
  }
  bool drawn = found == Found::kNumber && refused.empty();
  if (!refused.empty()) {
    m.SetError(what.Text() + ": " + refused);
    if (bad_counter) RaiseFault(Status::Invalid(m.error));
  }
  if (drawn && m.db.Backend() == "sqlite") {
    // SQLite, which has no round trips to spare, writes it after reading it.
    const bool first = number == 1;
    Statement* write =
        first ? m.Cached(Kept::kCounterAdd,
                         "INSERT INTO CNS (MODULO, CONSECUTIVO) VALUES (?, ?) "
                         "ON CONFLICT (MODULO) DO UPDATE SET CONSECUTIVO = excluded.CONSECUTIVO",
                         what)
              : m.Cached(Kept::kCounterRaise, "UPDATE CNS SET CONSECUTIVO = ? WHERE MODULO = ?",
                         what);
    drawn = false;
    if (write) {
      ResetOnExit reset(write);
      write->BindText(first ? 1 : 2, module);
      write->BindInt(first ? 2 : 1, number);
      drawn = write->Step() == Statement::StepResult::kDone;
      if (!drawn) m.Fail(what, write->status());
    }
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
  const char* what = KVD27_TR_MARK("FCT: cannot register the invoice");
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
    m.SetError(
        Format(Tr("FCT: %s is invoiced already (%s)"), ledger.key.c_str(), invoiced.c_str()));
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
  ledger.SetPageLayout(layout);
  ledger.page_texts.assign(texts);
  ledger.page_net = net_total;
}

void LocalHost::Draft(bool on) { impl_->draft = DraftState{on}; }

bool LocalHost::Impl::DraftNumber(const std::string& module, const What& what) {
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
    SetError(what.Text() + ": " +
             Format(Tr("the counter %lld is out of range"), static_cast<long long>(number)));
    return false;
  }
  host.cns.modulo.assign(module);
  host.cns.consecutivo = static_cast<Long>(number);
  Ok();
  return true;
}

bool LocalHost::CommitInvoice(std::string_view records) {
  Impl& m = *impl_;
  const char* what = KVD27_TR_MARK("KVD27_ARC: cannot keep the invoice with its export records");
  Ledger& ledger = m.ledger;
  if (m.draft.on) {
    ledger.page = false;
    InvoicesSettled(true);  // what a real run would have registered
    m.Ok();
    return true;
  }
  const bool in_transaction = m.number_pending;
  // Kept in the transaction, committed with its group.
  const bool group = in_transaction && m.Grouping();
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
  // A server is sent the page's row, the records and the commit in one
  // exchange: one statement for both rows, committed with it.
  const bool page_with_records = ledger.page && m.db.Backend() != "sqlite";
  if (ledger.page && !m.KeepPage(what, /*layout_only=*/page_with_records)) {
    m.DropNumber();
    return false;
  }
  Statement* s =
      page_with_records
          ? m.Cached(Kept::kLedgerAddPage,
                     "WITH page AS (INSERT INTO KVD27_PAGINA (CONSECUTIVO, CNSFCT, DISENO, TEXTOS, "
                     "NETO) VALUES (?, ?, ?, ?, ?)) "
                     "INSERT INTO KVD27_ARC (CONSECUTIVO, CNSFCT, CORRIDA, REGISTROS, TEXTO) "
                     "VALUES (?, ?, ?, ?, ?)",
                     what)
          : m.Cached(Kept::kLedgerAdd,
                     "INSERT INTO KVD27_ARC (CONSECUTIVO, CNSFCT, CORRIDA, REGISTROS, TEXTO) "
                     "VALUES (?, ?, ?, ?, ?)",
                     what);
  bool inserted = false, lost = false;
  Status committed;
  if (s) {
    s->SetFailureEndsTransaction();
    ResetOnExit reset(s);
    std::int64_t count = 0;
    for (std::size_t p = records.find("\r\n"); p != std::string_view::npos;
         p = records.find("\r\n", p + 2)) {
      ++count;
    }
    int at = 0;
    if (page_with_records) {
      s->BindInt(++at, cns.consecutivo);
      s->BindText(++at, ledger.key);
      s->BindText(++at, ledger.page_layout_key);
      s->BindText(++at, ledger.page_texts);
      s->BindReal(++at, ledger.page_net);
    }
    s->BindInt(++at, cns.consecutivo);
    s->BindText(++at, ledger.key);
    s->BindText(++at, ledger.run);
    s->BindInt(++at, count);
    s->BindText(++at, records);
    // The records and the commit of their invoice go together (one
    // exchange with a server).
    if (in_transaction && !group) {
      committed = m.db.StepAndCommit(*s, &inserted);
    } else {
      inserted = s->Step() == Statement::StepResult::kDone;
    }
    lost = in_transaction && committed.IsUnavailable() && m.db.Backend() == "postgresql";
    if (!inserted && !lost) m.Fail(what, s->status());
  }
  // The connection to the server lost while the commit was in flight: it may
  // have kept the invoice or not, and only it can tell.
  if (lost) {
    m.number_pending = false;
    if (!m.SettleLostCommit(committed, cns.consecutivo, what)) return false;
    inserted = true;
    committed = Status::Ok();
  }
  if (!inserted) {
    m.DropNumber();
    return false;
  }
  if (in_transaction) {
    if (group && m.grouped > 0) committed = m.db.KeepMark();
    if (!committed.ok()) {
      m.Fail(what, committed);
      m.number_pending = false;
      m.db.Rollback().IgnoreError();
      if (group) m.LoseGroup();
      return false;
    }
    m.number_pending = false;
    ledger.ready = true;
    ledger.run_recorded = true;
    ledger.KeptLayout();
    if (group) {
      ++m.grouped;
    } else {
      InvoicesSettled(true);
    }
  }
  if (m.db.CommitsNeedSync()) m.durability.Registered();
  m.Ok();
  return true;
}

bool LocalHost::Impl::CommitGroup() {
  if (grouped == 0) return true;
  Status committed =
      db.InTransaction() ? db.Commit() : Status::Unavailable(Tr("it was rolled back"));
  if (!committed.ok()) {
    const int lost = grouped;
    FailAs(Format(TrN("FCT: cannot commit the %d invoice registered last",
                      "FCT: cannot commit the %d invoices registered last",
                      static_cast<unsigned long>(lost)),
                  lost),
           committed);
    db.Rollback().IgnoreError();
    LoseGroup();
    host.RaiseFault(Status::Unavailable(error));
    return false;
  }
  grouped = 0;
  host.InvoicesSettled(true);
  return true;
}

void LocalHost::Impl::LoseGroup() {
  if (grouped == 0) return;
  grouped = 0;
  db.Rollback().IgnoreError();
  durability.Synced();  // nothing of the group was committed
  // The tables, the run's row and the layouts may have come with the group.
  ledger.ready = false;
  ledger.run_recorded = false;
  ledger.layouts.clear();
  host.InvoicesSettled(false);
  if (host.Fault().ok()) {
    SetError(Tr("FCT: the transaction of the invoices registered last was rolled back"),
             db.LastErrorCode());
    host.RaiseFault(Status::Unavailable(error));
  }
}

bool LocalHost::Impl::SettleLostCommit(const Status& lost, std::int64_t number, const What& what) {
  // A server restarting takes a few seconds; a desk cut off for longer
  // leaves the question to `kvd27 check`.
  constexpr int kAttempts = 10;
  constexpr auto kPause = std::chrono::milliseconds(500);
  const std::string invoice =
      Format(Tr("invoice %lld (%s)"), static_cast<long long>(number), ledger.key.c_str());
  const std::string head =
      Format(Tr("%s: the connection was lost while %s was being committed (%s)"),
             what.Text().c_str(), invoice.c_str(), lost.message().c_str());
  Status again;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(kPause);
    again = db.Reconnect();
    if (again.ok() || !again.IsUnavailable()) break;
  }
  int kept = -1;  // unknown
  if (again.ok()) {
    statements = StatementCache();  // prepared on the connection that was lost
    // Its export records are committed with it, under this run's name.
    std::unique_ptr<Statement> s;
    again = db.Prepare("SELECT COUNT(*) FROM KVD27_ARC WHERE CORRIDA = ? AND CONSECUTIVO = ?", &s);
    if (again.ok()) {
      s->BindText(1, ledger.run);
      s->BindInt(2, number);
      if (s->Step() == Statement::StepResult::kRow) {
        kept = s->ColumnInt(0) > 0 ? 1 : 0;
      } else {
        again = s->status();
      }
    }
  }
  std::string told;
  if (kept == 1) {
    told = Format(Tr("%s: read back once connected again, it is registered"), head.c_str());
  } else if (kept == 0) {
    told = Format(Tr("%s: read back once connected again, it is not registered"), head.c_str());
  } else {
    told = Format(Tr("%s: whether it is registered is unknown (%s); once the database can be "
                     "reached, 'kvd27 check' names %s if it is registered and missing from the "
                     "export file"),
                  head.c_str(), again.message().c_str(), invoice.c_str());
  }
  SetError(std::move(told), db.LastErrorCode());
  // The run ends either way: its connection was lost.
  host.RaiseFault(Status::Unavailable(error));
  return kept == 1;
}

bool LocalHost::RegistrationsDurable(bool now) {
  Impl& m = *impl_;
  if (now) {
    m.DropNumber();          // an invoice not committed now never will be
    m.third_party.Forget();  // the run is about to wait
    m.db.EndReads();
  }
  if (m.durability.empty()) return true;
  if (!now && (m.number_pending || !m.durability.Due())) return false;
  if (!m.CommitGroup()) return false;
  if (Status synced = m.db.SyncCommits(); !synced.ok()) {
    m.Fail(KVD27_TR_MARK("FCT: cannot make the registered invoices durable"), synced);
    RaiseFault(Status::Unavailable(m.error));
    return false;
  }
  m.durability.Synced();
  return true;
}

}  // namespace kvd27
