// Internal to the SQLite backend: the checkpoints of a database's log, made
// mostly on a thread and a connection of their own.
#ifndef KVD27_DB_SQLITE_CHECKPOINTER_H_
#define KVD27_DB_SQLITE_CHECKPOINTER_H_

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

struct sqlite3;

namespace kvd27 {

// SQLite checkpoints on the connection whose commit grew the log past its
// bound: that commit then waits while a thousand pages are written into the
// database file and the file is synced, a tenth of a run's time on a slow
// disk. This copies them on a thread of its own instead. The log starts
// over only after a checkpoint made between a commit and the writer's next
// transaction, so the writer's commit still makes one, but only of the few
// frames written since this thread's, and syncs only those.
// The checkpoints are passive: they never wait for a writer or a reader,
// and never copy a frame before it is in the log whole.
class Checkpointer {
 public:
  // The log's length in frames from which a checkpoint is due (SQLite's
  // own default bound).
  static constexpr int kFrames = 1000;
  // Frames not yet copied that the writer's own checkpoint takes on.
  static constexpr int kTail = kFrames / 2;
  // A log this long is checkpointed by the writer whatever is left to
  // copy, as SQLite would: a writer faster than the thread's checkpoints
  // would otherwise keep the log from starting over.
  static constexpr int kMost = 4 * kFrames;

  // Checkpoints the database file `path` (absolute: the process may change
  // its folder), whose writer is `writer`.
  Checkpointer(sqlite3* writer, std::string path) : writer_(writer), path_(std::move(path)) {}
  ~Checkpointer();
  Checkpointer(const Checkpointer&) = delete;
  Checkpointer& operator=(const Checkpointer&) = delete;

  // On the writer, after a commit left the log `frames` long.
  void LogGrew(int frames);

 private:
  void Loop();

  sqlite3* const writer_;
  const std::string path_;
  std::mutex mu_;
  std::condition_variable work_;
  bool due_ = false;
  bool busy_ = false;  // a checkpoint is under way on the thread
  bool ending_ = false;
  bool failed_ = false;    // its connection could not be opened: the writer checkpoints
  int copied_ = 0;         // frames of the log copied by the thread's last checkpoint
  sqlite3* db_ = nullptr;  // the thread's own, opened for its first checkpoint
  std::thread thread_;     // started for the first checkpoint due
};

}  // namespace kvd27

#endif  // KVD27_DB_SQLITE_CHECKPOINTER_H_
