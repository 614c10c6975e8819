/*
 * Opens a PostgreSQL connection through libpq and serves the Database interface over it. Open()
 * checks the target's text, connects, applies the session settings and only then wraps the Session
 * in a PostgresDatabase. The database hands that same Session to the statements it prepares, so
 * the connection, the transaction state and the read-ahead epoch are common to them. Begin() sends
 * nothing: it marks a BEGIN as pending, and the first request that needs the transaction takes it
 * along. Failures are recorded in the session and returned as its Status.
 */
#include "db/postgres/postgres_database.h"

#include <libpq-fe.h>

#include <utility>
#include <vector>

#include "base/messages.h"
#include "db/postgres/session.h"
#include "db/postgres/statement.h"
#include "db/postgres/target.h"
#include "db/postgres/translate.h"

namespace kvd27 {

// The settings every session of the host starts with.
std::string SessionSetup();

namespace {

using postgres::ConnectionParameters;
using postgres::Failure;
using postgres::OneLine;
using postgres::PasswordReadAsWritten;
using postgres::PostgresStatement;
using postgres::Scrubbed;
using postgres::SecretsOf;
using postgres::Session;
using postgres::TargetCanBeRead;
using postgres::Translate;
using postgres::Translated;

class PostgresDatabase final : public Database {
 public:
  explicit PostgresDatabase(std::shared_ptr<Session> s) : s_(std::move(s)) {}

  std::string_view Backend() override { return "postgresql"; }

  Status Prepare(std::string_view sql, std::unique_ptr<Statement>* out) override {
    // The statement replaces *out once it is prepared (or has failed).
    std::unique_ptr<Statement> prepared;
    Status status = PrepareStatement(sql, &prepared);
    *out = std::move(prepared);
    return status;
  }

  // The text is copied because PQexec needs a terminated string, which a string_view does not
  // promise. PQexec also takes several statements in one text, which a script needs.
  Status Exec(std::string_view sql) override {
    if (sql.find('\0') != std::string_view::npos) {
      s_->FailWith(Tr("the SQL text holds a NUL byte"), Tr("PostgreSQL: request not sent"));
      return s_->failure.status();
    }
    std::string text(sql);
    if (!s_->Isolated([&] { return s_->Run(text.c_str()); })) return s_->failure.status();
    return Status::Ok();
  }

  // Sends nothing to the server, so a transaction that is committed or rolled back before its
  // first statement costs no exchange. The connection check reads libpq's local state: a loss not
  // yet noticed shows up at the first request instead.
  Status Begin() override {
    if (s_->InTransaction()) {
      s_->FailWith(Tr("cannot start a transaction within a transaction"), Tr("PostgreSQL: misuse"));
      return s_->failure.status();
    }
    if (PQstatus(s_->conn) != CONNECTION_OK) {
      s_->Fail(nullptr);
      return s_->failure.status();
    }
    s_->transaction.begin_pending = s_->transaction.fresh = true;
    return Status::Ok();
  }

  Status Commit() override {
    // Raised before the checks, so that rows read ahead are given up even when the commit is
    // refused or had nothing to send.
    ++s_->read_ahead_epoch;
    if (!s_->InTransaction()) {
      s_->FailWith(Tr("cannot commit - no transaction is active"), Tr("PostgreSQL: misuse"));
      return s_->failure.status();
    }
    if (s_->transaction.begin_pending) {  // nothing was sent: nothing to commit
      s_->transaction.begin_pending = s_->transaction.fresh = false;
      return Status::Ok();
    }
    PGresult* res = PQexec(s_->conn, "COMMIT");
    const bool ok = s_->CommitSucceeded(res);
    PQclear(res);
    return ok ? Status::Ok() : s_->failure.status();
  }

  Status StepAndCommit(Statement& statement, bool* stepped) override {
    auto* s = dynamic_cast<PostgresStatement*>(&statement);
    // The single exchange is kept for a PostgresStatement in an open transaction that has declared
    // its failure fatal to it. In the other cases the base version steps first and commits in a
    // separate call.
    if (!s || !s->FailureEndsTransaction() || !s_->InTransaction()) {
      return Database::StepAndCommit(statement, stepped);
    }
    return s->ExecuteAndCommit(stepped);
  }

  // A pending BEGIN is simply forgotten, since the server never heard of it. A transaction the
  // server has aborted still counts as open and gets its ROLLBACK; with none open the call
  // succeeds without sending.
  Status Rollback() override {
    ++s_->read_ahead_epoch;
    if (s_->transaction.begin_pending) {
      s_->transaction.begin_pending = s_->transaction.fresh = false;
      return Status::Ok();
    }
    if (s_->InTransaction() && !s_->Run("ROLLBACK")) return s_->failure.status();
    return Status::Ok();
  }
  bool InTransaction() override { return s_->InTransaction(); }

  void ReadAhead(std::span<Statement* const> statements) override {
    ++s_->read_ahead_epoch;  // what was read ahead before is dropped
    if (s_->InTransaction()) return;
    std::vector<PostgresStatement*> ahead;
    std::vector<const char*> names;
    std::vector<std::vector<const char*>> params;
    for (Statement* statement : statements) {
      auto* s = dynamic_cast<PostgresStatement*>(statement);
      if (!s || !s->MayReadAhead()) continue;
      // The three vectors grow together, so index i means the same statement in each and in the
      // rows that come back.
      ahead.push_back(s);
      names.push_back(s->name());
      params.push_back(s->Params());
    }
    if (ahead.size() < 2) return;  // one alone spares no exchange
    std::vector<PGresult*> rows;
    s_->ReadAhead(names, params, &rows);
    // Each result passes to its statement and is not cleared here. A null entry stands for a query
    // that brought no rows back.
    for (std::size_t i = 0; i < ahead.size(); ++i) ahead[i]->KeepReadAhead(rows[i]);
  }

  void SetBusyTimeout(int milliseconds) override {
    // lock_timeout 0 waits for ever; SQLite's 0 does not wait at all.
    int ms = milliseconds > 0 ? milliseconds : 1;
    // This method returns nothing, so a failing SET must not replace the failure that
    // LastErrorCode() reports for an earlier call. A timeout of 250 is sent as it is, in
    // milliseconds; 0 or less becomes 1.
    const Failure kept = s_->failure;
    // Inside a transaction SET belongs to it, as it would have without the
    // pending BEGIN.
    s_->FlushBegin();
    s_->Run(("SET lock_timeout = " + std::to_string(ms)).c_str());
    s_->failure = kept;
  }

  std::string LastErrorCode() override { return s_->failure.code; }

  // PQreset opens a new server session with the old parameters. Prepared statements and settings
  // do not carry over, so SessionSetup() runs again. On success the failure from before the call
  // is put back, so the reason for reconnecting can still be read.
  Status Reconnect() override {
    const Failure kept = s_->failure;
    PQreset(s_->conn);
    // A pending BEGIN belonged to the lost session; left set, it would open a transaction in the
    // new one.
    s_->transaction = postgres::TransactionState{};
    if (PQstatus(s_->conn) != CONNECTION_OK) {
      s_->Fail(nullptr);
      s_->failure.unavailable = true;
      return s_->failure.status();
    }
    if (!s_->Run(SessionSetup().c_str())) return s_->failure.status();
    s_->failure = kept;
    return Status::Ok();
  }

 private:
  // Rejects what the text alone shows to be unusable, then prepares on the server and asks for a
  // description. That supplies the parameter count for the last check and the column names, which
  // callers may read before the first Step().
  Status PrepareStatement(std::string_view sql, std::unique_ptr<Statement>* out) {
    if (sql.find('\0') != std::string_view::npos) {
      s_->FailWith(Tr("the SQL text holds a NUL byte"), Tr("PostgreSQL: request not sent"));
      return s_->failure.status();
    }
    Translated t = Translate(sql);
    if (!t.statement) {
      s_->FailWith(Tr("the SQL text holds no statement"), Tr("PostgreSQL: request not sent"));
      return s_->failure.status();
    }
    // Each ? is rewritten as a numbered parameter, so in "a = ? AND b = $1" both would end up as
    // $1 and share one value.
    if (t.positional && t.marks > 0) {
      s_->FailWith(Tr("the SQL text mixes ? and $n parameters"),
                   Tr("PostgreSQL: request not sent"));
      return s_->failure.status();
    }
    std::string name = s_->names.Next();
    std::vector<std::string> columns;
    int params = 0;
    bool ok = s_->Isolated([&] {
      PGresult* res = PQprepare(s_->conn, name.c_str(), t.sql.c_str(), 0, nullptr);
      bool prepared = PQresultStatus(res) == PGRES_COMMAND_OK;
      if (!prepared) s_->Fail(res);
      PQclear(res);
      if (!prepared) return false;
      res = PQdescribePrepared(s_->conn, name.c_str());
      bool described = PQresultStatus(res) == PGRES_COMMAND_OK;
      if (described) {
        params = PQnparams(res);
        for (int i = 0; i < PQnfields(res); ++i) columns.emplace_back(PQfname(res, i));
      } else {
        s_->Fail(res);
      }
      PQclear(res);
      // The statement already exists on the server, under a name no object will hold. The answer
      // to DEALLOCATE is dropped, so the describe failure stays the one reported.
      if (!described) PQclear(PQexec(s_->conn, ("DEALLOCATE " + name).c_str()));
      return described;
    });
    if (!ok) return s_->failure.status();
    auto stmt = std::make_unique<PostgresStatement>(s_, name, params, std::move(columns));
    // "SELECT $1" passes the mixing test above, having no ? marks, but is stopped here: the server
    // counts 1 parameter against 0 marks.
    if (params != t.marks) {
      // $n written into the text: values the host never binds.
      s_->FailWith(Tr("the SQL text holds parameters the host does not bind"),
                   Tr("PostgreSQL: request not sent"));
      return s_->failure.status();
    }
    *out = std::move(stmt);
    return Status::Ok();
  }

  std::shared_ptr<Session> s_;
};

// Without a processor of its own, libpq prints notices and warnings to stderr.
void IgnoreNotice(void*, const char*) {}

}  // namespace

std::string SessionSetup() {
  // Run as one script, both when opening and when reconnecting. The enable_ settings do not forbid
  // a scan, they only make the planner avoid it where another path exists. A sequential scan that
  // still happens starts at the table's beginning, because synchronize_seqscans is off. The idle
  // timeout is in milliseconds: 60 seconds.
  return "SET standard_conforming_strings = on; "
         "SET client_min_messages = warning; "
         "SET lock_timeout = " +
         std::to_string(kPostgresLockTimeoutMs) +
         "; "
         // A session that vanishes between drawing a number and registering
         // its invoice must not hold the counter's lock for ever.
         "SET idle_in_transaction_session_timeout = 60000; "
         // Rows of a query without ORDER BY come in index order: key, then ID.
         "SET enable_seqscan = off; "
         "SET enable_bitmapscan = off; "
         "SET enable_tidscan = off; "
         "SET max_parallel_workers_per_gather = 0; "
         // With scans priced out as above, a query that must scan a table
         // would look costly enough to be compiled on every run.
         "SET jit = off; "
         "SET synchronize_seqscans = off";
}

namespace {

// Both checks on the text come before connecting, because libpq's own messages could quote parts
// of a misread target. Each failure gets a prefix built from the display form of the target, not
// from the target itself.
Status Open(const std::string& target, std::unique_ptr<Database>* out) {
  const std::string shown = PostgresTargetForDisplay(target);
  auto fail = [&](const Status& why) {
    return why.WithContext(Format(Tr("cannot open the database %s: "), shown.c_str()));
  };
  // A password libpq would read otherwise than it is written would come
  // back in pieces, as a host, port or database, in libpq's messages.
  if (!PasswordReadAsWritten(target)) {
    // xgettext:no-c-format
    return fail(Status::Invalid(
        Tr("libpq would not read the URI's password as it is written: percent-encode '/', '@', "
           "':', '?' and '#' in it (%2F, %40, %3A, %3F, %23), or give the password in the "
           "password file (PGPASSFILE)")));
  }
  if (!TargetCanBeRead(target)) {
    return fail(Status::Invalid(Tr("the connection string cannot be read")));
  }
  // Collected up front so that the passwords can be struck out of messages that come from libpq or
  // the server.
  const std::vector<std::string> password = SecretsOf(target);
  const ConnectionParameters parameters(target);
  auto session = std::make_shared<Session>();
  // expand_dbname lets a dbname value that is itself a URI or connection string be taken apart by
  // libpq. A null return means only that memory ran out; a failed connection gives an object whose
  // status is tested next.
  session->conn = PQconnectdbParams(parameters.keys(), parameters.values(), /*expand_dbname=*/1);
  if (!session->conn) return fail(Status::Unavailable(Tr("out of memory")));
  if (PQstatus(session->conn) != CONNECTION_OK) {
    return fail(Status::Unavailable(Scrubbed(OneLine(PQerrorMessage(session->conn)), password)));
  }
  PQsetNoticeProcessor(session->conn, IgnoreNotice, nullptr);
  const std::string setup = SessionSetup();
  if (!session->Run(setup.c_str())) {
    // Only the message is scrubbed; the copy keeps the code and the unavailable flag, so the kind
    // of failure is unchanged.
    Failure failure = session->failure;
    failure.message = Scrubbed(failure.message, password);
    return fail(failure.status());
  }
  *out = std::make_unique<PostgresDatabase>(std::move(session));
  return Status::Ok();
}

}  // namespace

Status OpenPostgresDatabase(const std::string& target, std::unique_ptr<Database>* out) {
  // *out is replaced once the session is open (or has failed to open).
  std::unique_ptr<Database> opened;
  Status status = Open(target, &opened);
  *out = std::move(opened);
  return status;
}

}  // namespace kvd27
