// Internal to the PostgreSQL backend: what it reads in a target (see
// IsPostgresTarget in db/postgres/postgres_database.h) to connect with it,
// and the password that must never be shown.
#ifndef KVD27_DB_POSTGRES_TARGET_H_
#define KVD27_DB_POSTGRES_TARGET_H_

#include <string>
#include <vector>

namespace kvd27::postgres {

// True when libpq can read `target` as a URI or a key=value string.
bool TargetCanBeRead(const std::string& target);

// The password libpq would take from the target itself, or "".
std::string PasswordOf(const std::string& target);

// Every text of `target` that is or may be its password: what libpq reads
// as the password, and what the person wrote where a password goes, as
// written and decoded.
std::vector<std::string> SecretsOf(const std::string& target);

// False for a URI whose password libpq would not read as it is written (an
// unencoded '/' or '@' in it): libpq would take pieces of it for the host,
// port or database and name them in its messages.
bool PasswordReadAsWritten(const std::string& target);

// Removes every occurrence of the secrets from `text` (libpq is not known
// to echo a password, but a message must never be the place it leaks).
std::string Scrubbed(std::string text, const std::vector<std::string>& secrets);

// The keywords and values a connection to `target` is made with, as
// PQconnectdbParams takes them (with expand_dbname): the session's
// defaults first, so that what the target says overrides them, and the
// encoding last, so that the texts the host sends are read as UTF-8. Made
// once per connection; the arrays point into this object and the target,
// which must both outlive their use.
class ConnectionParameters {
 public:
  explicit ConnectionParameters(const std::string& target);
  ConnectionParameters(const ConnectionParameters&) = delete;
  ConnectionParameters& operator=(const ConnectionParameters&) = delete;

  const char* const* keys() const { return keys_; }
  const char* const* values() const { return values_; }

 private:
  std::string connect_timeout_;
  const char* keys_[8];
  const char* values_[8];
};

}  // namespace kvd27::postgres

#endif  // KVD27_DB_POSTGRES_TARGET_H_
