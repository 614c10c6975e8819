// SQL run straight on an SQLite database file, for the tests that set up or
// read back what the built command works on.
#ifndef KVD27_TESTS_SUPPORT_SQLITE_FILE_H_
#define KVD27_TESTS_SUPPORT_SQLITE_FILE_H_

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>

namespace kvd27::testing {

// Runs `sql` (one or more statements) on the database file; the first
// column of every row it returns, one a line, goes to `*rows` when given.
// A failure fails the test.
inline void Sql(const std::filesystem::path& db, const std::string& sql,
                std::string* rows = nullptr) {
  sqlite3* h = nullptr;
  ASSERT_EQ(sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  char* msg = nullptr;
  auto row = [](void* out, int, char** values, char**) {
    if (out) *static_cast<std::string*>(out) += std::string(values[0] ? values[0] : "") + "\n";
    return 0;
  };
  const int rc = sqlite3_exec(h, sql.c_str(), row, rows, &msg);
  const std::string text = msg ? msg : "";
  sqlite3_free(msg);
  sqlite3_close(h);
  ASSERT_EQ(rc, SQLITE_OK) << text;
}

}  // namespace kvd27::testing

#endif  // KVD27_TESTS_SUPPORT_SQLITE_FILE_H_
