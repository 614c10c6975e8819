// What the host database has of the pieces `kvd27 init` adds, and how the
// kept sign table and format lines are checked without the version table.
// Internal to host/local.
#ifndef KVD27_HOST_LOCAL_CHANGE_WATCH_H_
#define KVD27_HOST_LOCAL_CHANGE_WATCH_H_

#include <string>

namespace kvd27 {

class Database;

// A host application's own database may lack the version table and the
// indexes. Without the table, what was kept stays valid while nothing tells
// of a change: on SQLite, PRAGMA data_version, which changes only when
// another connection commits; on PostgreSQL, the count of rows and the sum
// of their creating transactions (xmin) of CAD, LGJ and CRG, which every
// insert, update, delete or truncate changes, read in the one request the
// version table would have taken.
// Filled: at the first O_CARGARCAD of a run (one catalog query).
// Stale: at the start of the next run (a table or index may have been added
// since).
// Forgotten: never; the notice is given once for the host's life.
class ChangeWatch {
 public:
  struct Pieces {
    bool version_table = false;  // KVD27_VERSION
    bool cptv_index = false;     // CPTV_CONVENIO
    bool crg_index = false;      // CRG_INFORME
  };

  // The pieces, asked of `db` once per run. A failed catalog read counts as
  // a database that has them all: the version query then fails as before.
  const Pieces& Know(Database& db);
  bool Known() const { return known_; }
  // The start of a run: the catalog is read again when next needed.
  void NewRun() { known_ = false; }
  // The request that tells whether CAD, LGJ or CRG may have changed, where
  // the version table is missing.
  static const char* ChangesRequest(Database& db);
  // The one line telling what the database lacks, the first time something
  // is missing; else empty.
  std::string TakeNotice();

 private:
  bool known_ = false;
  bool told_ = false;
  Pieces pieces_;
};

}  // namespace kvd27

#endif  // KVD27_HOST_LOCAL_CHANGE_WATCH_H_
