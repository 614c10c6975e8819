// The run's ledger: the look for an invoice of a period's key before its
// registration, the export records kept with each invoice, the runs that
// wrote them, and the reads `kvd27 check` and `kvd27 export` make of them.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <system_error>

#include "base/messages.h"
#include "db/database.h"
#include "host/local/local_host.h"
#include "host/local/local_host_impl.h"

namespace kvd27 {

namespace {

// Keeps the run's export records and pages beside its invoices and reads them back later. The
// members of Impl work on the invoice in hand and report through the host's error texts and fault,
// while the free functions take a database and return a Status. For a page the order matters:
// SetPageLayout works out the layout's key, KeepPage writes the rows, and KeptLayout notes the
// layout once the commit is done. EnsureLedger makes missing tables from the part of the schema
// text that starts at this marker, so the marker must match the schema's own line exactly.
constexpr std::string_view kLedgerMarker = "-- ---- the run's ledger ----";

// Whether the ledger's tables exist; a database made by an earlier version
// has none, and then no run of it has kept records.
Status HasLedger(Database& db, bool* has) {
  std::unique_ptr<Statement> s;
  // Both forms give a count from 0 to 2. One table without the other gives 1, which is taken as
  // having no ledger.
  const char* sql = db.Backend() == "sqlite"
                        ? "SELECT COUNT(*) FROM sqlite_schema WHERE type = 'table' AND "
                          "name IN ('KVD27_ARC', 'KVD27_CORRIDA')"
                        : "SELECT (to_regclass('kvd27_arc') IS NOT NULL)::int + "
                          "(to_regclass('kvd27_corrida') IS NOT NULL)::int";
  if (Status prepared = db.Prepare(sql, &s); !prepared.ok()) return prepared;
  if (s->Step() != Statement::StepResult::kRow) return s->status();
  *has = s->ColumnInt(0) == 2;
  return Status::Ok();
}

// Whether the table `name` exists.
Status HasTable(Database& db, const char* name, bool* has) {
  std::unique_ptr<Statement> s;
  // SQLite compares the stored name with regard to case, hence upper() on both sides. PostgreSQL
  // keeps unquoted names in lower case, and to_regclass gives NULL instead of an error for a name
  // it does not know.
  const char* sql = db.Backend() == "sqlite"
                        ? "SELECT COUNT(*) FROM sqlite_schema WHERE type = 'table' AND "
                          "upper(name) = upper(?)"
                        : "SELECT (to_regclass(lower(?)) IS NOT NULL)::int";
  if (Status prepared = db.Prepare(sql, &s); !prepared.ok()) return prepared;
  s->BindText(1, name);
  if (s->Step() != Statement::StepResult::kRow) return s->status();
  *has = s->ColumnInt(0) > 0;
  return Status::Ok();
}

// Whether every table and index of the ledger's part of the schema exists:
// then it need not be made, which needs rights a desk's role may lack (a
// CREATE INDEX IF NOT EXISTS is refused to all but the table's owner).
Status LedgerComplete(Database& db, bool* complete) {
  // The count must equal the length of this list: with five of the six present, the schema is run
  // again. A name the schema does not make would keep the ledger from ever being complete.
  static constexpr const char* kPieces[] = {
      "FCT_CNSFCT", "FCT_N_FACTURA",         "KVD27_CORRIDA",
      "KVD27_ARC",  "KVD27_ARC_CONSECUTIVO", "KVD27_ARC_CORRIDA"};
  std::string sql = db.Backend() == "sqlite"
                        ? "SELECT COUNT(*) FROM sqlite_schema WHERE name IN ("
                        : "SELECT COUNT(*) FROM pg_class c JOIN pg_namespace n ON n.oid = "
                          "c.relnamespace WHERE n.nspname = current_schema() AND c.relname IN (";
  const bool pg = db.Backend() != "sqlite";
  for (std::size_t i = 0; i < std::size(kPieces); ++i) {
    std::string name = kPieces[i];
    // pg_class holds unquoted names in lower case and is compared as plain text here, so
    // FCT_CNSFCT has to be looked up as 'fct_cnsfct'.
    if (pg) std::transform(name.begin(), name.end(), name.begin(), ::tolower);
    sql += (i ? ", '" : "'") + name + "'";
  }
  sql += ")";
  std::unique_ptr<Statement> s;
  if (Status prepared = db.Prepare(sql, &s); !prepared.ok()) return prepared;
  if (s->Step() != Statement::StepResult::kRow) return s->status();
  *complete = s->ColumnInt(0) == static_cast<std::int64_t>(std::size(kPieces));
  return Status::Ok();
}

// Expects the number, the count of records and the text as columns 0, 1 and 2. It appends without
// clearing, and after an error `out` still holds the rows read before it.
Status ReadInvoices(Statement& s, std::vector<LedgerInvoice>* out) {
  Statement::StepResult r;
  while ((r = s.Step()) == Statement::StepResult::kRow) {
    out->push_back({s.ColumnInt(0), s.ColumnInt(1), std::string(s.ColumnText(2))});
  }
  return r == Statement::StepResult::kDone ? Status::Ok() : s.status();
}

}  // namespace

// Drops what belonged to the last run. `ready`, `layouts` and `again` stay: the first two tell of
// the connection, and `again` holds until InvoiceAgain changes it.
void Ledger::NewRun() {
  // Unique among the desks of one database: the moment, the machine, the
  // process and a random part (threads of one process start together).
  static std::atomic<unsigned> calls{0};
  char stamp[32] = "";
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&t, &local);
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  char host[256] = "";
  // One byte less than the zeroed buffer, so a name cut short still ends in a null.
  gethostname(host, sizeof host - 1);
  std::random_device random;
  // The atomic counter tells apart two runs that one process begins within the same second,
  // whichever threads they are on.
  run = std::string(stamp) + " " + host + " " + std::to_string(getpid()) + " " +
        std::to_string(calls++) + " " + std::to_string(random());
  run_recorded = false;
  export_file.clear();
  left_out.clear();
}

// Keys are stored with the pages, so a change to the constants or to the text form would keep the
// same layout again under another key.
std::string Ledger::LayoutKey() const {
  // FNV-1a: the key names a layout among the few a database ever holds.
  std::uint64_t h = 1469598103934665603ULL;
  for (unsigned char c : page_layout) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  // Sixteen hexadecimal digits and the closing null.
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
  // The length goes in front: a layout of 812 bytes gets "812-" and sixteen digits, so two layouts
  // share a key only if both length and hash agree.
  return std::to_string(page_layout.size()) + "-" + text;
}

void Ledger::SetPageLayout(std::string_view layout) {
  // The key is tested as well because a first, empty layout equals the initial page_layout
  // although no key has been worked out for it.
  if (!page_layout_key.empty() && layout == page_layout) return;
  page_layout.assign(layout);
  // LayoutKey() reads page_layout, so the text must be assigned first.
  page_layout_key = LayoutKey();
}

// To be called only after the commit. KeepPage skips the layouts listed here, so one listed early
// and then rolled back would leave later pages naming a layout that is not stored. Clearing `page`
// makes a second call do nothing.
void Ledger::KeptLayout() {
  if (!page) return;
  page = false;
  if (std::find(layouts.begin(), layouts.end(), page_layout_key) == layouts.end()) {
    layouts.push_back(page_layout_key);
  }
}

bool LocalHost::Impl::KeepPage(const What& what, bool layout_only) {
  const std::string& key = ledger.page_layout_key;
  // A layout written but not yet committed is not in the list, so invoices sharing a transaction
  // may insert it again. ON CONFLICT DO NOTHING absorbs that, as well as a layout another desk has
  // stored.
  if (std::find(ledger.layouts.begin(), ledger.layouts.end(), key) == ledger.layouts.end()) {
    Statement* s = Cached(Kept::kPageLayout,
                          "INSERT INTO KVD27_DISENO (CLAVE, TEXTO) VALUES (?, ?) "
                          "ON CONFLICT (CLAVE) DO NOTHING",
                          what);
    if (!s) return false;
    s->SetFailureEndsTransaction();
    ResetOnExit reset(s);
    s->BindText(1, key);
    s->BindText(2, ledger.page_layout);
    if (s->Step() != Statement::StepResult::kDone) {
      Fail(what, s->status());
      return false;
    }
  }
  if (layout_only) return true;
  Statement* s = Cached(Kept::kPageAdd,
                        "INSERT INTO KVD27_PAGINA (CONSECUTIVO, CNSFCT, DISENO, TEXTOS, NETO) "
                        "VALUES (?, ?, ?, ?, ?)",
                        what);
  if (!s) return false;
  s->SetFailureEndsTransaction();
  ResetOnExit reset(s);
  // The page is filed under the number in host.cns and the key in ledger.key, so both must already
  // be those of the invoice in hand.
  s->BindInt(1, host.cns.consecutivo);
  s->BindText(2, ledger.key);
  s->BindText(3, key);
  s->BindText(4, ledger.page_texts);
  s->BindReal(5, ledger.page_net);
  if (s->Step() != Statement::StepResult::kDone) {
    Fail(what, s->status());
    return false;
  }
  return true;
}

bool LocalHost::Impl::EnsureLedger(const What& what) {
  bool complete = false;
  if (Status checked = LedgerComplete(db, &complete); !checked.ok()) {
    FailAs(what.Text() + ": " + Tr("cannot read the catalogue"), checked);
    return false;
  }
  // The usual way out: with every piece in place no schema statement is run, and no right to
  // create tables is needed.
  if (complete) return true;
  if (Status made = db.Exec(LedgerSchemaSql(db.Backend())); !made.ok()) {
    // Invoice numbers registered twice keep the unique key from being
    // made: they are named, for someone to put right.
    std::string duplicates;
    // The database's own message is replaced only when this search succeeds and names something;
    // otherwise the first failure is the one told.
    if (DuplicateInvoiceNumbers(db, &duplicates).ok() && !duplicates.empty()) {
      made = Status::Refused(Format(Tr("FCT holds invoice numbers registered more than once (%s), "
                                       "so its unique key FCT_N_FACTURA cannot be made"),
                                    duplicates.c_str()));
    }
    FailAs(what.Text() + ": " + Tr("cannot make the ledger's tables"), made);
    return false;
  }
  return true;
}

// Searches by ledger.key, which must be set beforehand. If several rows share the key, the one
// with the lowest ID answers.
bool LocalHost::Impl::FindInvoice(std::string* invoice, const What& what) {
  invoice->clear();
  Statement* s = Cached(Kept::kInvoiceFind,
                        "SELECT N_FACTURA FROM FCT WHERE CNSFCT = ? ORDER BY ID LIMIT 1", what);
  if (!s) return false;
  ResetOnExit reset(s);
  s->BindText(1, ledger.key);
  switch (s->Step()) {
    case Statement::StepResult::kRow:
      invoice->assign(TrimLeft(s->ColumnText(0)));
      // An empty result means that no invoice was found, so a row whose number is blank is told as
      // "?". A stored "   120" comes back as "120".
      if (invoice->empty()) *invoice = "?";
      return true;
    case Statement::StepResult::kDone:
      return true;
    case Statement::StepResult::kError:
      break;
  }
  Fail(what, s->status());
  return false;
}

void LocalHost::InvoiceAgain(bool again) { impl_->ledger.again = again; }

// Refers to the ledger's own list, which NewRun empties: copy it if it must outlast the run.
const std::vector<LocalHost::LeftOutPeriod>& LocalHost::LeftOut() const {
  return impl_->ledger.left_out;
}

// Takes everything from the marker to the end, so the ledger's part must stay last in both schema
// texts. A schema without the marker gives an empty view.
std::string_view LedgerSchemaSql(std::string_view backend) {
  std::string_view schema = backend == "postgresql" ? PostgresSchemaSql() : HostSchemaSql();
  const std::size_t at = schema.find(kLedgerMarker);
  return at == std::string_view::npos ? std::string_view() : schema.substr(at);
}

Status DuplicateInvoiceNumbers(Database& db, std::string* named) {
  named->clear();
  bool has = false;
  // One return for two cases: a failed check gives its failure, and a database without FCT gives
  // Ok with nothing named.
  if (Status checked = HasTable(db, "FCT", &has); !checked.ok() || !has) return checked;
  std::unique_ptr<Statement> s;
  // The key's rows: NULLs do not collide in it, a row without a number is
  // not in it. Ten are named, and how many more.
  if (Status prepared = db.Prepare(
          "SELECT CIA, TIPO, N_FACTURA, COUNT(*) FROM FCT WHERE CIA IS NOT NULL AND TIPO IS NOT "
          "NULL AND N_FACTURA <> '' GROUP BY CIA, TIPO, N_FACTURA HAVING COUNT(*) > 1 "
          "ORDER BY CIA, TIPO, N_FACTURA",
          &s);
      !prepared.ok()) {
    return prepared;
  }
  int n = 0;
  Statement::StepResult r;
  while ((r = s->Step()) == Statement::StepResult::kRow) {
    // Rows past the tenth are still counted but not written out: 13 repeated numbers give ten
    // entries and "; and 3 more".
    if (++n > 10) continue;
    if (n > 1) *named += "; ";
    *named += Format(Tr("company '%s', kind '%s', number %s: %lld rows"),
                     std::string(s->ColumnText(0)).c_str(), std::string(s->ColumnText(1)).c_str(),
                     std::string(TrimLeft(s->ColumnText(2))).c_str(),
                     static_cast<long long>(s->ColumnInt(3)));
  }
  if (r != Statement::StepResult::kDone) return s->status();
  if (n > 10) *named += Format(Tr("; and %d more"), n - 10);
  return Status::Ok();
}

Status FindInvoicedKeys(Database& db, const std::vector<std::string>& keys,
                        std::unordered_map<std::string, std::string>* out) {
  const std::string_view kWhat = Tr("cannot read the registered invoices (FCT): ");
  out->clear();
  // A few hundred keys a request, through the key's index: a month's queue
  // takes a few hundred requests, and nothing kept grows with the years of
  // invoices the table holds.
  constexpr std::size_t kBatch = 500;
  // `full` is prepared once and reused for each batch of 500, and `s` serves a shorter last one.
  // For 1200 keys the batches are 500, 500 and 200, with two statements prepared. No keys, no
  // request.
  std::unique_ptr<Statement> full, s;
  for (std::size_t at = 0; at < keys.size(); at += kBatch) {
    const std::size_t n = std::min(kBatch, keys.size() - at);
    std::unique_ptr<Statement>& stmt = n == kBatch ? full : s;
    if (!stmt || n != kBatch) {
      std::string sql = "SELECT CNSFCT, N_FACTURA FROM FCT WHERE CNSFCT IN (?";
      for (std::size_t i = 1; i < n; ++i) sql += ", ?";
      sql += ") ORDER BY ID";
      if (Status prepared = db.Prepare(sql, &stmt); !prepared.ok()) {
        return prepared.WithContext(kWhat);
      }
    } else {
      // A reused statement has to be reset before new keys are bound and it is stepped again.
      stmt->Reset();
    }
    for (std::size_t i = 0; i < n; ++i) stmt->BindText(static_cast<int>(i + 1), keys[at + i]);
    Statement::StepResult r;
    while ((r = stmt->Step()) == Statement::StepResult::kRow) {
      std::string invoice(TrimLeft(stmt->ColumnText(1)));
      // emplace leaves an existing entry alone and the rows come by ID, so the earliest invoice of
      // a key wins, as in FindInvoice. A blank number becomes "?" here too.
      out->emplace(std::string(stmt->ColumnText(0)), invoice.empty() ? "?" : invoice);
    }
    if (r != Statement::StepResult::kDone) return stmt->status().WithContext(kWhat);
  }
  return Status::Ok();
}

namespace {

// The last run that wrote the export file `file` ("" when none, or when
// the database has no ledger).
Status LastRunOf(Database& db, const std::string& file, std::string* run) {
  run->clear();
  bool has = false;
  if (Status checked = HasLedger(db, &has); !checked.ok()) return checked;
  if (!has) return Status::Ok();
  std::unique_ptr<Statement> s;
  if (Status prepared = db.Prepare(
          "SELECT CORRIDA FROM KVD27_CORRIDA WHERE ARCHIVO = ? ORDER BY ID DESC LIMIT 1", &s);
      !prepared.ok()) {
    return prepared;
  }
  s->BindText(1, file);
  const Statement::StepResult r = s->Step();
  // Only an error is a failure. Finding no row is Ok and leaves `run` empty, which the callers
  // take as nothing to read.
  if (r == Statement::StepResult::kError) return s->status();
  if (r == Statement::StepResult::kRow) run->assign(s->ColumnText(0));
  return Status::Ok();
}

}  // namespace

// `file` is compared as exact text with the stored name, host and path together, so it should come
// in the form LedgerFileName gives. An empty `run` on Ok means no run wrote that file; after a
// failure `out` may hold part of the records.
Status LoadLastRunOfFile(Database& db, const std::string& file, std::string* run,
                         std::vector<LedgerInvoice>* out) {
  const std::string_view kWhat = Tr("cannot read the export records (KVD27_ARC): ");
  run->clear();
  out->clear();
  if (Status found = LastRunOf(db, file, run); !found.ok()) return found.WithContext(kWhat);
  if (run->empty()) return Status::Ok();
  std::unique_ptr<Statement> s;
  if (Status prepared = db.Prepare(
          "SELECT CONSECUTIVO, REGISTROS, TEXTO FROM KVD27_ARC WHERE CORRIDA = ? ORDER BY ID", &s);
      !prepared.ok()) {
    return prepared.WithContext(kWhat);
  }
  s->BindText(1, *run);
  if (Status read = ReadInvoices(*s, out); !read.ok()) return read.WithContext(kWhat);
  return Status::Ok();
}

Status CountLastRunOfFile(Database& db, const std::string& file, std::string* run,
                          std::int64_t* records) {
  const std::string_view kWhat = Tr("cannot read the export records (KVD27_ARC): ");
  run->clear();
  *records = 0;
  if (Status found = LastRunOf(db, file, run); !found.ok()) return found.WithContext(kWhat);
  if (run->empty()) return Status::Ok();
  std::unique_ptr<Statement> s;
  // SUM over no rows is NULL, which COALESCE turns into 0 for a run that kept no records. The
  // query yields one row in any case, so getting none is treated as a failure.
  if (Status prepared =
          db.Prepare("SELECT COALESCE(SUM(REGISTROS), 0) FROM KVD27_ARC WHERE CORRIDA = ?", &s);
      !prepared.ok()) {
    return prepared.WithContext(kWhat);
  }
  s->BindText(1, *run);
  if (s->Step() != Statement::StepResult::kRow) return s->status().WithContext(kWhat);
  *records = s->ColumnInt(0);
  return Status::Ok();
}

// Both ends are included, and a `first` above `last` finds nothing. Records of all runs are read,
// those with the same number in the order they were stored. Without a ledger the result is Ok and
// empty.
Status LoadLedgerInvoices(Database& db, std::int64_t first, std::int64_t last,
                          std::vector<LedgerInvoice>* out) {
  const std::string_view kWhat = Tr("cannot read the export records (KVD27_ARC): ");
  out->clear();
  bool has = false;
  if (Status checked = HasLedger(db, &has); !checked.ok()) return checked.WithContext(kWhat);
  if (!has) return Status::Ok();
  std::unique_ptr<Statement> s;
  if (Status prepared = db.Prepare(
          "SELECT CONSECUTIVO, REGISTROS, TEXTO FROM KVD27_ARC WHERE CONSECUTIVO BETWEEN ? AND ? "
          "ORDER BY CONSECUTIVO, ID",
          &s);
      !prepared.ok()) {
    return prepared.WithContext(kWhat);
  }
  s->BindInt(1, first);
  s->BindInt(2, last);
  if (Status read = ReadInvoices(*s, out); !read.ok()) return read.WithContext(kWhat);
  return Status::Ok();
}

std::string LedgerFileName(const std::string& name) {
  char host[256] = "";
  gethostname(host, sizeof host - 1);
  std::error_code ec;
  // A relative name is resolved against the current directory, so the same name used from another
  // directory gives another key. If that fails, the name is used as given.
  std::filesystem::path path = std::filesystem::absolute(name, ec);
  if (ec) path = name;
  // Normalised as text only, without following symbolic links: "/datos/tmp/../fct.txt" becomes
  // "/datos/fct.txt". The host in front keeps equal paths on two machines apart.
  return std::string(host) + ":" + path.lexically_normal().string();
}

}  // namespace kvd27
