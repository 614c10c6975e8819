// Internal to the PostgreSQL backend: a statement prepared on the server
// under a name of its session.
#ifndef KVD27_DB_POSTGRES_STATEMENT_H_
#define KVD27_DB_POSTGRES_STATEMENT_H_

#include <libpq-fe.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.h"
#include "db/postgres/session.h"

namespace kvd27::postgres {

// The values bound to a statement's parameters, sent with each execution
// and kept across Reset(), as the Database contract says. A text that
// BindText refuses leaves its slot NULL and `refused` saying why, so that
// the next execution fails instead of running with another value; Reset()
// clears `refused` (the slot stays NULL until bound again).
struct Bindings {
  std::vector<std::optional<std::string>> values;  // NULL when not set
  std::string refused;

  // The values as libpq takes them: a C string each, null for NULL; valid
  // until a value changes.
  std::vector<const char*> Params() const;
};

// The statement's current execution: the rows it returned and the one
// being read. Cleared by Reset(), before ExecuteAndCommit runs it again,
// and when the statement goes.
struct Execution {
  PGresult* result = nullptr;  // null when it returned no rows (or has not run)
  int row = -1;                // the row read, -1 before the first
  bool executed = false;       // it ran since it was cleared
  bool failed = false;         // and failed: every Step() says so

  Execution() = default;
  Execution(const Execution&) = delete;
  Execution& operator=(const Execution&) = delete;
  ~Execution() { Clear(); }

  void Clear();
};

class PostgresStatement final : public Statement {
 public:
  PostgresStatement(std::shared_ptr<Session> s, std::string name, int params,
                    std::vector<std::string> columns);
  ~PostgresStatement() override;

  bool BindText(int index, std::string_view value) override;
  bool BindInt(int index, std::int64_t value) override;
  bool BindReal(int index, double value) override;
  bool BindNull(int index) override;

  StepResult Step() override;
  void Reset() override;
  void SetFailureEndsTransaction() override { failure_ends_transaction_ = true; }

  int ColumnCount() override { return static_cast<int>(columns_.size()); }
  std::string ColumnName(int column) override;
  bool ColumnIsNull(int column) override;
  std::string_view ColumnText(int column) override;
  std::int64_t ColumnInt(int column) override;
  double ColumnReal(int column) override;

  // Runs a statement without rows and commits, in one exchange. Only for a
  // statement whose failure ends the transaction: it needs no savepoint.
  // Returns the statement's failure or the commit's.
  Status ExecuteAndCommit(bool* stepped);
  bool FailureEndsTransaction() const { return failure_ends_transaction_; }

  // For Database::ReadAhead: whether it may go now (bound without fault,
  // not being read), its name and parameters, and the rows it got, which
  // its next Step() takes while its bindings and the session's epoch are
  // those they were read with.
  bool MayReadAhead() const { return bindings_.refused.empty() && !run_.executed; }
  const char* name() const { return name_.c_str(); }
  std::vector<const char*> Params() const { return bindings_.Params(); }
  void KeepReadAhead(PGresult* rows);

 private:
  bool InRange(int index) const;
  static std::size_t Slot(int index) { return static_cast<std::size_t>(index - 1); }
  bool OnRow(int column) const;
  // The first statement of a transaction goes with its BEGIN.
  bool ExecuteFirst(const std::vector<const char*>& params);
  bool Execute();
  // The rows read ahead for this execution, null when there are none that
  // still hold (those kept are dropped either way).
  PGresult* TakeReadAhead();

  bool failure_ends_transaction_ = false;
  std::shared_ptr<Session> s_;
  const std::string name_;
  const std::vector<std::string> columns_;  // known once prepared
  Bindings bindings_;
  Execution run_;
  struct {
    PGresult* rows = nullptr;
    std::vector<std::optional<std::string>> values;
    std::uint64_t epoch = 0;
  } ahead_;
};

}  // namespace kvd27::postgres

#endif  // KVD27_DB_POSTGRES_STATEMENT_H_
