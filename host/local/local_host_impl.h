// LocalHost's state: what its concerns share (the database, the globals,
// the error texts, the kept statements) and one member for each concern,
// whose code lives in its own file:
//   local_host.cc               construction, currency words, device dialog
//   local_host_relations.cc     Open, Close and the relation log
//   local_host_pass_through.cc  SetSql, Next, FNSQLFMT
//   local_host_keyed_reads.cc   GetCPTV, GetCPV, GetPRO, FetchDTS
//   local_host_numbering.cc     OGENCNS, AppendFCT, RegistrationsDurable
//   local_host_settings.cc      LEERVSV and the local settings
//   local_host_variables.cc     VARCPTVGEN, O_CARGARCAD
//   local_host_trace.cc         AppendRRU
// Internal to host/local.
#ifndef KVD27_HOST_LOCAL_LOCAL_HOST_IMPL_H_
#define KVD27_HOST_LOCAL_LOCAL_HOST_IMPL_H_

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/messages.h"
#include "db/database.h"
#include "host/local/agreement_variables_cache.h"
#include "host/local/change_watch.h"
#include "host/local/concept_set.h"
#include "host/local/durability_group.h"
#include "host/local/format_lines_cache.h"
#include "host/local/local_host.h"
#include "host/local/pass_through.h"
#include "host/local/sign_table_cache.h"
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

// What the host keeps of the run's invoices beyond their FCT rows: the key
// check and the export records committed with each invoice
// (local_host_ledger.cc).
struct Ledger {
  bool again = false;         // InvoiceAgain: no key check
  bool ready = false;         // its tables are known to exist on this connection
  bool already = false;       // the last AppendFCT found the key invoiced
  std::string run;            // this call's run, KVD27_CORRIDA.CORRIDA
  bool run_recorded = false;  // its KVD27_CORRIDA row is committed
  std::string export_file;    // host:path of the export file LEERVSV answered
  std::string key;            // FCT:CNSFCT of the invoice in hand
  std::vector<LocalHost::LeftOutPeriod> left_out;
  // The page of the invoice in hand (InvoicePage), kept with it.
  bool page = false;
  std::string page_layout, page_texts;
  std::string page_layout_key;  // LayoutKey() of page_layout
  double page_net = 0;
  // The layouts known to be committed on this connection, by key.
  std::vector<std::string> layouts;

  // A new call of the run.
  void NewRun();
  // The page's layout was committed with its invoice.
  void KeptLayout();
  // The key the page's layout is kept under: a hash of its text.
  std::string LayoutKey() const;
  // Takes the layout of the invoice in hand; every page of a run mostly
  // shares one, so its key is worked out only when it changes.
  void SetPageLayout(std::string_view layout);
};

// A draft (LocalHost::Draft): what it would have registered, and the
// numbers it would have drawn.
struct DraftState {
  bool on = false;
  std::int64_t counter = -1;  // the counter as read at the first draw; -1 not yet
  std::int64_t drawn = 0;     // numbers handed out since
};

// What the host was doing when a request failed, or what a read did not
// find: a message of the catalogs, its table first, and where it has a %s
// the one value that goes there. Made on every call of the per-invoice
// path, it is two pointers: the text is translated and put together only
// when it is told (Text()).
class What {
 public:
  // `text` is marked for the catalogs where it is written (KVD27_TR_MARK),
  // and outlives this.
  What(const char* text) : text_(text) {}  // NOLINT(google-explicit-constructor)
  // `format` holds one %s, for `value`, which outlives this.
  What(const char* format, std::string_view value) : text_(format), value_(value), formats_(true) {}

  std::string Text() const {
    if (!formats_) return Tr(text_);
    return Format(Tr(text_), std::string(value_).c_str());
  }

 private:
  const char* text_;
  std::string_view value_;
  bool formats_ = false;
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
  // In place of `error` when a read found nothing, as reads on the
  // per-invoice path often do: told only if someone asks (ErrorText()).
  std::optional<What> untold;
  StatementCache statements;
  bool number_pending = false;  // OGENCNS's transaction is open
  int grouped = 0;              // invoices kept in the open transaction

  // ---- one member for each concern ----
  DeviceDialog dialog;
  LocalHost::WarningSink warning;
  std::string singular = "PESO", plural = "PESOS";  // O_LETRAS
  Relations relations;
  LocalSettings local_settings;
  PassThrough<MlcRecord> mlc;
  PassThrough<CrgRecord> crg;
  ShapedRequestCache shaped[2];  // MLC's and CRG's
  FormatLinesCache format_lines;
  SignTableCache sign_table;
  ChangeWatch watch;
  AgreementVariablesCache agreement;
  ConceptSet concepts;
  std::unique_ptr<Statement> concepts_request;  // for concepts_request_size concepts
  std::size_t concepts_request_size = 0;
  ThirdPartyCache third_party;
  DurabilityGroup durability;
  Ledger ledger;
  DraftState draft;

  void Ok() {
    error.clear();
    file_error.clear();
    untold.reset();
  }
  // The error texts of a failure the host tells itself.
  void SetError(std::string text, std::string file_text = std::string()) {
    error = std::move(text);
    file_error = std::move(file_text);
    untold.reset();
  }
  std::string ErrorText() const { return untold ? untold->Text() : error; }
  // Records a failure of the database: `what` names what the host was doing
  // (its table first), the message is the database's own.
  void Fail(const What& what, const Status& failure) { FailAs(what.Text(), failure); }
  // The same, what the host was doing told already.
  void FailAs(std::string what, const Status& failure) {
    what += ": ";
    what += failure.message();
    SetError(std::move(what), db.LastErrorCode());
    NoteFault(failure, error);
  }
  // Every failure of the database is the call's Fault(), told as `text`: a
  // table missing or not readable, a value of a type the server refuses, a
  // lost connection. What could not be read must not be taken for nothing
  // found, nor a run go on with blank values.
  void NoteFault(const Status& failure, const std::string& text) {
    host.RaiseFault(failure.IsUnavailable() ? Status::Unavailable(text) : Status::Refused(text));
  }
  // `file` is a table's label, which outlives the error text.
  void NotFound(std::string_view file) {
    error.clear();
    file_error.clear();
    untold.emplace(KVD27_TR_MARK("%s: record not found"), file);
  }

  // The kept statement `k`, prepared from `sql` on first use; null when it
  // cannot be prepared (error texts set, the fault raised).
  Statement* Cached(Kept k, std::string_view sql, const What& what) {
    std::unique_ptr<Statement>& slot = statements[k];
    if (!slot) {
      if (Status prepared = db.Prepare(sql, &slot); !prepared.ok()) Fail(what, prepared);
    }
    return slot.get();
  }
  // The same for a request whose failure is left to others to report (a
  // joint read that the reads one by one stand in for): null, and nothing
  // recorded, when it cannot be prepared.
  Statement* CachedOrNull(Kept k, std::string_view sql) {
    std::unique_ptr<Statement>& slot = statements[k];
    if (!slot) db.Prepare(sql, &slot).IgnoreError();
    return slot.get();
  }

  // Runs a keyed read: binds the keys (trailing blanks removed, as they are
  // stored), and on a row calls fill(statement). Ok when found, kNotFound
  // when not, the failure otherwise (error texts set in every case).
  // `file` is a table's label, which outlives the error text.
  template <typename Fill>
  Status GetByKey(Kept k, std::string_view sql, std::string_view file,
                  std::initializer_list<std::string_view> keys, Fill fill) {
    const What what(KVD27_TR_MARK("%s: get by key"), file);
    Statement* s = Cached(k, sql, what);
    if (!s) return Status::Refused(error);
    ResetOnExit reset(s);
    int i = 1;
    for (std::string_view key : keys) s->BindText(i++, TrimRight(key));
    switch (s->Step()) {
      case Statement::StepResult::kRow:
        fill(*s);
        Ok();
        return Status::Ok();
      case Statement::StepResult::kDone:
        NotFound(file);
        // The file's label is short enough to need no allocation: a read that
        // finds nothing is common on the per-invoice path.
        return Status::NotFound(std::string(file));
      case Statement::StepResult::kError:
        break;
    }
    Fail(what, s->status());
    return s->status().ok() ? Status::Refused(error) : s->status();
  }

  // Ends the invoice in hand without keeping its number: back to its mark
  // when it shares the transaction with a group of kept invoices.
  void DropNumber() {
    if (!number_pending) return;
    number_pending = false;
    if (grouped == 0) {
      db.Rollback().IgnoreError();
    } else if (!db.InTransaction() || !db.RollbackToMark().ok()) {
      LoseGroup();
    }
  }
  // Whether invoices share a transaction in groups: where each commit
  // would cost its own pages in the log, as with SQLite's.
  bool Grouping() { return db.CommitsNeedSync() && !draft.on; }
  // Commits the group of kept invoices; false (and the call's fault) when
  // that failed, and the group is lost.
  bool CommitGroup();
  // The group's transaction was or must be given up: none of its invoices
  // is registered, and what the ledger knew to be committed is asked again.
  void LoseGroup();

  // LEERVSV's value of `key` (local_host_settings.cc).
  std::string ReadSetting(std::string_view key, std::string_view description,
                          std::string_view type);

  // Inside the numbering transaction: makes the ledger's tables where they
  // are missing (local_host_ledger.cc). False when that failed.
  bool EnsureLedger(const What& what);
  // Inside the numbering transaction: the page handed over for the invoice
  // in hand, with its layout where this connection has not committed it
  // yet (local_host_ledger.cc); with `layout_only` only the layout, the
  // page's row going in with the records. False when that failed (error
  // texts set).
  bool KeepPage(const What& what, bool layout_only = false);
  // A draft's number: the counter as it stands plus the draft's invoices
  // so far (local_host_numbering.cc).
  bool DraftNumber(const std::string& module, const What& what);
  // Inside the numbering transaction, for the key in fct.cnsfct: the number
  // of the invoice registered under it into *invoice, "" when none. False
  // when the read failed.
  bool FindInvoice(std::string* invoice, const What& what);

  // After the connection was lost while the invoice numbered `number` was
  // being committed (`lost`): connects again and reads it back. True when
  // it was kept; error texts and the fault say which it was, or that it is
  // unknown (local_host_numbering.cc).
  bool SettleLostCommit(const Status& lost, std::int64_t number, const What& what);

  // Reads the concepts and variables of agreement `convenio` in one request
  // (local_host_variables.cc). False when it failed (error texts set).
  bool LoadAgreement(std::string_view convenio, const What& what);
  // The versions of CAD with LGJ and of CRG that tell O_CARGARCAD whether
  // what it kept still holds; -1 where unknown (local_host_variables.cc).
  void ReadVersions(std::int64_t* version, std::int64_t* format_version);
  // Reads the concepts `concepts` wants of agreement `convenio` in one
  // request (local_host_keyed_reads.cc). A failure is told by no one: the
  // reads by key that stand in for it tell theirs.
  void ReadConcepts(std::string_view convenio);
  // Reads ahead, with `with` (the invoice's third party), what the invoice
  // reads next that asks nothing of the invoice: the versions and the
  // agreement's concepts and variables. One exchange with a server in
  // place of three. Only statements already prepared go, so that their
  // failures are told where they are used (local_host_variables.cc).
  void ReadAheadOfInvoice(std::string_view convenio, Statement* with);
  // The start of a run (the first relation opened).
  void NewRun() {
    // Without the version table a change made on this connection between
    // runs would go unseen: each run loads afresh.
    if (!watch.Known() || !watch.Know(db).version_table) {
      sign_table.Forget();
      format_lines.Drop();
    }
    watch.NewRun();
  }
};

}  // namespace kvd27

#endif  // KVD27_HOST_LOCAL_LOCAL_HOST_IMPL_H_
