// The SQL literal function FNSQLFMT, on a real database: SQLite always, and
// the PostgreSQL server named by KVD27_FUZZ_PG when it is set. Properties:
// the literal reads back through the database as the very value, and a
// query comparing a column with it returns only the rows holding that
// value, among rows made to look like it (longer, shorter, other case,
// blanks, quotes and backslashes added). A database may refuse a value it
// cannot hold (a NUL byte; on PostgreSQL bytes that are not UTF-8), but
// then it refuses both the row and the query: no other row is ever read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "cli/open_database.h"
#include "fuzz/harness.h"

namespace kvd27::fuzz {
namespace {

struct Backend {
  std::unique_ptr<Database> db;
  std::unique_ptr<LocalHost> host;
  Globals glo;
};

std::vector<std::unique_ptr<Backend>>& Backends() {
  static std::vector<std::unique_ptr<Backend>> all = [] {
    std::vector<std::unique_ptr<Backend>> v;
    auto sqlite = std::make_unique<Backend>();
    sqlite->db = NewDatabase("literal.db");
    Exec(*sqlite->db, "CREATE TABLE LIT (ID INTEGER, V TEXT)");
    v.push_back(std::move(sqlite));
    if (const char* uri = std::getenv("KVD27_FUZZ_PG"); uri && *uri) {
      auto pg = std::make_unique<Backend>();
      Status opened = OpenDatabase(uri, false, &pg->db);
      Check(opened.ok(), opened.message());
      Exec(*pg->db, "CREATE TEMPORARY TABLE LIT (ID BIGINT, V TEXT COLLATE \"C\")");
      v.push_back(std::move(pg));
    }
    for (auto& b : v) b->host = std::make_unique<LocalHost>(*b->db, b->glo, nullptr);
    return v;
  }();
  return all;
}

std::vector<std::string> LookAlikes(const std::string& value) {
  std::vector<std::string> v = {value,       value + " ",  " " + value,   value + "'",
                                "'" + value, value + "\\", value + value, "",
                                "'",         "''",         "\\",          "x"};
  if (!value.empty()) v.push_back(value.substr(0, value.size() - 1));
  if (!value.empty()) v.push_back(value.substr(1));
  std::string upper = value;
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  v.push_back(upper);
  return v;
}

void CheckOn(Backend& b, const std::string& value) {
  Database& db = *b.db;
  const std::string literal = b.host->Fnsqlfmt(value);
  Check(literal == QuotedLiteral(value), "FNSQLFMT is not the quoted literal");

  // TRUNCATE on PostgreSQL: the dead rows of a DELETE would pile up in a
  // temporary table, which no vacuum visits.
  Exec(db, db.Backend() == "postgresql" ? "TRUNCATE LIT" : "DELETE FROM LIT");
  const std::vector<std::string> rows = LookAlikes(value);
  std::unique_ptr<Statement> insert;
  Status prepared = db.Prepare("INSERT INTO LIT (ID, V) VALUES (?, ?)", &insert);
  Check(prepared.ok(), prepared.message());
  std::vector<int> holding;  // IDs of the rows stored with exactly the value
  for (std::size_t i = 0; i < rows.size(); ++i) {
    insert->Reset();
    insert->BindInt(1, static_cast<std::int64_t>(i));
    bool bound = insert->BindText(2, rows[i]);
    if (bound && insert->Step() == Statement::StepResult::kDone && rows[i] == value) {
      holding.push_back(static_cast<int>(i));
    }
  }

  std::unique_ptr<Statement> echo;
  if (db.Prepare("SELECT " + literal, &echo).ok()) {
    auto r = echo->Step();
    if (r == Statement::StepResult::kRow) {
      Check(echo->ColumnText(0) == value,
            std::string(db.Backend()) + std::string(": the literal reads back "
                                                    "as another value"));
    }
  }
  std::unique_ptr<Statement> query;
  Status queried =
      db.Prepare("SELECT ID FROM LIT WHERE LIT.V =  " + literal + " ORDER BY ID", &query);
  if (queried.ok()) {
    std::vector<int> got;
    Statement::StepResult r;
    while ((r = query->Step()) == Statement::StepResult::kRow) {
      got.push_back(static_cast<int>(query->ColumnInt(0)));
    }
    if (r == Statement::StepResult::kDone) {
      Check(got == holding,
            std::string(db.Backend()) + std::string(": the query reads other rows"));
    }
  } else {
    // Refused: only a value the database cannot hold, or one with a NUL
    // byte (no SQL text can carry it), may be.
    Check(holding.empty() || value.find('\0') != std::string::npos,
          std::string(db.Backend()) +
              std::string(": a value it holds was refused in a "
                          "literal: ") +
              queried.message());
  }
}

}  // namespace
}  // namespace kvd27::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  const std::string value(reinterpret_cast<const char*>(data), size);
  for (auto& b : kvd27::fuzz::Backends()) kvd27::fuzz::CheckOn(*b, value);
  return 0;
}
