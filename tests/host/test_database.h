// The host database a test runs on. KVD27_TEST_BACKEND chooses it:
// "sqlite" (the default) makes a fresh SQLite file in the test's folder;
// "postgresql" makes a fresh database on the test server, whose URI comes
// from KVD27_TEST_PG or from the file the CTest fixture writes when it
// starts the server (scripts/pg-server). Each test gets a database of its
// own, dropped at the end.
#ifndef KVD27_TESTS_HOST_TEST_DATABASE_H_
#define KVD27_TESTS_HOST_TEST_DATABASE_H_

#include <memory>
#include <string>

#include "db/database.h"

namespace kvd27::testing {

// True when the tests run on PostgreSQL.
bool OnPostgres();
// "sqlite" or "postgresql".
std::string BackendName();
// The test server's URI (a superuser that needs no password), or "" with
// `*error` set when there is none.
std::string TestServerUri(std::string* error);
// `server_uri` with its database name replaced by `dbname`.
std::string UriWithDatabase(const std::string& server_uri, const std::string& dbname);

class TestDatabase {
 public:
  // Makes the database (without tables) for files under `dir`.
  TestDatabase() = default;
  ~TestDatabase();
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

  // False with `*error` set when the database cannot be made.
  bool Create(const std::string& dir, std::string* error);
  // Drops the database (PostgreSQL; a file goes with its folder).
  void Drop();

  // What OpenDatabase and `kvd27 --db` take.
  const std::string& target() const { return target_; }
  // A new connection to it.
  std::unique_ptr<Database> Connect(std::string* error) const;

 private:
  std::string target_;
  std::string pg_name_;  // the PostgreSQL database, "" for a file
};

// An SQL trigger that refuses inserts into `table` for which `condition`
// (an SQL expression over NEW, or "" for every row) holds, with `message`.
std::string RefuseInsertsSql(Database& db, const std::string& table, const std::string& condition,
                             const std::string& message);

}  // namespace kvd27::testing

#endif  // KVD27_TESTS_HOST_TEST_DATABASE_H_
