#include "db/sqlite/checkpointer.h"

#include <sqlite3.h>

#include <utility>

namespace kvd27 {

Checkpointer::~Checkpointer() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    ending_ = true;
  }
  work_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void Checkpointer::LogGrew(int frames) {
  bool mine = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (frames < copied_) copied_ = 0;  // the log started over
    if (frames < kFrames || busy_) return;
    if (failed_ || frames - copied_ <= kTail || frames >= kMost) {
      mine = true;
    } else {
      due_ = busy_ = true;
      if (!thread_.joinable()) thread_ = std::thread([this] { Loop(); });
    }
  }
  if (mine) {
    // What is left to copy is small: copied here, before the writer's next
    // transaction, so that the log starts over.
    (void)sqlite3_wal_checkpoint_v2(writer_, "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  } else {
    work_.notify_one();
  }
}

void Checkpointer::Loop() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    work_.wait(lock, [this] { return due_ || ending_; });
    if (ending_) break;
    due_ = false;
    lock.unlock();
    // A first read opens the log: a connection that has read nothing has
    // none to checkpoint.
    bool open = db_ != nullptr;
    if (!open) {
      open = sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                             nullptr) == SQLITE_OK &&
             sqlite3_exec(db_, "SELECT 1 FROM sqlite_master LIMIT 1", nullptr, nullptr, nullptr) ==
                 SQLITE_OK;
    }
    int copied = 0;
    if (open) {
      // A failed checkpoint is left for the next one, as SQLite leaves its own.
      int frames = 0;
      if (sqlite3_wal_checkpoint_v2(db_, "main", SQLITE_CHECKPOINT_PASSIVE, &frames, &copied) !=
          SQLITE_OK) {
        copied = 0;
      }
      // SQLite syncs the database file only after a checkpoint that copied
      // the whole log, which the writer's keeps coming in the meantime
      // prevent: the writer's would then sync all this one copied. Synced
      // here, its own sync has only its own frames to write.
      sqlite3_file* file = nullptr;
      if (copied > 0 &&
          sqlite3_file_control(db_, "main", SQLITE_FCNTL_FILE_POINTER, &file) == SQLITE_OK &&
          file != nullptr && file->pMethods != nullptr) {
        (void)file->pMethods->xSync(file, SQLITE_SYNC_NORMAL);
      }
    }
    lock.lock();
    busy_ = false;
    copied_ = copied;
    if (!open) {
      failed_ = true;
      break;
    }
  }
  lock.unlock();
  // Not the last connection to the file: closing it leaves the log to the
  // writer's own close.
  sqlite3_close(db_);
  db_ = nullptr;
}

}  // namespace kvd27
