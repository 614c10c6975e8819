// The host database the application runs on: which backend a target names
// is the application's choice, so that the host over SQL is written against
// the Database interface alone.
#ifndef KVD27_CLI_OPEN_DATABASE_H_
#define KVD27_CLI_OPEN_DATABASE_H_

#include <memory>
#include <string>

#include "base/status.h"
#include "db/database.h"

namespace kvd27 {

// Opens the host database named by `target`: a postgresql:// or
// postgres:// URI or a key=value connection string names a PostgreSQL
// database, anything else an SQLite file. With `create` false a file that
// does not exist is an error, never created (a server's database is never
// created). The database goes to *out (null on failure); a failure names
// the target without its password.
Status OpenDatabase(const std::string& target, bool create, std::unique_ptr<Database>* out);

// Opens the existing database `target` for the subcommand `command`; null
// after saying why on standard error ("kvd27 COMMAND: cannot open the
// database …", which names it without its password).
std::unique_ptr<Database> OpenExisting(const char* command, const std::string& target);

// The target as messages may show it: a connection string without its
// password; a file path as it is.
std::string DatabaseForDisplay(const std::string& target);

// Rewrites the program's arguments in place so that the process list
// (/proc/PID/cmdline, ps) shows "****" where an argument held a database
// password. The arguments are to be copied first: their text changes.
void HidePasswordsFromProcessList(int argc, char** argv);

}  // namespace kvd27

#endif  // KVD27_CLI_OPEN_DATABASE_H_
