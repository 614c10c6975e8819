#include "cli/open_database.h"

#include <cstring>
#include <string_view>
#include <vector>

#include "cli/errors.h"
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

namespace {

std::string Hidden(std::string_view arg, bool keep_length) {
  constexpr std::string_view kDb = "--db=";
  if (arg.substr(0, kDb.size()) == kDb && IsPostgresTarget(arg.substr(kDb.size()))) {
    return std::string(kDb) + PostgresTargetMasked(arg.substr(kDb.size()), keep_length);
  }
  if (IsPostgresTarget(arg)) return PostgresTargetMasked(arg, keep_length);
  return std::string(arg);
}

}  // namespace

void HidePasswordsFromProcessList(int argc, char** argv) {
  std::vector<std::string> shown;
  bool changed = false;
  for (int i = 0; i < argc; ++i) {
    shown.push_back(Hidden(argv[i], /*keep_length=*/false));
    changed = changed || shown.back() != argv[i];
  }
  if (!changed) return;
  // The kernel shows the one block of memory the arguments were passed in,
  // each ended by a NUL. Rewritten as a whole, each password becomes
  // "****" and the block's tail is padded with NULs.
  bool contiguous = true;
  std::size_t room = 0;
  for (int i = 0; i < argc; ++i) {
    if (i > 0 && argv[i] != argv[i - 1] + std::strlen(argv[i - 1]) + 1) contiguous = false;
    room += std::strlen(argv[i]) + 1;
  }
  std::size_t needed = 0;
  for (const std::string& s : shown) needed += s.size() + 1;
  if (contiguous && needed <= room) {
    char* block = argv[0];
    std::vector<char*> starts;
    std::size_t at = 0;
    for (const std::string& s : shown) {
      starts.push_back(block + at);
      std::memcpy(block + at, s.c_str(), s.size() + 1);
      at += s.size() + 1;
    }
    std::memset(block + at, 0, room - at);
    for (int i = 0; i < argc; ++i) argv[i] = starts[static_cast<std::size_t>(i)];
    return;
  }
  // Otherwise each password is starred over where it stands.
  for (int i = 0; i < argc; ++i) {
    std::string same = Hidden(argv[i], /*keep_length=*/true);
    if (same.size() == std::strlen(argv[i])) std::memcpy(argv[i], same.data(), same.size());
  }
}

std::unique_ptr<Database> OpenExisting(const char* command, const std::string& target) {
  std::unique_ptr<Database> db;
  if (Status opened = OpenDatabase(target, /*create=*/false, &db); !opened.ok()) {
    cli::Error(command, opened.message());
  }
  return db;
}

}  // namespace kvd27
