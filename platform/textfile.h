// Text-line files with a name variable: the module's own files (the
// accounting export file, the page-list file) and the page files it copies.
// Every operation reports failure as a Status whose message is the system's
// error text ("cannot create: Permission denied"), so callers can tell the
// user which file failed and why.
#ifndef KVD27_PLATFORM_TEXTFILE_H_
#define KVD27_PLATFORM_TEXTFILE_H_

#include <cstdint>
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

  // Creates the file empty (replacing a regular file of that name).
  Status Create();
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
  // Appends lines already ended (as Append ends them) in one write.
  Status AppendLines(std::string_view lines);
  // Size in bytes of the open file, -1 on failure.
  std::int64_t Size();
  // How Copy may make its copy. kMayLink is for a source that is never
  // written again (a captured page): a target that does not exist yet then
  // shares its data through a hard link, which costs no inode and no bytes.
  enum class CopyMode { kBytes, kMayLink };
  // Copies the (closed) file byte for byte to a new name; an existing
  // target is overwritten in place. The bytes move inside the kernel where
  // the file systems allow it.
  Status Copy(std::string_view to, CopyMode mode = CopyMode::kBytes);

 private:
  std::string name_;
  int fd_ = -1;
};

}  // namespace kvd27

#endif  // KVD27_PLATFORM_TEXTFILE_H_
