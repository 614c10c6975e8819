#include "cli/open_database.h"

#include "db/postgres/postgres_database.h"
#include "db/sqlite/sqlite_database.h"

namespace kvd27 {

std::unique_ptr<Database> OpenDatabase(const std::string& target, bool create, std::string* error) {
  // A server's database is made by its administrator: `create` only
  // concerns files.
  if (IsPostgresTarget(target)) return OpenPostgresDatabase(target, error);
  return OpenSqliteDatabase(target, create, error);
}

std::string DatabaseForDisplay(const std::string& target) {
  return IsPostgresTarget(target) ? PostgresTargetForDisplay(target) : target;
}

}  // namespace kvd27
