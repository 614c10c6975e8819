// A file layer over SQLite's own that counts the syncs of write-ahead logs
// and can make them fail as a failing disk would. Installed as the default,
// it serves every connection opened while it lives.
#ifndef KVD27_TESTS_SUPPORT_SYNC_WATCH_VFS_H_
#define KVD27_TESTS_SUPPORT_SYNC_WATCH_VFS_H_

#include <sqlite3.h>

#include <atomic>
#include <cstddef>

namespace kvd27::testing {

// Wraps the default layer by putting a File header in front of each file the real layer opens;
// calls pass through the header to the real file, and only syncs get special treatment. SQLite and
// the open files keep pointers to this object, so it cannot be copied and must outlive the
// connections opened through it.
class SyncWatchVfs {
 public:
  SyncWatchVfs() {
    real_ = sqlite3_vfs_find(nullptr);
    vfs_ = *real_;
    vfs_.zName = "kvd27-sync-watch";
    // SQLite allocates this many bytes per file: the header, then the real layer's own part. With
    // 8-byte pointers the header takes 24, so real() points at byte 24.
    vfs_.szOsFile = static_cast<int>(sizeof(File)) + real_->szOsFile;
    vfs_.pAppData = this;
    vfs_.xOpen = &Open;
    vfs_.pNext = nullptr;
    sqlite3_vfs_register(&vfs_, /*makeDflt=*/1);
  }
  ~SyncWatchVfs() {
    sqlite3_vfs_unregister(&vfs_);
    // Makes the former default the default again, rather than whichever layer is left first in the
    // list.
    sqlite3_vfs_register(real_, 1);
  }
  SyncWatchVfs(const SyncWatchVfs&) = delete;
  SyncWatchVfs& operator=(const SyncWatchVfs&) = delete;

  int wal_syncs() const { return wal_syncs_; }
  void FailWalSyncs(bool fail) { fail_ = fail; }

 private:
  struct File {
    sqlite3_file base;
    SyncWatchVfs* owner;
    bool wal;
    sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
  };
  static File* Of(sqlite3_file* f) { return reinterpret_cast<File*>(f); }

  static int Open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags,
                  int* out_flags) {
    auto* self = static_cast<SyncWatchVfs*>(vfs->pAppData);
    File* f = Of(file);
    f->owner = self;
    f->wal = (flags & SQLITE_OPEN_WAL) != 0;
    f->base.pMethods = nullptr;
    // Called with real_ rather than vfs, whose pAppData now points at this object.
    int rc = self->real_->xOpen(self->real_, name, f->real(), flags, out_flags);
    // SQLite calls xClose on a file whose pMethods is set, even after a failed open, so this
    // follows the real file's pMethods and not rc.
    if (f->real()->pMethods != nullptr) f->base.pMethods = &kMethods;
    return rc;
  }
  static int Sync(sqlite3_file* file, int flags) {
    File* f = Of(file);
    if (f->wal) {
      // A sync made to fail returns before the count and never reaches the real file; files other
      // than logs sync as usual.
      if (f->owner->fail_) return SQLITE_IOERR_FSYNC;
      ++f->owner->wal_syncs_;
    }
    return f->real()->pMethods->xSync(f->real(), flags);
  }

  // Every other method hands the call to the real file.
  static sqlite3_file* R(sqlite3_file* f) { return Of(f)->real(); }
  // Entries are matched by position to sqlite3_io_methods. Version 3 announces the shared-memory
  // calls, which connections sharing a write-ahead log use, and xFetch and xUnfetch.
  static constexpr sqlite3_io_methods kMethods = {
      3,
      [](sqlite3_file* f) { return R(f)->pMethods->xClose(R(f)); },
      [](sqlite3_file* f, void* b, int n, sqlite3_int64 o) {
        return R(f)->pMethods->xRead(R(f), b, n, o);
      },
      [](sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
        return R(f)->pMethods->xWrite(R(f), b, n, o);
      },
      [](sqlite3_file* f, sqlite3_int64 n) { return R(f)->pMethods->xTruncate(R(f), n); },
      &Sync,
      [](sqlite3_file* f, sqlite3_int64* n) { return R(f)->pMethods->xFileSize(R(f), n); },
      [](sqlite3_file* f, int l) { return R(f)->pMethods->xLock(R(f), l); },
      [](sqlite3_file* f, int l) { return R(f)->pMethods->xUnlock(R(f), l); },
      [](sqlite3_file* f, int* r) { return R(f)->pMethods->xCheckReservedLock(R(f), r); },
      [](sqlite3_file* f, int op, void* arg) {
        return R(f)->pMethods->xFileControl(R(f), op, arg);
      },
      [](sqlite3_file* f) { return R(f)->pMethods->xSectorSize(R(f)); },
      [](sqlite3_file* f) { return R(f)->pMethods->xDeviceCharacteristics(R(f)); },
      [](sqlite3_file* f, int pg, int sz, int ext, void volatile** p) {
        return R(f)->pMethods->xShmMap(R(f), pg, sz, ext, p);
      },
      [](sqlite3_file* f, int off, int n, int fl) {
        return R(f)->pMethods->xShmLock(R(f), off, n, fl);
      },
      [](sqlite3_file* f) { R(f)->pMethods->xShmBarrier(R(f)); },
      [](sqlite3_file* f, int del) { return R(f)->pMethods->xShmUnmap(R(f), del); },
      [](sqlite3_file* f, sqlite3_int64 o, int n, void** p) {
        return R(f)->pMethods->xFetch(R(f), o, n, p);
      },
      [](sqlite3_file* f, sqlite3_int64 o, void* p) {
        return R(f)->pMethods->xUnfetch(R(f), o, p);
      },
  };

  sqlite3_vfs* real_ = nullptr;
  sqlite3_vfs vfs_{};
  // Atomic, as Sync runs on the thread using the connection while the test may read or set these
  // from another.
  std::atomic<int> wal_syncs_{0};
  std::atomic<bool> fail_{false};
};

}  // namespace kvd27::testing

#endif  // KVD27_TESTS_SUPPORT_SYNC_WATCH_VFS_H_
