#include "db/postgres/postgres_database.h"

#include <libpq-fe.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "db/sql_lexer.h"

namespace kvd27 {
namespace {

// ---- targets -------------------------------------------------------------------

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.substr(0, prefix.size()) == prefix;
}

bool IsUri(std::string_view target) {
  return StartsWith(target, "postgresql://") || StartsWith(target, "postgres://");
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string PercentDecoded(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = HexValue(s[i + 1]), lo = HexValue(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

// A URI without its password. libpq takes the user part to be everything
// from the scheme to the first '@' that comes before any '/', and the
// password to follow the first ':' in it; the query's "password" parameter
// (its name may be percent-encoded) is the other place a password can be.
std::string UriForDisplay(std::string_view uri) {
  std::size_t start = uri.find("://") + 3;
  std::string out(uri.substr(0, start));
  std::size_t p = start;
  while (p < uri.size() && uri[p] != '@' && uri[p] != '/') ++p;
  std::size_t rest = start;
  if (p < uri.size() && uri[p] == '@') {
    std::string_view credentials = uri.substr(start, p - start);
    out += credentials.substr(0, credentials.find(':'));
    out += '@';
    rest = p + 1;
  }
  std::string_view tail = uri.substr(rest);
  std::size_t q = tail.find('?');
  out += tail.substr(0, q);
  if (q == std::string_view::npos) return out;
  std::string_view query = tail.substr(q + 1);
  std::string kept;
  while (true) {
    std::size_t amp = query.find('&');
    std::string_view param = query.substr(0, amp);
    std::string key = PercentDecoded(param.substr(0, param.find('=')));
    if (key != "password") {
      if (!kept.empty()) kept += '&';
      kept += param;
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  if (!kept.empty()) out += "?" + kept;
  return out;
}

std::string QuotedConninfoValue(const char* v) {
  std::string s(v);
  bool plain = !s.empty();
  for (char c : s) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\'' || c == '\\') plain = false;
  }
  if (plain) return s;
  std::string out = "'";
  for (char c : s) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

// The password libpq would take from the target itself, if any.
std::string PasswordOf(const std::string& target) {
  char* err = nullptr;
  PQconninfoOption* opts = PQconninfoParse(target.c_str(), &err);
  PQfreemem(err);
  std::string password;
  if (!opts) return password;
  for (PQconninfoOption* o = opts; o->keyword; ++o) {
    if (o->val && std::string_view(o->keyword) == "password") password = o->val;
  }
  PQconninfoFree(opts);
  return password;
}

// One line: libpq's messages end in a newline and continue on tabbed lines.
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

// Removes every occurrence of `secret` from `text` (libpq is not known to
// echo a password, but a message must never be the place it leaks).
std::string Scrubbed(std::string text, const std::string& secret) {
  if (secret.size() < 4) return text;
  for (std::size_t at; (at = text.find(secret)) != std::string::npos;) {
    text.replace(at, secret.size(), "***");
  }
  return text;
}

// ---- SQL texts -----------------------------------------------------------------

struct Translated {
  std::string sql;
  int marks = 0;            // `?` turned into $n
  bool positional = false;  // the text itself holds $n
  bool statement = false;   // something besides blanks, ';' and comments
};

// The text with each `?` outside literals, quoted names and comments turned
// into $1, $2 ... in order, as the server's lexer reads it.
Translated Translate(std::string_view in) {
  Translated t;
  std::string& out = t.sql;
  out.reserve(in.size() + 16);
  SqlLexer lexer(in, SqlDialect::kPostgres);
  for (SqlToken token; lexer.Next(&token);) {
    switch (token.kind) {
      case SqlToken::Kind::kMark:
        t.statement = true;
        out += '$';
        out += std::to_string(++t.marks);
        continue;
      case SqlToken::Kind::kPositional:
        t.positional = true;
        t.statement = true;
        break;
      case SqlToken::Kind::kLineComment:
      case SqlToken::Kind::kBlockComment:
        break;
      case SqlToken::Kind::kChar:
        if (std::string_view(" \t\n\r\f;").find(token.text[0]) == std::string_view::npos) {
          t.statement = true;
        }
        break;
      default:
        t.statement = true;
        break;
    }
    out += token.text;
  }
  return t;
}

// ---- the session ---------------------------------------------------------------

// The connection, shared by the database and its statements so that a
// statement may outlive the database object.
struct Session {
  PGconn* conn = nullptr;
  int next_statement = 0;
  bool fresh_transaction = false;  // BEGIN ran and no statement since
  // Begin() sends nothing: BEGIN goes with the transaction's first
  // statement, in one exchange, or alone before anything else is sent.
  bool begin_pending = false;
  std::string error, code;
  bool unavailable = false;  // the failure was the server's or the connection's

  ~Session() { PQfinish(conn); }

  bool InTransaction() const {
    if (begin_pending) return true;
    PGTransactionStatusType s = PQtransactionStatus(conn);
    return s == PQTRANS_INTRANS || s == PQTRANS_INERROR;
  }

  // Sends a pending BEGIN on its own.
  bool FlushBegin() {
    if (!begin_pending) return true;
    begin_pending = false;
    return Run("BEGIN");
  }

  void FailWith(std::string message, std::string error_code) {
    error = std::move(message);
    code = std::move(error_code);
    unavailable = false;
  }

  // Keeps the failure of `res` (or of the connection when there is none).
  void Fail(const PGresult* res) {
    const char* primary = res ? PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    const char* state = res ? PQresultErrorField(res, PG_DIAG_SQLSTATE) : nullptr;
    if (primary) {
      error = OneLine(primary);
    } else {
      error = OneLine(res && *PQresultErrorMessage(res) ? PQresultErrorMessage(res)
                                                        : PQerrorMessage(conn));
      if (error.empty()) error = "the server gave no answer";
    }
    if (state) {
      code = std::string("PostgreSQL error ") + state;
    } else if (PQstatus(conn) == CONNECTION_BAD) {
      code = "PostgreSQL: no connection to the server";
    } else {
      code = "PostgreSQL: the request failed";
    }
    // Connection (08), resources (53), operator intervention such as a
    // shutdown or a cancel (57), system (58) and internal (XX) failures, a
    // lock not granted in time, a deadlock: the server cannot serve.
    std::string_view s = state ? state : "";
    unavailable = PQstatus(conn) == CONNECTION_BAD || s.empty() || s.substr(0, 2) == "08" ||
                  s.substr(0, 2) == "53" || s.substr(0, 2) == "57" || s.substr(0, 2) == "58" ||
                  s.substr(0, 2) == "XX" || s == "55P03" || s == "40P01";
  }

  // Runs a text without parameters; true when it went through.
  bool Run(const char* sql) {
    PGresult* res = PQexec(conn, sql);
    ExecStatusType st = PQresultStatus(res);
    bool ok = st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK || st == PGRES_EMPTY_QUERY;
    if (!ok) Fail(res);
    PQclear(res);
    return ok;
  }

  // Runs `body` so that, inside a transaction, its failure undoes only its
  // own changes and leaves the transaction usable (as a failed statement
  // does on SQLite). `body` returns false on failure, having kept its error.
  template <typename Body>
  bool Isolated(Body body) {
    if (!FlushBegin()) return false;
    if (!InTransaction()) return body();
    if (PQtransactionStatus(conn) == PQTRANS_INERROR) {
      FailWith("the transaction was aborted by an earlier failure", "PostgreSQL error 25P02");
      return false;
    }
    if (fresh_transaction) {
      // Nothing to keep yet: a failure starts the transaction again, which
      // spares the savepoint's two round trips for the usual first statement.
      if (body()) {
        fresh_transaction = false;
        return true;
      }
      std::string kept_error = error, kept_code = code;
      bool kept_unavailable = unavailable;
      PQclear(PQexec(conn, "ROLLBACK"));
      const bool again = unavailable ? false : Run("BEGIN");
      error = std::move(kept_error);
      code = std::move(kept_code);
      unavailable = kept_unavailable || !again;
      return false;
    }
    if (!Run("SAVEPOINT kvd27_statement")) return false;
    if (body()) return Run("RELEASE SAVEPOINT kvd27_statement");
    std::string kept_error = error, kept_code = code;
    bool kept_unavailable = unavailable;
    PGresult* res = PQexec(conn,
                           "ROLLBACK TO SAVEPOINT kvd27_statement; "
                           "RELEASE SAVEPOINT kvd27_statement");
    PQclear(res);
    error = std::move(kept_error);
    code = std::move(kept_code);
    unavailable = kept_unavailable;
    return false;
  }

  // What a pipelined exchange came to.
  enum class Outcome { kOk, kBeginFailed, kStatementFailed, kCommitFailed };

  // Runs, in one exchange with the server, a pending BEGIN, the prepared
  // statement `name` and, when `commit`, COMMIT: each command waits for
  // the one before it on the server, and after a failure the server skips
  // the rest. The statement's result, when it has rows, goes to *rows.
  Outcome Pipelined(const char* name, const std::vector<const char*>& params, bool commit,
                    PGresult** rows) {
    *rows = nullptr;
    const bool begin = begin_pending;
    begin_pending = false;
    if (PQenterPipelineMode(conn) != 1) return Sequential(name, params, begin, commit, rows);
    bool sent = (!begin ||
                 PQsendQueryParams(conn, "BEGIN", 0, nullptr, nullptr, nullptr, nullptr, 0) == 1) &&
                PQsendQueryPrepared(conn, name, static_cast<int>(params.size()), params.data(),
                                    nullptr, nullptr, 0) == 1 &&
                (!commit || PQsendQueryParams(conn, "COMMIT", 0, nullptr, nullptr, nullptr, nullptr,
                                              0) == 1) &&
                PQpipelineSync(conn) == 1;
    if (!sent) {
      Fail(nullptr);
      PQexitPipelineMode(conn);
      return begin ? Outcome::kBeginFailed : Outcome::kStatementFailed;
    }
    // One result per command (each followed by a null), then the sync's.
    const int commands = (begin ? 1 : 0) + 1 + (commit ? 1 : 0);
    PGresult* results[3] = {nullptr, nullptr, nullptr};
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
    Outcome outcome = Outcome::kOk;
    int i = 0;
    if (begin && PQresultStatus(results[i++]) != PGRES_COMMAND_OK) {
      Fail(results[0]);
      outcome = Outcome::kBeginFailed;
    }
    if (outcome == Outcome::kOk) {
      PGresult* r = results[i];
      const ExecStatusType st = PQresultStatus(r);
      if (st == PGRES_TUPLES_OK) {
        *rows = r;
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
    if (outcome != Outcome::kOk) {
      PQclear(*rows);
      *rows = nullptr;
    }
    return outcome;
  }

  // True when COMMIT's answer says the transaction was kept; keeps the
  // failure otherwise.
  bool CommitSucceeded(const PGresult* res) {
    if (PQresultStatus(res) != PGRES_COMMAND_OK) {
      Fail(res);
      return false;
    }
    // An aborted transaction answers COMMIT with ROLLBACK.
    if (std::string_view(PQcmdStatus(const_cast<PGresult*>(res))) != "COMMIT") {
      FailWith("the transaction was rolled back", "PostgreSQL error 40000");
      return false;
    }
    return true;
  }

 private:
  // The same commands one exchange each, where pipelining is not to be had.
  Outcome Sequential(const char* name, const std::vector<const char*>& params, bool begin,
                     bool commit, PGresult** rows) {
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
};

// ---- statements ----------------------------------------------------------------

class PostgresStatement final : public Statement {
 public:
  PostgresStatement(std::shared_ptr<Session> s, std::string name, int params,
                    std::vector<std::string> columns)
      : s_(std::move(s)),
        name_(std::move(name)),
        values_(static_cast<std::size_t>(params)),
        columns_(std::move(columns)) {}

  ~PostgresStatement() override {
    Clear();
    // A statement left on a connection that is gone needs no release.
    if (PQstatus(s_->conn) == CONNECTION_OK && PQtransactionStatus(s_->conn) != PQTRANS_INERROR) {
      PQclear(PQexec(s_->conn, ("DEALLOCATE " + name_).c_str()));
    }
  }

  bool BindText(int index, std::string_view value) override {
    if (!InRange(index)) return false;
    if (value.find('\0') != std::string_view::npos) {
      // libpq sends parameters as C strings: the value would arrive cut
      // short. The next Step fails instead of running with another value.
      bind_error_ = "parameter " + std::to_string(index) + " holds a NUL byte";
      values_[Slot(index)].reset();
      return false;
    }
    values_[Slot(index)] = std::string(value);
    return true;
  }
  bool BindInt(int index, std::int64_t value) override {
    if (!InRange(index)) return false;
    values_[Slot(index)] = std::to_string(value);
    return true;
  }
  bool BindReal(int index, double value) override {
    if (!InRange(index)) return false;
    std::string text;
    if (std::isnan(value)) {
      text = "NaN";
    } else if (std::isinf(value)) {
      text = value > 0 ? "Infinity" : "-Infinity";
    } else {
      char buf[40];
      std::snprintf(buf, sizeof buf, "%.17g", value);
      text = buf;
    }
    values_[Slot(index)] = std::move(text);
    return true;
  }
  bool BindNull(int index) override {
    if (!InRange(index)) return false;
    values_[Slot(index)].reset();
    return true;
  }

  StepResult Step() override {
    if (!executed_) {
      executed_ = true;
      if (!Execute()) {
        failed_ = true;
        return StepResult::kError;
      }
    }
    if (failed_) return StepResult::kError;
    if (!result_) return StepResult::kDone;
    if (row_ + 1 < PQntuples(result_)) {
      ++row_;
      return StepResult::kRow;
    }
    row_ = PQntuples(result_);
    return StepResult::kDone;
  }

  void Reset() override {
    Clear();
    bind_error_.clear();
  }

  int ColumnCount() override { return static_cast<int>(columns_.size()); }
  std::string ColumnName(int column) override {
    return column >= 0 && column < ColumnCount() ? columns_[static_cast<std::size_t>(column)] : "";
  }
  bool ColumnIsNull(int column) override {
    return !OnRow(column) || PQgetisnull(result_, row_, column);
  }
  std::string_view ColumnText(int column) override {
    if (!OnRow(column)) return {};
    return std::string_view(PQgetvalue(result_, row_, column),
                            static_cast<std::size_t>(PQgetlength(result_, row_, column)));
  }
  std::int64_t ColumnInt(int column) override {
    if (!OnRow(column) || PQgetisnull(result_, row_, column)) return 0;
    const char* p = PQgetvalue(result_, row_, column);
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(p, &end, 10);
    if (end != p && *end == '\0' && errno == 0) return v;
    // A REAL or a text read as a whole number: its whole part, held to 64
    // bits, as SQLite reads one.
    double d = std::strtod(p, &end);
    if (end == p || std::isnan(d)) return 0;
    if (d >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (d <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(d);
  }
  double ColumnReal(int column) override {
    if (!OnRow(column) || PQgetisnull(result_, row_, column)) return 0;
    const char* p = PQgetvalue(result_, row_, column);
    char* end = nullptr;
    double d = std::strtod(p, &end);
    return end == p ? 0 : d;
  }

 private:
  bool InRange(int index) const { return index >= 1 && index <= static_cast<int>(values_.size()); }
  static std::size_t Slot(int index) { return static_cast<std::size_t>(index - 1); }
  bool OnRow(int column) const {
    return result_ && row_ >= 0 && row_ < PQntuples(result_) && column >= 0 &&
           column < PQnfields(result_);
  }
  void Clear() {
    PQclear(result_);
    result_ = nullptr;
    row_ = -1;
    executed_ = false;
    failed_ = false;
  }

  std::vector<const char*> Params() const {
    std::vector<const char*> params;
    params.reserve(values_.size());
    for (const auto& v : values_) params.push_back(v ? v->c_str() : nullptr);
    return params;
  }

  // The first statement of a transaction goes with its BEGIN.
  bool ExecuteFirst(const std::vector<const char*>& params) {
    PGresult* rows = nullptr;
    const Session::Outcome o = s_->Pipelined(name_.c_str(), params, false, &rows);
    if (o == Session::Outcome::kOk) {
      result_ = rows;
      s_->fresh_transaction = false;
      return true;
    }
    if (o == Session::Outcome::kBeginFailed || failure_ends_transaction_) {
      s_->fresh_transaction = false;
      return false;
    }
    // Nothing to keep yet: the transaction starts again (its BEGIN pending
    // once more) rather than spending a savepoint on the usual first
    // statement.
    std::string kept_error = s_->error, kept_code = s_->code;
    const bool kept_unavailable = s_->unavailable;
    PQclear(PQexec(s_->conn, "ROLLBACK"));
    s_->error = std::move(kept_error);
    s_->code = std::move(kept_code);
    s_->unavailable = kept_unavailable;
    s_->begin_pending = s_->fresh_transaction = !kept_unavailable;
    return false;
  }

  bool Execute() {
    if (!bind_error_.empty()) {
      s_->FailWith(bind_error_, "PostgreSQL: parameter not sent");
      return false;
    }
    const std::vector<const char*> params = Params();
    if (s_->begin_pending) return ExecuteFirst(params);
    auto run = [&] {
      PGresult* res = PQexecPrepared(s_->conn, name_.c_str(), static_cast<int>(params.size()),
                                     params.data(), nullptr, nullptr, 0);
      ExecStatusType st = PQresultStatus(res);
      if (st == PGRES_TUPLES_OK) {
        result_ = res;
        return true;
      }
      if (st == PGRES_COMMAND_OK) {
        PQclear(res);
        return true;
      }
      s_->Fail(res);
      PQclear(res);
      return false;
    };
    if (failure_ends_transaction_ && s_->InTransaction()) {
      if (PQtransactionStatus(s_->conn) == PQTRANS_INERROR) {
        s_->FailWith("the transaction was aborted by an earlier failure", "PostgreSQL error 25P02");
        return false;
      }
      s_->fresh_transaction = false;
      return run();
    }
    return s_->Isolated(run);
  }

 public:
  void SetFailureEndsTransaction() override { failure_ends_transaction_ = true; }

  // Runs a statement without rows and commits, in one exchange. Only for a
  // statement whose failure ends the transaction: it needs no savepoint.
  bool ExecuteAndCommit(bool* stepped) {
    Clear();
    executed_ = true;
    *stepped = false;
    if (!bind_error_.empty()) {
      s_->FailWith(bind_error_, "PostgreSQL: parameter not sent");
      failed_ = true;
      return false;
    }
    if (!s_->begin_pending && PQtransactionStatus(s_->conn) == PQTRANS_INERROR) {
      s_->FailWith("the transaction was aborted by an earlier failure", "PostgreSQL error 25P02");
      failed_ = true;
      return false;
    }
    s_->fresh_transaction = false;
    PGresult* rows = nullptr;
    const Session::Outcome o = s_->Pipelined(name_.c_str(), Params(), true, &rows);
    PQclear(rows);
    *stepped = o == Session::Outcome::kOk || o == Session::Outcome::kCommitFailed;
    failed_ = !*stepped;
    return o == Session::Outcome::kOk;
  }
  bool FailureEndsTransaction() const { return failure_ends_transaction_; }

 private:
  bool failure_ends_transaction_ = false;

  std::shared_ptr<Session> s_;
  std::string name_;
  std::vector<std::optional<std::string>> values_;
  std::vector<std::string> columns_;
  std::string bind_error_;
  PGresult* result_ = nullptr;
  int row_ = -1;
  bool executed_ = false;
  bool failed_ = false;
};

// ---- the database --------------------------------------------------------------

class PostgresDatabase final : public Database {
 public:
  explicit PostgresDatabase(std::shared_ptr<Session> s) : s_(std::move(s)) {}

  std::string_view Backend() override { return "postgresql"; }

  std::unique_ptr<Statement> Prepare(std::string_view sql) override {
    if (sql.find('\0') != std::string_view::npos) {
      s_->FailWith("the SQL text holds a NUL byte", "PostgreSQL: request not sent");
      return nullptr;
    }
    Translated t = Translate(sql);
    if (!t.statement) {
      s_->FailWith("the SQL text holds no statement", "PostgreSQL: request not sent");
      return nullptr;
    }
    if (t.positional && t.marks > 0) {
      s_->FailWith("the SQL text mixes ? and $n parameters", "PostgreSQL: request not sent");
      return nullptr;
    }
    std::string name = "kvd27_s" + std::to_string(++s_->next_statement);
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
      if (!described) PQclear(PQexec(s_->conn, ("DEALLOCATE " + name).c_str()));
      return described;
    });
    if (!ok) return nullptr;
    auto stmt = std::make_unique<PostgresStatement>(s_, name, params, std::move(columns));
    if (params != t.marks) {
      // $n written into the text: values the host never binds.
      s_->FailWith("the SQL text holds parameters the host does not bind",
                   "PostgreSQL: request not sent");
      return nullptr;
    }
    return stmt;
  }

  bool Exec(std::string_view sql) override {
    if (sql.find('\0') != std::string_view::npos) {
      s_->FailWith("the SQL text holds a NUL byte", "PostgreSQL: request not sent");
      return false;
    }
    std::string text(sql);
    return s_->Isolated([&] { return s_->Run(text.c_str()); });
  }

  bool Begin() override {
    if (s_->InTransaction()) {
      s_->FailWith("cannot start a transaction within a transaction", "PostgreSQL: misuse");
      return false;
    }
    if (PQstatus(s_->conn) != CONNECTION_OK) {
      s_->Fail(nullptr);
      return false;
    }
    s_->begin_pending = s_->fresh_transaction = true;
    return true;
  }

  bool Commit() override {
    if (!s_->InTransaction()) {
      s_->FailWith("cannot commit - no transaction is active", "PostgreSQL: misuse");
      return false;
    }
    if (s_->begin_pending) {  // nothing was sent: nothing to commit
      s_->begin_pending = s_->fresh_transaction = false;
      return true;
    }
    PGresult* res = PQexec(s_->conn, "COMMIT");
    const bool ok = s_->CommitSucceeded(res);
    PQclear(res);
    return ok;
  }

  bool StepAndCommit(Statement& statement, bool* stepped) override {
    auto* s = dynamic_cast<PostgresStatement*>(&statement);
    if (!s || !s->FailureEndsTransaction() || !s_->InTransaction()) {
      return Database::StepAndCommit(statement, stepped);
    }
    return s->ExecuteAndCommit(stepped);
  }

  bool Rollback() override {
    if (s_->begin_pending) {
      s_->begin_pending = s_->fresh_transaction = false;
      return true;
    }
    return !s_->InTransaction() || s_->Run("ROLLBACK");
  }
  bool InTransaction() override { return s_->InTransaction(); }

  void SetBusyTimeout(int milliseconds) override {
    // lock_timeout 0 waits for ever; SQLite's 0 does not wait at all.
    int ms = milliseconds > 0 ? milliseconds : 1;
    std::string error = s_->error, code = s_->code;
    bool unavailable = s_->unavailable;
    // Inside a transaction SET belongs to it, as it would have without the
    // pending BEGIN.
    s_->FlushBegin();
    s_->Run(("SET lock_timeout = " + std::to_string(ms)).c_str());
    s_->error = std::move(error);
    s_->code = std::move(code);
    s_->unavailable = unavailable;
  }

  std::string LastError() override { return s_->error; }
  std::string LastErrorCode() override { return s_->code; }
  bool LastErrorIsUnavailable() override { return s_->unavailable; }

 private:
  std::shared_ptr<Session> s_;
};

void IgnoreNotice(void*, const char*) {}

}  // namespace

bool IsPostgresTarget(std::string_view target) {
  if (IsUri(target)) return true;
  std::size_t i = 0;
  while (i < target.size() && (target[i] == ' ' || target[i] == '\t')) ++i;
  std::size_t word = i;
  while (i < target.size() && ((target[i] >= 'a' && target[i] <= 'z') ||
                               (target[i] >= 'A' && target[i] <= 'Z') || target[i] == '_')) {
    ++i;
  }
  if (i == word) return false;
  while (i < target.size() && (target[i] == ' ' || target[i] == '\t')) ++i;
  return i < target.size() && target[i] == '=';
}

std::string PostgresTargetForDisplay(std::string_view target) {
  if (IsUri(target)) return UriForDisplay(target);
  std::string text(target);
  char* err = nullptr;
  PQconninfoOption* opts = PQconninfoParse(text.c_str(), &err);
  // libpq's message quotes the text it could not read, which may be the
  // password: it is not shown.
  PQfreemem(err);
  if (!opts) return "(a connection string that cannot be read)";
  std::string out;
  for (PQconninfoOption* o = opts; o->keyword; ++o) {
    if (!o->val || std::string_view(o->keyword) == "password") continue;
    if (!out.empty()) out += ' ';
    out += std::string(o->keyword) + "=" + QuotedConninfoValue(o->val);
  }
  PQconninfoFree(opts);
  return out;
}

std::unique_ptr<Database> OpenPostgresDatabase(const std::string& target, std::string* error) {
  const std::string shown = PostgresTargetForDisplay(target);
  auto fail = [&](const std::string& why) -> std::unique_ptr<Database> {
    if (error) *error = "cannot open the database " + shown + ": " + why;
    return nullptr;
  };
  {
    char* err = nullptr;
    PQconninfoOption* opts = PQconninfoParse(target.c_str(), &err);
    PQfreemem(err);
    if (!opts) return fail("the connection string cannot be read");
    PQconninfoFree(opts);
  }
  const std::string password = PasswordOf(target);
  // Defaults first: what the target says overrides them. The encoding
  // comes last, so that the texts the host sends are read as UTF-8.
  const std::string connect_timeout = std::to_string(kPostgresConnectTimeoutS);
  const char* keys[] = {
      "application_name", "connect_timeout", "keepalives_idle", "keepalives_interval",
      "keepalives_count", "dbname",          "client_encoding", nullptr};
  const char* values[] = {"kvd27", connect_timeout.c_str(), "30",   "10",
                          "3",     target.c_str(),          "UTF8", nullptr};
  auto session = std::make_shared<Session>();
  session->conn = PQconnectdbParams(keys, values, /*expand_dbname=*/1);
  if (!session->conn) return fail("out of memory");
  if (PQstatus(session->conn) != CONNECTION_OK) {
    return fail(Scrubbed(OneLine(PQerrorMessage(session->conn)), password));
  }
  PQsetNoticeProcessor(session->conn, IgnoreNotice, nullptr);
  const std::string setup =
      "SET standard_conforming_strings = on; "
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
  if (!session->Run(setup.c_str())) return fail(Scrubbed(session->error, password));
  return std::make_unique<PostgresDatabase>(std::move(session));
}

}  // namespace kvd27
