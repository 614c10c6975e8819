#include "db/sqlite/sqlite_database.h"

#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "base/messages.h"
#include "db/sqlite/checkpointer.h"

namespace kvd27 {
namespace {

class SqliteDatabase;

class SqliteStatement final : public Statement {
 public:
  SqliteStatement(SqliteDatabase* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  ~SqliteStatement() override { sqlite3_finalize(stmt_); }

  bool BindText(int index, std::string_view value) override;
  bool BindInt(int index, std::int64_t value) override;
  bool BindReal(int index, double value) override;
  bool BindNull(int index) override;
  StepResult Step() override;
  void Reset() override { sqlite3_reset(stmt_); }
  int ColumnCount() override { return sqlite3_column_count(stmt_); }
  std::string ColumnName(int column) override {
    const char* name = sqlite3_column_name(stmt_, column);
    return name ? name : "";
  }
  bool ColumnIsNull(int column) override {
    return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
  }
  std::string_view ColumnText(int column) override {
    const unsigned char* text = sqlite3_column_text(stmt_, column);
    if (!text) return {};
    return std::string_view(reinterpret_cast<const char*>(text),
                            static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
  }
  std::int64_t ColumnInt(int column) override { return sqlite3_column_int64(stmt_, column); }
  double ColumnReal(int column) override { return sqlite3_column_double(stmt_, column); }

 private:
  bool Bound(int rc);

  SqliteDatabase* db_;
  sqlite3_stmt* stmt_;
};

class SqliteDatabase final : public Database {
 public:
  explicit SqliteDatabase(sqlite3* db) : db_(db) {}
  ~SqliteDatabase() override {
    EndReads();
    SyncCommits().IgnoreError();
    for (sqlite3_stmt*& c : control_) sqlite3_finalize(c);
    // The checkpoint under way ends first; the close makes the last one.
    sqlite3_wal_hook(db_, nullptr, nullptr);
    checkpointer_.reset();
    // Statements are owned by their callers; close_v2 lets the connection
    // go once the last of them is finalized.
    sqlite3_close_v2(db_);
  }

  // The log's checkpoints are made as Checkpointer says, in place of
  // SQLite's own (for a database file of its own only: a temporary one is
  // kept in memory).
  void CheckpointAside() {
    const char* file = sqlite3_db_filename(db_, "main");
    if (!file || !*file) return;
    checkpointer_ = std::make_unique<Checkpointer>(db_, file);
    sqlite3_wal_hook(
        db_,
        [](void* self, sqlite3*, const char*, int frames) {
          static_cast<Checkpointer*>(self)->LogGrew(frames);
          return SQLITE_OK;
        },
        checkpointer_.get());
  }

  // In WAL mode with synchronous=NORMAL a commit reaches the log (and the
  // system's cache) without a sync; syncing the log makes every commit in it
  // durable, in one system call.
  void SetDeferredSync(bool on) {
    deferred_sync_ = on;
    synced_changes_ = sqlite3_total_changes64(db_);
    exec_since_sync_ = false;
  }
  bool CommitsNeedSync() override { return deferred_sync_; }
  Status SyncCommits() override;

  std::string_view Backend() override { return "sqlite"; }
  Status Prepare(std::string_view sql, std::unique_ptr<Statement>* out) override {
    // The statement replaces *out once it is prepared (or has failed).
    std::unique_ptr<Statement> prepared;
    Status status = PrepareStatement(sql, &prepared);
    *out = std::move(prepared);
    return status;
  }
  Status Exec(std::string_view sql) override;
  Status Begin() override {
    EndReads();
    return Control(kBeginImmediate);
  }
  Status Commit() override {
    EndReads();
    exec_since_sync_ = true;
    return Control(kCommit);
  }
  Status Rollback() override {
    if (!InTransaction()) return Status::Ok();
    EndReads();
    return Control(kRollback);
  }
  bool InTransaction() override { return sqlite3_get_autocommit(db_) == 0 && !in_reads_; }
  Status Mark() override { return Control(kMark); }
  Status KeepMark() override { return Control(kKeepMark); }
  Status RollbackToMark() override {
    if (Status undone = Control(kRollbackToMark); !undone.ok()) return undone;
    return Control(kKeepMark);
  }

  void BatchReads(bool on) override {
    if (!on) EndReads();
    batch_reads_ = on;
  }
  void EndReads() override {
    if (!in_reads_) return;
    in_reads_ = false;
    // A read transaction only ends: its COMMIT writes nothing. Should it
    // not end (a read still running), dropping it is as good.
    KeepError keep(this);
    if (!Control(kCommit).ok() && sqlite3_get_autocommit(db_) == 0) {
      Control(kRollback).IgnoreError();
    }
  }
  // Called before a statement starts: a read joins the snapshot (opening
  // it), anything else ends it first.
  void BeforeStatement(sqlite3_stmt* stmt) {
    if (!batch_reads_) return;
    if (!sqlite3_stmt_readonly(stmt)) {
      EndReads();
    } else if (!in_reads_ && sqlite3_get_autocommit(db_) != 0) {
      KeepError keep(this);
      in_reads_ = Control(kBeginDeferred).ok();
    }
  }
  void SetBusyTimeout(int milliseconds) override {
    busy_timeout_ms_ = milliseconds;
    if (milliseconds > 0) {
      sqlite3_busy_handler(db_, &SqliteDatabase::Busy, this);
    } else {
      sqlite3_busy_handler(db_, nullptr, nullptr);
    }
  }
  std::string LastErrorCode() override {
    return Format(Tr("SQLite error %d: %s"), code_, sqlite3_errstr(code_));
  }

  // Keeps the connection's message for the failure `rc` (it is overwritten
  // by the next call on the connection) and returns the failure.
  Status Fail(int rc) {
    code_ = rc;
    error_ = sqlite3_errmsg(db_);
    return Failure();
  }
  Status Fail(int rc, std::string message) {
    code_ = rc;
    error_ = std::move(message);
    return Failure();
  }

 private:
  // True when the last failure was the database's and not the statement's:
  // a lock not granted within the timeout, a disk failure. Such a database
  // cannot serve the run any further.
  bool FailureIsUnavailable() const {
    switch (code_ & 0xFF) {
      case SQLITE_BUSY:
      case SQLITE_LOCKED:
      case SQLITE_NOMEM:
      case SQLITE_READONLY:
      case SQLITE_IOERR:
      case SQLITE_CORRUPT:
      case SQLITE_FULL:
      case SQLITE_CANTOPEN:
      case SQLITE_PROTOCOL:
      case SQLITE_NOTADB:
        return true;
      default:
        return false;
    }
  }
  Status PrepareStatement(std::string_view sql, std::unique_ptr<Statement>* out);
  Status Failure() const {
    return FailureIsUnavailable() ? Status::Unavailable(error_) : Status::Refused(error_);
  }

  // The snapshot's own begin and end are no failure of the caller's: its
  // last error stays what it was.
  struct KeepError {
    explicit KeepError(SqliteDatabase* db) : db(db), code(db->code_), error(db->error_) {}
    ~KeepError() {
      db->code_ = code;
      db->error_ = std::move(error);
    }
    SqliteDatabase* db;
    int code;
    std::string error;
  };

  // Transaction control, run a few times per invoice: prepared once.
  enum ControlStatement {
    kBeginImmediate,
    kBeginDeferred,
    kCommit,
    kRollback,
    kMark,
    kKeepMark,
    kRollbackToMark,
    kControls
  };
  Status Control(ControlStatement which) {
    static const char* const kText[kControls] = {
        "BEGIN IMMEDIATE",    "BEGIN DEFERRED",        "COMMIT", "ROLLBACK", "SAVEPOINT kvd27_mark",
        "RELEASE kvd27_mark", "ROLLBACK TO kvd27_mark"};
    sqlite3_stmt*& stmt = control_[which];
    int rc = stmt ? SQLITE_OK : sqlite3_prepare_v2(db_, kText[which], -1, &stmt, nullptr);
    if (rc == SQLITE_OK) {
      rc = sqlite3_step(stmt);
      if (rc == SQLITE_DONE) rc = SQLITE_OK;
      sqlite3_reset(stmt);
    }
    if (rc == SQLITE_OK) return Status::Ok();
    return Fail(rc);
  }

  // Waits for another connection's lock by trying again every fifth of a
  // millisecond. SQLite's own wait sleeps longer and longer, and a run
  // keeps the write lock through groups of invoices, freeing it for a few
  // tens of microseconds between them: a desk that slept through every gap
  // would time out while the other desk works on.
  static int Busy(void* self, int count) {
    auto* db = static_cast<SqliteDatabase*>(self);
    const auto now = std::chrono::steady_clock::now();
    if (count == 0) db->busy_since_ = now;
    if (now - db->busy_since_ >= std::chrono::milliseconds(db->busy_timeout_ms_)) return 0;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    return 1;
  }

  sqlite3* db_;
  int busy_timeout_ms_ = 0;
  std::chrono::steady_clock::time_point busy_since_;
  sqlite3_stmt* control_[kControls] = {};
  int code_ = SQLITE_OK;
  std::string error_;
  bool batch_reads_ = false;
  bool in_reads_ = false;  // the shared read transaction is open
  bool deferred_sync_ = false;
  std::unique_ptr<Checkpointer> checkpointer_;
  sqlite3_int64 synced_changes_ = 0;  // the connection's changes when last synced
  bool exec_since_sync_ = false;
};

Status SqliteDatabase::SyncCommits() {
  if (!deferred_sync_) return Status::Ok();
  // Row changes are counted by SQLite; scripts (a schema, COMMIT) by Exec.
  const sqlite3_int64 changes = sqlite3_total_changes64(db_);
  if (changes == synced_changes_ && !exec_since_sync_) return Status::Ok();
  // The log as the connection's own file layer holds it: the same file and
  // the same way of syncing it (with its folder the first time).
  sqlite3_file* log = nullptr;
  int rc = sqlite3_file_control(db_, "main", SQLITE_FCNTL_JOURNAL_POINTER, &log);
  if (rc == SQLITE_OK && log != nullptr && log->pMethods != nullptr) {
    rc = log->pMethods->xSync(log, SQLITE_SYNC_NORMAL);
  } else if (rc == SQLITE_OK) {
    rc = SQLITE_IOERR_FSYNC;  // a commit was made, so the log must be open
  }
  if (rc != SQLITE_OK) {
    return Fail(rc, Format(Tr("cannot sync the database log: %s"), sqlite3_errstr(rc)));
  }
  synced_changes_ = changes;
  exec_since_sync_ = false;
  return Status::Ok();
}

bool SqliteStatement::Bound(int rc) {
  if (rc == SQLITE_OK) return true;
  db_->Fail(rc).IgnoreError();  // the connection's last failure, for LastErrorCode()
  return false;
}

bool SqliteStatement::BindText(int index, std::string_view value) {
  // A non-null pointer also for the empty text: it binds '' and not NULL.
  return Bound(sqlite3_bind_text64(stmt_, index, value.empty() ? "" : value.data(), value.size(),
                                   SQLITE_TRANSIENT, SQLITE_UTF8));
}
bool SqliteStatement::BindInt(int index, std::int64_t value) {
  return Bound(sqlite3_bind_int64(stmt_, index, value));
}
bool SqliteStatement::BindReal(int index, double value) {
  return Bound(sqlite3_bind_double(stmt_, index, value));
}
bool SqliteStatement::BindNull(int index) { return Bound(sqlite3_bind_null(stmt_, index)); }

Statement::StepResult SqliteStatement::Step() {
  if (!sqlite3_stmt_busy(stmt_)) db_->BeforeStatement(stmt_);
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return StepResult::kRow;
  if (rc == SQLITE_DONE) return StepResult::kDone;
  SetStatus(db_->Fail(rc));
  return StepResult::kError;
}

Status SqliteDatabase::PrepareStatement(std::string_view sql, std::unique_ptr<Statement>* out) {
  // SQLite stops reading at a NUL byte: the statement would be whatever
  // comes before it.
  if (sql.find('\0') != std::string_view::npos) {
    return Fail(SQLITE_MISUSE, Tr("the SQL text holds a NUL byte"));
  }
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, &tail);
  if (rc != SQLITE_OK) return Fail(rc);
  if (!stmt) return Fail(SQLITE_MISUSE, Tr("the SQL text holds no statement"));
  auto result = std::make_unique<SqliteStatement>(this, stmt);
  // What follows the statement may only be blanks, semicolons and comments:
  // the text is one request, as a PostgreSQL server would take it.
  const char* end = sql.data() + sql.size();
  while (tail && tail < end) {
    sqlite3_stmt* more = nullptr;
    const char* next = nullptr;
    rc = sqlite3_prepare_v2(db_, tail, static_cast<int>(end - tail), &more, &next);
    if (rc != SQLITE_OK || more) {
      sqlite3_finalize(more);
      return Fail(rc != SQLITE_OK ? rc : SQLITE_MISUSE,
                  Tr("the SQL text holds more than one statement"));
    }
    if (next == tail) break;
    tail = next;
  }
  *out = std::move(result);
  return Status::Ok();
}

Status SqliteDatabase::Exec(std::string_view sql) {
  if (sql.find('\0') != std::string_view::npos) {
    return Fail(SQLITE_MISUSE, Tr("the SQL text holds a NUL byte"));
  }
  EndReads();
  std::string text(sql);
  char* message = nullptr;
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
  exec_since_sync_ = true;
  if (rc == SQLITE_OK) return Status::Ok();
  Status failure = Fail(rc, message ? message : sqlite3_errmsg(db_));
  sqlite3_free(message);
  return failure;
}

// Each invoice of a group is a savepoint, and the pages it changes are
// kept in the savepoint's journal until it is released. SQLite keeps that
// journal in memory up to 64 KiB only, then in a temporary file that lives
// as long as the group's transaction: an invoice that changed a few more
// pages than most made every later one in its group write its journal to
// disk (a quarter of a run's writes). Released with each invoice, the
// journal stays far below this bound. The setting belongs to the process
// and is taken only before SQLite's first use; refused later, the default
// holds.
void ConfigureOnce() {
  static const bool configured = [] {
    return sqlite3_config(SQLITE_CONFIG_STMTJRNL_SPILL, 4 << 20) == SQLITE_OK;
  }();
  (void)configured;
}

Status Open(const std::string& path, bool create, std::unique_ptr<Database>* out) {
  ConfigureOnce();
  auto fail = [&](const Status& why) {
    return why.WithContext(Format(Tr("cannot open the database %s: "), path.c_str()));
  };
  if (path.empty()) return fail(Status::Invalid(Tr("no file name")));
  std::error_code ec;
  if (!create && !std::filesystem::exists(path, ec)) {
    return fail(Status::NotFound(Tr("the file does not exist")));
  }

  // A connection serves one thread at a time, so SQLite's own locking of
  // the connection is not needed (it cost a tenth of a run's time).
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string why = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
    sqlite3_close_v2(raw);
    return fail(Status::Io(why));
  }
  sqlite3_extended_result_codes(raw, 1);
  auto db = std::make_unique<SqliteDatabase>(raw);
  db->SetBusyTimeout(kSqliteBusyTimeoutMs);
  // WAL lets readers go on while a run registers an invoice. Its commits
  // survive a crash of the program at once; NORMAL leaves syncing the log to
  // SyncCommits, so that a run makes a group of registrations survive a
  // power loss with one sync. Without WAL (a file system without shared
  // memory) every commit is synced. Reading the journal mode is also the
  // first real read of the file: a file that is not a database fails here.
  std::string mode;
  {
    std::unique_ptr<Statement> s;
    if (Status prepared = db->Prepare("PRAGMA journal_mode=WAL", &s); !prepared.ok()) {
      return fail(prepared);
    }
    // The pragma always answers with a row: without one nothing failed to
    // tell why.
    if (s->Step() != Statement::StepResult::kRow) {
      return fail(s->status().ok() ? Status::Refused("") : s->status());
    }
    mode = std::string(s->ColumnText(0));
  }
  const bool wal = mode == "wal";
  if (Status set = db->Exec(wal ? "PRAGMA synchronous=NORMAL" : "PRAGMA synchronous=FULL");
      !set.ok()) {
    return fail(set);
  }
  db->SetDeferredSync(wal);
  if (wal) db->CheckpointAside();
  *out = std::move(db);
  return Status::Ok();
}

}  // namespace

Status OpenSqliteDatabase(const std::string& path, bool create, std::unique_ptr<Database>* out) {
  // *out is replaced once the file is open (or has failed to open).
  std::unique_ptr<Database> opened;
  Status status = Open(path, create, &opened);
  *out = std::move(opened);
  return status;
}

}  // namespace kvd27
