/*
 * Gives a test its own empty database, as a SQLite file or as a new database on a PostgreSQL
 * server, and writes the SQL of a trigger that makes inserts fail. Create stores a target, which
 * Connect opens as often as a test asks, so Create has to succeed first. On PostgreSQL both Create
 * and Drop work through a short-lived connection to the server's own URI, since a database cannot
 * be dropped from a connection to itself.
 */
#include "tests/host/test_database.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <random>

#include "cli/open_database.h"
#include "host/local/local_host.h"

namespace kvd27::testing {
namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Unique among the test processes that share the server.
std::string NewDatabaseName() {
  static std::atomic<int> counter{0};
  // The pid separates processes that run together, the counter separates calls within one process,
  // and the random part makes a clash unlikely with a database left by an earlier process of the
  // same pid.
  std::random_device rd;
  return "kvd27_t" + std::to_string(getpid()) + "_" + std::to_string(++counter) + "_" +
         std::to_string(rd() % 100000);
}

// The database, or null with `*error` set.
std::unique_ptr<Database> Open(const std::string& target, bool create, std::string* error) {
  std::unique_ptr<Database> db;
  if (Status opened = OpenDatabase(target, create, &db); !opened.ok() && error) {
    *error = opened.message();
  }
  return db;
}

std::unique_ptr<Database> Admin(std::string* error) {
  std::string uri = TestServerUri(error);
  if (uri.empty()) return nullptr;
  return Open(uri, false, error);
}

}  // namespace

bool OnPostgres() { return BackendName() == "postgresql"; }

std::string BackendName() {
  std::string b = Env("KVD27_TEST_BACKEND");
  return b.empty() ? "sqlite" : b;
}

std::string TestServerUri(std::string* error) {
  std::string uri = Env("KVD27_TEST_PG");
  if (!uri.empty()) return uri;
#ifdef KVD27_TEST_PG_FILE
  std::ifstream in(KVD27_TEST_PG_FILE);
  std::getline(in, uri);
#endif
  if (uri.empty() && error) {
    *error = "no PostgreSQL test server: set KVD27_TEST_PG or run the tests through ctest";
  }
  return uri;
}

std::string UriWithDatabase(const std::string& server_uri, const std::string& dbname) {
  std::size_t authority = server_uri.find("://");
  authority = authority == std::string::npos ? 0 : authority + 3;
  std::size_t query = server_uri.find('?', authority);
  std::size_t path = server_uri.find('/', authority);
  if (path == std::string::npos || (query != std::string::npos && path > query)) path = query;
  std::string head = server_uri.substr(0, path == std::string::npos ? server_uri.size() : path);
  std::string tail = query == std::string::npos ? "" : server_uri.substr(query);
  return head + "/" + dbname + tail;
}

TestDatabase::~TestDatabase() { Drop(); }

bool TestDatabase::Create(const std::string& dir, std::string* error) {
  Drop();
  if (!OnPostgres()) {
    target_ = dir + "/host.db";
    auto db = Open(target_, true, error);
    return db != nullptr;
  }
  auto admin = Admin(error);
  if (!admin) return false;
  std::string name = NewDatabaseName();
  // template0: nobody is ever connected to it, so concurrent creations do
  // not wait for each other.
  if (Status created =
          admin->Exec("CREATE DATABASE " + name + " TEMPLATE template0 ENCODING 'UTF8'");
      !created.ok()) {
    if (error) *error = "cannot create the test database: " + created.message();
    return false;
  }
  // Set only once the database exists, so Drop has nothing to remove after a failed creation.
  pg_name_ = name;
  target_ = UriWithDatabase(TestServerUri(error), name);
  return true;
}

void TestDatabase::Drop() {
  // FORCE ends connections a test still holds, which would otherwise make the drop fail. Clearing
  // the name makes a second call, as from the destructor, do nothing.
  if (!pg_name_.empty()) {
    std::string error;
    if (auto admin = Admin(&error))
      admin->Exec("DROP DATABASE IF EXISTS " + pg_name_ + " WITH (FORCE)").IgnoreError();
    pg_name_.clear();
  }
  target_.clear();
}

std::unique_ptr<Database> TestDatabase::Connect(std::string* error) const {
  return Open(target_, false, error);
}

std::string RefuseInsertsSql(Database& db, const std::string& table, const std::string& condition,
                             const std::string& message) {
  // The name comes from the table alone, so one table can hold one such trigger at a time.
  const std::string name = "refuse_" + table;
  if (db.Backend() == "postgresql") {
    std::string body = "RAISE EXCEPTION '" + message + "';";
    if (!condition.empty()) body = "IF " + condition + " THEN " + body + " END IF;";
    return "CREATE FUNCTION " + name + "() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN " + body +
           " RETURN NEW; END $$; CREATE TRIGGER " + name + " BEFORE INSERT ON " + table +
           " FOR EACH ROW EXECUTE FUNCTION " + name + "();";
  }
  return "CREATE TRIGGER " + name + " BEFORE INSERT ON " + table +
         (condition.empty() ? "" : " WHEN " + condition) + " BEGIN SELECT RAISE(ABORT, '" +
         message + "'); END;";
}

}  // namespace kvd27::testing
