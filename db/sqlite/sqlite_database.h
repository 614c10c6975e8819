// The host database on an SQLite file.
#ifndef KVD27_DB_SQLITE_SQLITE_DATABASE_H_
#define KVD27_DB_SQLITE_SQLITE_DATABASE_H_

#include <memory>
#include <string>

#include "db/database.h"

namespace kvd27 {

// How long a connection waits for another one's write lock by default.
inline constexpr int kSqliteBusyTimeoutMs = 5000;

// Opens the SQLite file at `path`. With `create` false a file that does not
// exist is an error and is not created. The connection runs in WAL mode
// with synchronous=FULL (a committed invoice survives a crash of the machine)
// and the default busy timeout. The database goes to *out (null on
// failure); the failure's message names the file.
Status OpenSqliteDatabase(const std::string& path, bool create, std::unique_ptr<Database>* out);

}  // namespace kvd27

#endif  // KVD27_DB_SQLITE_SQLITE_DATABASE_H_
