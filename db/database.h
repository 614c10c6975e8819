// A small SQL database as the host's tables need it: prepared statements
// with `?` parameters bound by value, results read row by row, scripts, and
// write transactions. The backends live in db/sqlite (a file) and
// db/postgres (a server, through libpq); the host's pass-through texts
// ("SELECT * FROM MLC WHERE MLC.CONVENIO =  'X' ...") run unchanged on
// either. A text holding a NUL byte is refused by both: it would reach the
// database cut short.
//
// A Database is one connection and serves one thread at a time, together
// with the statements it prepared; a statement may be destroyed after its
// database but not used. Failures are values: a call that fails returns a
// Status whose kind is kUnavailable when the database cannot serve any
// further and kRefused when it declined the request, with the database's
// own message.
#ifndef KVD27_DB_DATABASE_H_
#define KVD27_DB_DATABASE_H_

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/messages.h"
#include "base/status.h"

namespace kvd27 {

class Statement {
 public:
  enum class StepResult { kRow, kDone, kError };

  virtual ~Statement() = default;

  // Parameters are numbered from 1 in the order of their `?` marks. The
  // value is copied. False when the index is out of range.
  virtual bool BindText(int index, std::string_view value) = 0;
  virtual bool BindInt(int index, std::int64_t value) = 0;
  virtual bool BindReal(int index, double value) = 0;
  virtual bool BindNull(int index) = 0;

  // Runs the statement on its first call after preparation or Reset(), and
  // moves to the next result row on each later call.
  virtual StepResult Step() = 0;
  // Why the last Step() that returned kError failed, as the database's own
  // calls return a failure; ok while no step has failed. A step that
  // succeeds leaves it as it was.
  const Status& status() const { return status_; }
  // Ends the current execution (releasing what it holds) so that the
  // statement can run again; the bound values are kept.
  virtual void Reset() = 0;
  // Declares that a failure of this statement inside a transaction is
  // answered by rolling the whole transaction back, so the backend need not
  // keep the failure to the statement (PostgreSQL spares a savepoint's two
  // round trips). After such a failure only Rollback() is of use.
  virtual void SetFailureEndsTransaction() {}

  // Result columns, numbered from 0; known right after preparation.
  virtual int ColumnCount() = 0;
  virtual std::string ColumnName(int column) = 0;
  // The column whose name equals `name` without regard to ASCII case (a
  // PostgreSQL server folds unquoted names to lower case), or -1.
  int ColumnIndex(std::string_view name);

  // Values of the current row. A NULL reads as "" or 0. The text stays valid
  // until the next Step() or Reset().
  virtual bool ColumnIsNull(int column) = 0;
  virtual std::string_view ColumnText(int column) = 0;
  virtual std::int64_t ColumnInt(int column) = 0;
  virtual double ColumnReal(int column) = 0;

 protected:
  // For the backends: the failure of a step, kept for status().
  void SetStatus(Status failure) { status_ = std::move(failure); }

 private:
  Status status_;
};

class Database {
 public:
  virtual ~Database() = default;

  // Prepares exactly one SQL statement into *out; a text holding nothing or
  // more than one statement is refused. *out is null on failure.
  virtual Status Prepare(std::string_view sql, std::unique_ptr<Statement>* out) = 0;
  // Runs a script of statements without parameters; results are dropped.
  virtual Status Exec(std::string_view sql) = 0;

  // "sqlite" or "postgresql": the schema and the few texts that differ.
  virtual std::string_view Backend() = 0;

  // A write transaction. SQLite: Begin() takes the write lock at once
  // (BEGIN IMMEDIATE), waiting at most the busy timeout for another
  // connection to release it. PostgreSQL: rows are locked as they are
  // written, each lock waited for at most the busy timeout. On both a
  // failed statement inside the transaction undoes only itself.
  virtual Status Begin() = 0;
  virtual Status Commit() = 0;
  // Harmless when no transaction is open.
  virtual Status Rollback() = 0;
  virtual bool InTransaction() = 0;
  // A mark inside the open transaction, so that a part of it can be undone
  // alone: RollbackToMark undoes what followed the mark, KeepMark keeps it in
  // the transaction. One mark at a time.
  virtual Status Mark() { return Exec("SAVEPOINT kvd27_mark"); }
  virtual Status KeepMark() { return Exec("RELEASE kvd27_mark"); }
  virtual Status RollbackToMark() { return Exec("ROLLBACK TO kvd27_mark; RELEASE kvd27_mark"); }
  // Runs `s`, a statement that returns no rows, and commits the transaction
  // it runs in: one exchange with a server instead of two where the backend
  // can. *stepped is false when the statement failed (the transaction is
  // then left to Rollback(); s.status() says why), true when it ran,
  // whether or not the commit then failed. Returns the statement's failure
  // or the commit's.
  virtual Status StepAndCommit(Statement& s, bool* stepped) {
    *stepped = s.Step() == Statement::StepResult::kDone;
    if (!*stepped) return s.status();
    return Commit();
  }

  // Durability. Commit() makes a transaction survive a crash of the
  // program. A backend may leave making it survive a power loss (or a crash
  // of the system) to SyncCommits(), which does that for every commit made
  // so far on this connection at once; CommitsNeedSync() says whether this
  // connection does so. A connection syncs its commits when it is closed.
  virtual bool CommitsNeedSync() { return false; }
  virtual Status SyncCommits() { return Status::Ok(); }

  // Reads in one snapshot. While on, reads outside a write transaction share
  // one read transaction, sparing each its own start and end (and their
  // locks); it ends at the next write, Begin(), script or EndReads(). A
  // snapshot kept open holds back the log's checkpoints, so a caller ends it
  // before it waits for anything. Without it every read has its own.
  virtual void BatchReads(bool on) { (void)on; }
  virtual void EndReads() {}

  // Reads ahead: runs `statements` (queries that change nothing, bound as
  // they stand) at once, in one exchange with a server where the backend
  // can, and keeps each one's rows for its next Step() with the same
  // bindings, until the connection's next commit, rollback or read-ahead.
  // Only outside a transaction. A statement that fails here runs again at
  // its Step, which reports the failure as usual. A backend without a
  // server to wait for does nothing: its statements read as they step.
  virtual void ReadAhead(std::span<Statement* const> statements) { (void)statements; }

  // Connects again after the connection was lost (a server's), with the
  // same parameters, so that what was left unknown can be read back. The
  // statements prepared before are of no further use. Refused by a backend
  // that has no connection to lose.
  virtual Status Reconnect() {
    return Status::Refused(Tr("the database has no connection to make"));
  }

  // How long a call waits for a lock held by another connection
  // (PostgreSQL: lock_timeout).
  virtual void SetBusyTimeout(int milliseconds) = 0;

  // A diagnostic: the backend and the code of the last failure on this
  // connection ("SQLite error 5: database is locked"), the file layer's own
  // wording. The failure itself (its kind and the database's message) is
  // the Status the failing call returned, or the failed statement's.
  virtual std::string LastErrorCode() = 0;
};

inline int Statement::ColumnIndex(std::string_view name) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  int n = ColumnCount();
  for (int i = 0; i < n; ++i) {
    std::string col = ColumnName(i);
    if (col.size() != name.size()) continue;
    bool same = true;
    for (std::size_t k = 0; k < col.size() && same; ++k) same = lower(col[k]) == lower(name[k]);
    if (same) return i;
  }
  return -1;
}

}  // namespace kvd27

#endif  // KVD27_DB_DATABASE_H_
