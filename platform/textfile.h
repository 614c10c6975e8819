// Text-line files with a name variable: the module's own files (the
// accounting export file, the page-list file) and the page files it copies.
// Every operation reports failure as a Status whose message is the system's
// error text ("cannot create: Permission denied"), so callers can tell the
// user which file failed and why.
#ifndef KVD27_PLATFORM_TEXTFILE_H_
#define KVD27_PLATFORM_TEXTFILE_H_

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include "base/status.h"

namespace kvd27 {

class TextLineFile {
 public:
  enum class Access { kRead, kReadWrite };
  // Sharing modes: what other users of the file may do while it is open.
  enum class Share { kDenyNone, kDenyWrite, kDenyAll };

  TextLineFile() = default;
  ~TextLineFile() { Close(); }
  TextLineFile(const TextLineFile&) = delete;
  TextLineFile& operator=(const TextLineFile&) = delete;

  void SetName(std::string_view name) { name_ = std::string(name); }
  const std::string& Name() const { return name_; }

  // Puts a new empty file at the name and keeps it open for appending: it
  // is made under a new name in the folder (mode 0600, less by the umask)
  // and renamed over the name, so a link placed there is replaced, never
  // written through. Anything but a regular file or a link at the name is
  // refused (invalid: "not a regular file").
  Status CreateReplacing();
  // Opens the file that stands at the name, or makes it empty (mode 0600)
  // when nothing does, for appending; a symbolic link there is left for
  // CreateReplacing to replace (nothing is opened through it). Anything
  // but a regular file or a link is refused without waiting on it
  // (invalid: "not a regular file").
  Status OpenOrMake();
  // Removes the file. A name that is not a regular file is left alone.
  Status Remove();
  // Opens the file. A sharing mode that denies others writing takes an
  // exclusive advisory lock (flock) for as long as the file is open; the
  // open fails as unavailable ("in use: ...") when another open file holds
  // it, and as kIo for every other reason.
  Status Open(Access access, Share share);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  // Appends one record as one line ended by carriage return and line feed.
  Status Append(std::string_view record);
  // Appends lines already ended (as Append ends them) in one write. A write
  // that fails part way is cut back to the last of `whole` (ascending byte
  // counts into `lines`: where a unit of lines ends) that it got past, so
  // the file ends at a whole unit; *kept says how many bytes of `lines`
  // stayed. Without `whole` the file ends where it ended before.
  Status AppendLines(std::string_view lines, std::span<const std::size_t> whole = {},
                     std::size_t* kept = nullptr);
  // Size in bytes of the open file, -1 on failure.
  std::int64_t Size();
  // How Copy may make its copy. kMayLink is for a source that is never
  // written again (a captured page): a target that does not exist yet then
  // shares its data through a hard link, which costs no inode and no bytes.
  // kMayMove is for one that is not read again either: it may become the
  // target itself, renamed, so that its own name is gone.
  enum class CopyMode { kBytes, kMayLink, kMayMove };
  // Copies the (closed) file byte for byte to a new name, as OutputFile
  // writes it: whatever stood at the target (a file, a link) is replaced,
  // never written through. The bytes move inside the kernel where the file
  // systems allow it.
  Status Copy(std::string_view to, CopyMode mode = CopyMode::kBytes);

 private:
  std::string name_;
  int fd_ = -1;
};

// An output file written under a new name in its folder (".NAME.XXXXXX",
// mode 0600, less by the umask: outputs hold client data) and renamed over
// its name when whole. A link placed at the name is replaced, never written
// through, and a write that fails leaves what stood there. A device or a
// FIFO at the name is written in place: it is no file to replace.
class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile() { Abandon(); }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  Status Open(std::string_view path);
  // For a folder no one else writes to (a run's private page folder): the
  // file is made at its name at once, exclusively, so no rename is needed;
  // a failed write removes it. Something already at the name is replaced
  // as Open does.
  Status OpenNew(std::string_view path);
  // The open file's descriptor, -1 when none.
  int fd() const { return fd_; }
  // A stream over it, made on first use; Commit and Abandon close it.
  std::FILE* Stream();
  // Closes it and puts it at its name.
  Status Commit();
  // Closes it and removes what was written (nothing at the name changes).
  void Abandon();

 private:
  std::string path_, temp_;  // temp_ "" when writing in place
  bool made_at_name_ = false;  // OpenNew made the file at path_
  int fd_ = -1;
  std::FILE* stream_ = nullptr;
};

// Writes `bytes` to `path` through an OutputFile (OutputFile::OpenNew when
// `private_folder`).
Status WriteWholeFile(std::string_view path, std::string_view bytes, bool private_folder = false);

// The lock of a file that runs replace: a lock file beside it
// (".NAME.lock", never removed), so that every run locks the same file
// whatever becomes of the name. The holder writes who it is into it.
class FileLock {
 public:
  FileLock() = default;
  ~FileLock() { Release(); }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // "folder/.contabilidad.txt.lock" for "folder/contabilidad.txt".
  static std::string LockName(std::string_view name);
  // Takes the lock without waiting. Unavailable "in use by another run
  // (user U, started YYYY-MM-DD HH:MM:SS, pid N)" when another holds it
  // (the parenthesis when its holder wrote it); kIo or invalid when the
  // lock file cannot be made or is no regular file.
  Status Acquire(std::string_view name);
  void Release();
  bool held() const { return fd_ >= 0; }
  // Whether another holds the lock of `name` now, without taking it (and
  // without making the lock file); its holder's words, as Acquire gives
  // them, in `holder`.
  static bool HeldByAnother(std::string_view name, std::string* holder);

 private:
  int fd_ = -1;
  bool wrote_ = false;
};

}  // namespace kvd27

#endif  // KVD27_PLATFORM_TEXTFILE_H_
