/*
 * Binds, runs and reads one prepared statement over libpq. Bound values are held as text; the
 * first Step() after a Reset() either takes rows read ahead or goes through Execute(), and later
 * calls only move the row index over the stored result, which the column readers consult.
 * Execute() chooses how to send the statement by the state of the shared Session: along with a
 * pending BEGIN, bare, under a pipelined savepoint, or through Isolated(). Failures are kept in
 * the Session and copied from there into the statement's status.
 */
#include "db/postgres/statement.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <utility>

#include "base/messages.h"

namespace kvd27::postgres {

std::vector<const char*> Bindings::Params() const {
  std::vector<const char*> params;
  params.reserve(values.size());
  for (const auto& v : values) params.push_back(v ? v->c_str() : nullptr);
  return params;
}

// The pointer is nulled after the free and PQclear accepts null, so clearing again, as Execution's
// destructor does after the statement's own, frees nothing twice.
void Execution::Clear() {
  PQclear(result);
  result = nullptr;
  row = -1;
  executed = false;
  failed = false;
}

PostgresStatement::PostgresStatement(std::shared_ptr<Session> s, std::string name, int params,
                                     std::vector<std::string> columns)
    : s_(std::move(s)), name_(std::move(name)), columns_(std::move(columns)) {
  // Each slot starts as NULL, and this size is the upper bound that InRange() checks.
  bindings_.values.resize(static_cast<std::size_t>(params));
}

PostgresStatement::~PostgresStatement() {
  run_.Clear();
  PQclear(ahead_.rows);
  // A statement left on a connection that is gone needs no release.
  if (PQstatus(s_->conn) == CONNECTION_OK && PQtransactionStatus(s_->conn) != PQTRANS_INERROR) {
    // In an aborted transaction the server would refuse this, so the name then stays prepared
    // until the connection closes; names are not reused, so it cannot clash.
    PQclear(PQexec(s_->conn, ("DEALLOCATE " + name_).c_str()));
  }
}

bool PostgresStatement::BindText(int index, std::string_view value) {
  if (!InRange(index)) return false;
  if (value.find('\0') != std::string_view::npos) {
    // libpq sends parameters as C strings: the value would arrive cut
    // short. The next Step fails instead of running with another value.
    bindings_.refused = Format(Tr("parameter %d holds a NUL byte"), index);
    bindings_.values[Slot(index)].reset();
    return false;
  }
  bindings_.values[Slot(index)] = std::string(value);
  return true;
}

bool PostgresStatement::BindInt(int index, std::int64_t value) {
  if (!InRange(index)) return false;
  bindings_.values[Slot(index)] = std::to_string(value);
  return true;
}

bool PostgresStatement::BindReal(int index, double value) {
  if (!InRange(index)) return false;
  std::string text;
  // These are spelled out in a form PostgreSQL accepts, because printf's text for them varies
  // between platforms.
  if (std::isnan(value)) {
    text = "NaN";
  } else if (std::isinf(value)) {
    text = value > 0 ? "Infinity" : "-Infinity";
  } else {
    char buf[40];
    // Seventeen significant digits are enough for a double to come back from its text unchanged.
    std::snprintf(buf, sizeof buf, "%.17g", value);
    text = buf;
  }
  bindings_.values[Slot(index)] = std::move(text);
  return true;
}

bool PostgresStatement::BindNull(int index) {
  if (!InRange(index)) return false;
  bindings_.values[Slot(index)].reset();
  return true;
}

Statement::StepResult PostgresStatement::Step() {
  if (!run_.executed) {
    // Set before running, so that a failed statement is not sent again by the next Step(); only
    // clearing run_ allows another execution.
    run_.executed = true;
    if (PGresult* rows = TakeReadAhead()) {
      run_.result = rows;
    } else if (!Execute()) {
      run_.failed = true;
      SetStatus(s_->failure.status());
      return StepResult::kError;
    }
  }
  if (run_.failed) return StepResult::kError;
  if (!run_.result) return StepResult::kDone;
  if (run_.row + 1 < PQntuples(run_.result)) {
    ++run_.row;
    return StepResult::kRow;
  }
  // Parked one past the last row, so OnRow() turns false and further calls stay done: with two
  // rows the index goes 0, 1, 2 and remains 2.
  run_.row = PQntuples(run_.result);
  return StepResult::kDone;
}

// Takes ownership of the rows and records the bindings and epoch they were read with, which
// TakeReadAhead() compares later.
void PostgresStatement::KeepReadAhead(PGresult* rows) {
  PQclear(ahead_.rows);
  ahead_.rows = rows;
  ahead_.values = bindings_.values;
  ahead_.epoch = s_->read_ahead_epoch;
}

PGresult* PostgresStatement::TakeReadAhead() {
  PGresult* rows = std::exchange(ahead_.rows, nullptr);
  if (rows && ahead_.epoch == s_->read_ahead_epoch && bindings_.refused.empty() &&
      ahead_.values == bindings_.values) {
    return rows;
  }
  PQclear(rows);
  return nullptr;
}

// Bound values and rows read ahead survive this, so the next Step() may still take those rows.
void PostgresStatement::Reset() {
  run_.Clear();
  bindings_.refused.clear();
}

std::string PostgresStatement::ColumnName(int column) {
  return column >= 0 && column < ColumnCount() ? columns_[static_cast<std::size_t>(column)] : "";
}

bool PostgresStatement::ColumnIsNull(int column) {
  return !OnRow(column) || PQgetisnull(run_.result, run_.row, column);
}

// The view points into the stored result and dies with it at the next Reset() or
// ExecuteAndCommit().
std::string_view PostgresStatement::ColumnText(int column) {
  if (!OnRow(column)) return {};
  return std::string_view(PQgetvalue(run_.result, run_.row, column),
                          static_cast<std::size_t>(PQgetlength(run_.result, run_.row, column)));
}

std::int64_t PostgresStatement::ColumnInt(int column) {
  if (!OnRow(column) || PQgetisnull(run_.result, run_.row, column)) return 0;
  const char* p = PQgetvalue(run_.result, run_.row, column);
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(p, &end, 10);
  // Whole integers return here without passing through a double, which would lose digits above
  // 2^53. "2.75" stops at the point and falls through to give 2.
  if (end != p && *end == '\0' && errno == 0) return v;
  // A REAL or a text read as a whole number: its whole part, held to 64
  // bits, as SQLite reads one.
  double d = std::strtod(p, &end);
  if (end == p || std::isnan(d)) return 0;
  // The literal rounds to 2^63, the first value the cast below could not hold, so >= is needed to
  // keep the cast defined.
  if (d >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (d <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(d);
}

double PostgresStatement::ColumnReal(int column) {
  if (!OnRow(column) || PQgetisnull(run_.result, run_.row, column)) return 0;
  const char* p = PQgetvalue(run_.result, run_.row, column);
  char* end = nullptr;
  double d = std::strtod(p, &end);
  return end == p ? 0 : d;
}

bool PostgresStatement::InRange(int index) const {
  return index >= 1 && index <= static_cast<int>(bindings_.values.size());
}

// Guards the reads on both sides: the index is -1 before the first Step() and equals the row count
// after the last.
bool PostgresStatement::OnRow(int column) const {
  return run_.result && run_.row >= 0 && run_.row < PQntuples(run_.result) && column >= 0 &&
         column < PQnfields(run_.result);
}

bool PostgresStatement::ExecuteFirst(const std::vector<const char*>& params) {
  PGresult* rows = nullptr;
  const Session::Outcome o = s_->Pipelined(name_.c_str(), params, false, &rows);
  if (o == Session::Outcome::kOk) {
    run_.result = rows;
    s_->transaction.fresh = false;
    return true;
  }
  // No rollback is sent on this path, and clearing the flag keeps later statements from treating
  // the transaction as one that can be started over.
  if (o == Session::Outcome::kBeginFailed || failure_ends_transaction_) {
    s_->transaction.fresh = false;
    return false;
  }
  // Nothing to keep yet: the transaction starts again (its BEGIN pending
  // once more) rather than spending a savepoint on the usual first
  // statement.
  const Failure kept = s_->failure;
  PQclear(PQexec(s_->conn, "ROLLBACK"));
  s_->failure = kept;
  // After an ordinary failure both flags become true; if the session is unavailable both become
  // false, so no BEGIN is left waiting.
  s_->transaction.begin_pending = s_->transaction.fresh = !kept.unavailable;
  return false;
}

bool PostgresStatement::Execute() {
  if (!bindings_.refused.empty()) {
    s_->FailWith(bindings_.refused, Tr("PostgreSQL: parameter not sent"));
    return false;
  }
  const std::vector<const char*> params = bindings_.Params();
  // Checked before any transaction status, since the server does not yet know of a transaction
  // whose BEGIN is pending.
  if (s_->transaction.begin_pending) return ExecuteFirst(params);
  auto run = [&] {
    PGresult* res = PQexecPrepared(s_->conn, name_.c_str(), static_cast<int>(params.size()),
                                   params.data(), nullptr, nullptr, 0);
    ExecStatusType st = PQresultStatus(res);
    if (st == PGRES_TUPLES_OK) {
      run_.result = res;
      return true;
    }
    if (st == PGRES_COMMAND_OK) {
      PQclear(res);
      return true;
    }
    // Fail() reads the result, so it must come before the PQclear.
    s_->Fail(res);
    PQclear(res);
    return false;
  };
  if (failure_ends_transaction_ && s_->InTransaction()) {
    if (PQtransactionStatus(s_->conn) == PQTRANS_INERROR) {
      s_->FailInAbortedTransaction();
      return false;
    }
    // Cleared before the run, whatever its outcome, because this path neither sets a savepoint nor
    // starts the transaction again.
    s_->transaction.fresh = false;
    return run();
  }
  if (!s_->transaction.fresh && PQtransactionStatus(s_->conn) == PQTRANS_INTRANS) {
    // Its savepoint goes with it: one exchange, not three.
    PGresult* rows = nullptr;
    // An empty optional means nothing was sent, so falling through to Isolated() cannot run the
    // statement twice.
    if (const std::optional<bool> ok = s_->PipelinedUnderSavepoint(name_.c_str(), params, &rows)) {
      run_.result = rows;
      return *ok;
    }
  }
  // Covers what is left: no transaction, a fresh one, an aborted one, or a savepoint without
  // pipelining.
  return s_->Isolated(run);
}

Status PostgresStatement::ExecuteAndCommit(bool* stepped) {
  run_.Clear();
  run_.executed = true;
  *stepped = false;
  if (!bindings_.refused.empty()) {
    s_->FailWith(bindings_.refused, Tr("PostgreSQL: parameter not sent"));
    run_.failed = true;
    SetStatus(s_->failure.status());
    return status();
  }
  if (!s_->transaction.begin_pending && PQtransactionStatus(s_->conn) == PQTRANS_INERROR) {
    s_->FailInAbortedTransaction();
    run_.failed = true;
    SetStatus(s_->failure.status());
    return status();
  }
  s_->transaction.fresh = false;
  PGresult* rows = nullptr;
  const Session::Outcome o = s_->Pipelined(name_.c_str(), bindings_.Params(), true, &rows);
  PQclear(rows);
  *stepped = o == Session::Outcome::kOk || o == Session::Outcome::kCommitFailed;
  // Follows the statement alone: when only the COMMIT fails, a later Step() reports done, and the
  // commit's failure is seen just in the returned status.
  run_.failed = !*stepped;
  if (o == Session::Outcome::kOk) return Status::Ok();
  // A failed statement keeps its failure, as a failed Step() does.
  if (run_.failed) SetStatus(s_->failure.status());
  return s_->failure.status();
}

}  // namespace kvd27::postgres
