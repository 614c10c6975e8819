/*
 * Carries commands over one libpq connection and records what went wrong in the session's failure.
 * Pipelined() and PipelinedUnderSavepoint() queue several commands for one exchange, and
 * FinishPipeline() collects the answers in the order sent. Sequential() does the work of
 * Pipelined() one command at a time when pipeline mode cannot be entered. A pending BEGIN is sent
 * by FlushBegin() or travels ahead of the statement in Pipelined(). Rows handed out through a
 * result pointer belong to the caller.
 */
#include "db/postgres/session.h"

#include <utility>

#include "base/messages.h"

namespace kvd27::postgres {

// Folds each run of blanks into one space, written only when another character follows, so none is
// left at either end: "\n a\n\tb " becomes "a b".
std::string OneLine(std::string_view text) {
  std::string out;
  bool blank = false;
  for (char c : text) {
    if (c == '\n' || c == '\t' || c == '\r' || c == ' ') {
      blank = true;
      continue;
    }
    if (blank && !out.empty()) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

namespace {

// Queues a command without parameters in pipeline mode.
bool SendCommand(PGconn* conn, const char* sql) {
  // Pipeline mode does not allow PQsendQuery, so even a plain command goes through the extended
  // protocol, which takes one statement per text.
  return PQsendQueryParams(conn, sql, 0, nullptr, nullptr, nullptr, nullptr, 0) == 1;
}

}  // namespace

// Asks libpq's local state, without an exchange. A pending BEGIN counts as open, and so does an
// aborted transaction, which still has to be ended.
bool Session::InTransaction() const {
  if (transaction.begin_pending) return true;
  PGTransactionStatusType s = PQtransactionStatus(conn);
  return s == PQTRANS_INTRANS || s == PQTRANS_INERROR;
}

bool Session::FlushBegin() {
  if (!transaction.begin_pending) return true;
  // Cleared before sending: if BEGIN fails, InTransaction() must not go on reporting a transaction
  // the server never opened.
  transaction.begin_pending = false;
  return Run("BEGIN");
}

void Session::FailWith(std::string message, std::string code) {
  failure.message = std::move(message);
  failure.code = std::move(code);
  failure.unavailable = false;
}

// Takes the most precise text at hand: the primary message, the result's full message, the
// connection's message, then a fixed one. `res` may be null, as when a request could not be sent.
void Session::Fail(const PGresult* res) {
  const char* primary = res ? PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
  const char* state = res ? PQresultErrorField(res, PG_DIAG_SQLSTATE) : nullptr;
  std::string& error = failure.message;
  if (primary) {
    error = OneLine(primary);
  } else {
    error = OneLine(res && *PQresultErrorMessage(res) ? PQresultErrorMessage(res)
                                                      : PQerrorMessage(conn));
    if (error.empty()) error = Tr("the server gave no answer");
  }
  if (state) {
    failure.code = Format(Tr("PostgreSQL error %s"), state);
  } else if (PQstatus(conn) == CONNECTION_BAD) {
    failure.code = Tr("PostgreSQL: no connection to the server");
  } else {
    failure.code = Tr("PostgreSQL: the request failed");
  }
  // Connection (08), resources (53), operator intervention such as a
  // shutdown or a cancel (57), system (58) and internal (XX) failures, a
  // lock not granted in time, a deadlock: the server cannot serve.
  std::string_view s = state ? state : "";
  // No SQLSTATE at all also counts as unavailable, since the server gave no verdict on the
  // request. A unique violation, 23505, matches none of the tests and leaves the flag false while
  // the connection holds.
  failure.unavailable = PQstatus(conn) == CONNECTION_BAD || s.empty() || s.substr(0, 2) == "08" ||
                        s.substr(0, 2) == "53" || s.substr(0, 2) == "57" ||
                        s.substr(0, 2) == "58" || s.substr(0, 2) == "XX" || s == "55P03" ||
                        s == "40P01";
}

// Records the SQLSTATE the server itself uses for a request in an aborted transaction, without
// sending one.
void Session::FailInAbortedTransaction() {
  FailWith(Tr("the transaction was aborted by an earlier failure"),
           Format(Tr("PostgreSQL error %s"), "25P02"));
}

// For a script PQexec stops at the first failing statement and returns the last result, so one
// status answers for the whole text. Rows are accepted and dropped.
bool Session::Run(const char* sql) {
  PGresult* res = PQexec(conn, sql);
  ExecStatusType st = PQresultStatus(res);
  bool ok = st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK || st == PGRES_EMPTY_QUERY;
  if (!ok) Fail(res);
  PQclear(res);
  return ok;
}

// Replaces the current transaction with an empty one, so its earlier work is lost. The failure
// that led here is kept over anything BEGIN may record, and BEGIN is not tried when that failure
// already meant unavailable.
void Session::StartOver() {
  const Failure kept = failure;
  PQclear(PQexec(conn, "ROLLBACK"));
  const bool again = !kept.unavailable && Run("BEGIN");
  failure = kept;
  // A transaction that could not be started again leaves the session of
  // no further use.
  failure.unavailable = kept.unavailable || !again;
}

// ROLLBACK TO undoes the work but leaves the savepoint defined; without the RELEASE they would
// pile up in the transaction.
void Session::RollBackToSavepoint() {
  const Failure kept = failure;
  PQclear(PQexec(conn,
                 "ROLLBACK TO SAVEPOINT kvd27_statement; "
                 "RELEASE SAVEPOINT kvd27_statement"));
  failure = kept;
}

// Sends up to three commands and one sync together. With a pending BEGIN and `commit` set, the
// results are BEGIN at 0, the statement at 1 and COMMIT at 2; with neither, the statement is at 0.
// No savepoint is set, so a failing statement aborts the whole transaction. After an error the
// server skips what follows up to the sync, so COMMIT does not run.
Session::Outcome Session::Pipelined(const char* name, const std::vector<const char*>& params,
                                    bool commit, PGresult** rows) {
  *rows = nullptr;
  const bool begin = transaction.begin_pending;
  transaction.begin_pending = false;
  if (PQenterPipelineMode(conn) != 1) return Sequential(name, params, begin, commit, rows);
  bool sent = (!begin || SendCommand(conn, "BEGIN")) &&
              PQsendQueryPrepared(conn, name, static_cast<int>(params.size()), params.data(),
                                  nullptr, nullptr, 0) == 1 &&
              (!commit || SendCommand(conn, "COMMIT")) && PQpipelineSync(conn) == 1;
  if (!sent) {
    Fail(nullptr);
    PQexitPipelineMode(conn);
    return begin ? Outcome::kBeginFailed : Outcome::kStatementFailed;
  }
  const int commands = (begin ? 1 : 0) + 1 + (commit ? 1 : 0);
  PGresult* results[3] = {nullptr, nullptr, nullptr};
  FinishPipeline(commands, results);
  Outcome outcome = Outcome::kOk;
  int i = 0;
  // The index advances only if a BEGIN was sent, which leaves it on the statement's result either
  // way.
  if (begin && PQresultStatus(results[i++]) != PGRES_COMMAND_OK) {
    Fail(results[0]);
    outcome = Outcome::kBeginFailed;
  }
  if (outcome == Outcome::kOk) {
    PGresult* r = results[i];
    const ExecStatusType st = PQresultStatus(r);
    if (st == PGRES_TUPLES_OK) {
      *rows = r;
      // The rows now belong to the caller; the emptied slot keeps the clearing loop below from
      // freeing them.
      results[i] = nullptr;
    } else if (st != PGRES_COMMAND_OK) {
      Fail(r);
      outcome = Outcome::kStatementFailed;
    }
  }
  ++i;
  if (outcome == Outcome::kOk && commit && !CommitSucceeded(results[i])) {
    outcome = Outcome::kCommitFailed;
  }
  for (PGresult* r : results) PQclear(r);
  // A failed commit can follow a query that did return rows; they are freed rather than handed out
  // with a failure.
  if (outcome != Outcome::kOk) {
    PQclear(*rows);
    *rows = nullptr;
  }
  return outcome;
}

// Records no failure of its own: `results` always gets one entry per name, null where there are no
// rows to use.
void Session::ReadAhead(const std::vector<const char*>& names,
                        const std::vector<std::vector<const char*>>& params,
                        std::vector<PGresult*>* results) {
  results->assign(names.size(), nullptr);
  if (InTransaction() || PQenterPipelineMode(conn) != 1) return;
  bool sent = true;
  for (std::size_t i = 0; sent && i < names.size(); ++i) {
    sent = PQsendQueryPrepared(conn, names[i], static_cast<int>(params[i].size()), params[i].data(),
                               nullptr, nullptr, 0) == 1;
  }
  if (!sent || PQpipelineSync(conn) != 1) {
    // The connection failed: the statements, run again, say so.
    PQexitPipelineMode(conn);
    return;
  }
  FinishPipeline(static_cast<int>(names.size()), results->data());
  for (PGresult*& r : *results) {
    // One failing query also costs those queued behind it, which the server skips up to the sync:
    // of three with the second failing, only the first keeps its rows.
    if (PQresultStatus(r) != PGRES_TUPLES_OK) {
      PQclear(r);
      r = nullptr;
    }
  }
}

// `results` must have room for `commands` entries. Everything up to the sync has to be read, since
// libpq refuses to leave pipeline mode with results outstanding; a null ends the loop if the sync
// never arrives.
void Session::FinishPipeline(int commands, PGresult** results) {
  // One result per command (each followed by a null), then the sync's.
  for (int i = 0; i < commands; ++i) {
    results[i] = PQgetResult(conn);
    if (!results[i]) continue;
    for (PGresult* extra; (extra = PQgetResult(conn)) != nullptr;) PQclear(extra);
  }
  for (PGresult* r; (r = PQgetResult(conn)) != nullptr;) {
    const bool sync = PQresultStatus(r) == PGRES_PIPELINE_SYNC;
    PQclear(r);
    if (sync) break;
  }
  PQexitPipelineMode(conn);
}

// An empty return means nothing was sent, so the caller can still run the statement another way.
// False means a failure was recorded; true may come with null *rows when the statement returns
// none.
std::optional<bool> Session::PipelinedUnderSavepoint(const char* name,
                                                     const std::vector<const char*>& params,
                                                     PGresult** rows) {
  *rows = nullptr;
  if (PQenterPipelineMode(conn) != 1) return std::nullopt;
  const bool sent = SendCommand(conn, "SAVEPOINT kvd27_statement") &&
                    PQsendQueryPrepared(conn, name, static_cast<int>(params.size()), params.data(),
                                        nullptr, nullptr, 0) == 1 &&
                    SendCommand(conn, "RELEASE SAVEPOINT kvd27_statement") &&
                    PQpipelineSync(conn) == 1;
  if (!sent) {
    Fail(nullptr);
    PQexitPipelineMode(conn);
    return false;
  }
  PGresult* results[3] = {nullptr, nullptr, nullptr};
  FinishPipeline(3, results);
  bool ok = false;
  // Without its savepoint there is nothing to roll back to, so only the failure is recorded.
  if (PQresultStatus(results[0]) != PGRES_COMMAND_OK) {
    Fail(results[0]);
  } else if (const ExecStatusType st = PQresultStatus(results[1]);
             st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK) {
    Fail(results[1]);
    // The server skipped the RELEASE: the savepoint is still there to undo
    // the statement.
    RollBackToSavepoint();
  } else if (PQresultStatus(results[2]) != PGRES_COMMAND_OK) {
    Fail(results[2]);
  } else {
    ok = true;
    if (PQresultStatus(results[1]) == PGRES_TUPLES_OK) *rows = std::exchange(results[1], nullptr);
  }
  for (PGresult* r : results) PQclear(r);
  return ok;
}

// Judges the answer to COMMIT for the single, pipelined and sequential paths alike. The epoch goes
// up first, so rows read ahead are given up whether or not the commit succeeded.
bool Session::CommitSucceeded(const PGresult* res) {
  ++read_ahead_epoch;
  if (PQresultStatus(res) != PGRES_COMMAND_OK) {
    Fail(res);
    return false;
  }
  // An aborted transaction answers COMMIT with ROLLBACK.
  if (std::string_view(PQcmdStatus(const_cast<PGresult*>(res))) != "COMMIT") {
    FailWith(Tr("the transaction was rolled back"), Format(Tr("PostgreSQL error %s"), "40000"));
    return false;
  }
  return true;
}

// Gives the same outcomes as Pipelined() but waits for each answer, so COMMIT is not sent once the
// statement has failed.
Session::Outcome Session::Sequential(const char* name, const std::vector<const char*>& params,
                                     bool begin, bool commit, PGresult** rows) {
  if (begin && !Run("BEGIN")) return Outcome::kBeginFailed;
  PGresult* res = PQexecPrepared(conn, name, static_cast<int>(params.size()), params.data(),
                                 nullptr, nullptr, 0);
  const ExecStatusType st = PQresultStatus(res);
  if (st == PGRES_TUPLES_OK) {
    *rows = res;
  } else {
    if (st != PGRES_COMMAND_OK) Fail(res);
    PQclear(res);
    if (st != PGRES_COMMAND_OK) return Outcome::kStatementFailed;
  }
  if (!commit) return Outcome::kOk;
  res = PQexec(conn, "COMMIT");
  const bool ok = CommitSucceeded(res);
  PQclear(res);
  if (!ok) {
    PQclear(*rows);
    *rows = nullptr;
    return Outcome::kCommitFailed;
  }
  return Outcome::kOk;
}

}  // namespace kvd27::postgres
