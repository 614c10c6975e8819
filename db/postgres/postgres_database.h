// The host database on a PostgreSQL server, through libpq.
//
// The same Database contract as the SQLite file: `?` parameters (turned
// into $1, $2 ... outside literals, quoted names and comments), one
// statement per Prepare, and a failed statement inside a transaction
// undoes only itself (each runs under a savepoint), so that the host's
// numbering transaction behaves as it does on SQLite.
//
// The session is set up so that the run's pass-through texts mean the same
// on both databases: standard conforming strings (a backslash in a literal
// is a backslash, whatever the server's default), UTF-8 on the wire, and
// the planner kept on btree paths so that a query without ORDER BY reads
// MLC through an index whose last column is ID (see host/local/schema_postgresql.sql).
#ifndef KVD27_DB_POSTGRES_POSTGRES_DATABASE_H_
#define KVD27_DB_POSTGRES_POSTGRES_DATABASE_H_

#include <memory>
#include <string>
#include <string_view>

#include "db/database.h"

namespace kvd27 {

// How long a statement waits for a row or table lock held by another
// session by default (lock_timeout), and how long connecting may take.
inline constexpr int kPostgresLockTimeoutMs = 5000;
inline constexpr int kPostgresConnectTimeoutS = 10;

// True when `target` names a PostgreSQL database rather than a file: a
// postgresql:// or postgres:// URI, or a key=value connection string
// (it starts with a keyword and "=", as in "host=db dbname=invoices").
bool IsPostgresTarget(std::string_view target);

// The target as it may be shown in messages: a URI without the password of
// its user part or its query, a key=value string without its password
// pair. A key=value string that cannot be read is not shown at all.
std::string PostgresTargetForDisplay(std::string_view target);

// `target` with "****" (with `keep_length`, as many '*' as it replaces) in
// place of every password it holds; a key=value string that cannot be read
// loses everything after its password keyword.
std::string PostgresTargetMasked(std::string_view target, bool keep_length = false);

// Connects to the database named by `target`. The password comes from the
// target, PGPASSWORD or the password file, as libpq finds it; it never
// appears in a failure's message. The database goes to *out (null on
// failure).
Status OpenPostgresDatabase(const std::string& target, std::unique_ptr<Database>* out);

}  // namespace kvd27

#endif  // KVD27_DB_POSTGRES_POSTGRES_DATABASE_H_
