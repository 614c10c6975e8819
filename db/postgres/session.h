// Internal to the PostgreSQL backend: the session on the server that a
// database and its statements share. It holds the connection, the last
// failure, and the transaction as far as the server has not been told of it
// yet; it runs what the backend sends (alone, isolated under a savepoint,
// or pipelined with its BEGIN and COMMIT).
#ifndef KVD27_DB_POSTGRES_SESSION_H_
#define KVD27_DB_POSTGRES_SESSION_H_

#include <libpq-fe.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"

namespace kvd27::postgres {

// One line: libpq's messages end in a newline and continue on tabbed lines.
std::string OneLine(std::string_view text);

// The last failure on the session: the Status the failing call returns and
// the database's LastErrorCode(). Replaced by each
// failure and by nothing else: a call that succeeds leaves it as it was,
// and what the backend sends on the side after a failure (a rollback, a
// fresh BEGIN, a SET) puts it back as the failure left it, marked
// unavailable when a transaction could not be started again.
struct Failure {
  std::string message;
  std::string code;
  bool unavailable = false;  // the server's or the connection's, not the statement's

  Status status() const {
    return unavailable ? Status::Unavailable(message) : Status::Refused(message);
  }
};

// The transaction as far as the server has not been told of it. Only of
// use while a transaction is open; Begin() sets both.
struct TransactionState {
  // BEGIN not sent yet: it goes with the transaction's first statement, in
  // one exchange, or alone before anything else is sent. Cleared when it
  // is sent, and by a Commit() or Rollback() before then (nothing to end).
  bool begin_pending = false;
  // No statement has gone through since BEGIN: a failure may start the
  // transaction again instead of rolling back to a savepoint. Cleared by
  // the first statement that goes through (or whose failure ends the
  // transaction); set again when a failed first statement starts it over.
  bool fresh = false;
};

// The names of the session's prepared statements: kvd27_s1, kvd27_s2 ...
// in order. A name is never used twice on a connection, even once its
// statement is released.
class StatementNames {
 public:
  std::string Next() { return "kvd27_s" + std::to_string(++last_); }

 private:
  int last_ = 0;
};

// The connection, shared by the database and its statements so that a
// statement may outlive the database object.
struct Session {
  PGconn* conn = nullptr;
  StatementNames names;
  TransactionState transaction;
  Failure failure;
  // Rows read ahead hold while this stays as it was when they were read:
  // the end of a transaction and the next read-ahead move it on.
  std::uint64_t read_ahead_epoch = 0;

  Session() = default;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session() { PQfinish(conn); }

  bool InTransaction() const;
  // Sends a pending BEGIN on its own.
  bool FlushBegin();

  void FailWith(std::string message, std::string code);
  // Keeps the failure of `res` (or of the connection when there is none).
  void Fail(const PGresult* res);
  // Refuses a statement in a transaction the server has aborted.
  void FailInAbortedTransaction();

  // Runs a text without parameters; true when it went through.
  bool Run(const char* sql);

  // Runs `body` so that, inside a transaction, its failure undoes only its
  // own changes and leaves the transaction usable (as a failed statement
  // does on SQLite). `body` returns false on failure, having kept its error.
  template <typename Body>
  bool Isolated(Body body);

  // What a pipelined exchange came to.
  enum class Outcome { kOk, kBeginFailed, kStatementFailed, kCommitFailed };

  // Runs, in one exchange with the server, a pending BEGIN, the prepared
  // statement `name` and, when `commit`, COMMIT: each command waits for
  // the one before it on the server, and after a failure the server skips
  // the rest. The statement's result, when it has rows, goes to *rows.
  Outcome Pipelined(const char* name, const std::vector<const char*>& params, bool commit,
                    PGresult** rows);

  // Runs the prepared statement `name` inside a transaction as Isolated()
  // runs a body, but its SAVEPOINT and RELEASE go with it in one exchange
  // with the server. Its rows, when it has some, go to *rows. Nothing is
  // sent, and nullopt returned, where pipelining is not to be had.
  std::optional<bool> PipelinedUnderSavepoint(const char* name,
                                              const std::vector<const char*>& params,
                                              PGresult** rows);

  // True when COMMIT's answer says the transaction was kept; keeps the
  // failure otherwise.
  bool CommitSucceeded(const PGresult* res);

  // Runs the prepared statements `names`, each with its `params`, outside
  // a transaction in one exchange; results[i] is the rows of the i-th, null
  // where it failed or was skipped after a failure. The session's failure
  // is left as it was: each statement that failed runs again on its own.
  void ReadAhead(const std::vector<const char*>& names,
                 const std::vector<std::vector<const char*>>& params,
                 std::vector<PGresult*>* results);

 private:
  // The same commands one exchange each, where pipelining is not to be had.
  Outcome Sequential(const char* name, const std::vector<const char*>& params, bool begin,
                     bool commit, PGresult** rows);
  // After `commands` commands and a sync were queued in pipeline mode:
  // takes one result per command into results[0 .. commands) (null where
  // the server gave none), reads up to the sync and leaves pipeline mode.
  void FinishPipeline(int commands, PGresult** results);
  // After `body` failed as the first statement of its transaction: starts
  // the transaction again (nothing in it to keep).
  void StartOver();
  // After `body` failed under the savepoint: undoes it.
  void RollBackToSavepoint();
};

template <typename Body>
bool Session::Isolated(Body body) {
  if (!FlushBegin()) return false;
  if (!InTransaction()) return body();
  if (PQtransactionStatus(conn) == PQTRANS_INERROR) {
    FailInAbortedTransaction();
    return false;
  }
  if (transaction.fresh) {
    // Nothing to keep yet: a failure starts the transaction again, which
    // spares the savepoint's two round trips for the usual first statement.
    if (body()) {
      transaction.fresh = false;
      return true;
    }
    StartOver();
    return false;
  }
  if (!Run("SAVEPOINT kvd27_statement")) return false;
  if (body()) return Run("RELEASE SAVEPOINT kvd27_statement");
  RollBackToSavepoint();
  return false;
}

}  // namespace kvd27::postgres

#endif  // KVD27_DB_POSTGRES_SESSION_H_
