// A host database made for each test (an SQLite file in its own temporary
// folder, or a database of its own on the PostgreSQL test server, as
// KVD27_TEST_BACKEND says), and the local host over it.
#ifndef KVD27_TESTS_HOST_HOST_FIXTURE_H_
#define KVD27_TESTS_HOST_HOST_FIXTURE_H_

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "db/database.h"
#include "host/local/local_host.h"
#include "tests/host/test_database.h"
#include "tests/support/temp_dir.h"

namespace kvd27::testing {

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs an SQL script on the host database.
  void Sql(const std::string& script);
  // Rows of a query, each row's columns joined by '|'.
  std::vector<std::string> Rows(const std::string& query);
  // The one value of a one-row, one-column query.
  std::string Value(const std::string& query);
  // Makes inserts into `table` fail when `condition` holds ("" = always).
  void RefuseInserts(const std::string& table, const std::string& condition,
                     const std::string& message);
  // Another connection to the same database.
  std::unique_ptr<Database> Other();
  bool pg() const { return OnPostgres(); }

  TempDir dir;
  TestDatabase database;
  std::string db_path;  // the target: a file or a URI
  std::unique_ptr<Database> db;
  Globals glo;
  std::unique_ptr<LocalHost> host;
};

}  // namespace kvd27::testing

#endif  // KVD27_TESTS_HOST_HOST_FIXTURE_H_
