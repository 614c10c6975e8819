#include "cli/open_database.h"

#include "db/postgres/postgres_database.h"
#include "db/sqlite/sqlite_database.h"

namespace kvd27 {

Status OpenDatabase(const std::string& target, bool create, std::unique_ptr<Database>* out) {
  // A server's database is made by its administrator: `create` only
  // concerns files.
  if (IsPostgresTarget(target)) return OpenPostgresDatabase(target, out);
  return OpenSqliteDatabase(target, create, out);
}

std::string DatabaseForDisplay(const std::string& target) {
  return IsPostgresTarget(target) ? PostgresTargetForDisplay(target) : target;
}

}  // namespace kvd27
