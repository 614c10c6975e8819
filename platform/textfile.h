// Text-line files with a name variable: the module's own files (the
// accounting export file, the page-list file) and the page files it copies.
// Every operation reports failure with the system's error text, so callers
// can tell the user which file failed and why.
#ifndef KVD27_PLATFORM_TEXTFILE_H_
#define KVD27_PLATFORM_TEXTFILE_H_

#include <cstdint>
#include <string>
#include <string_view>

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
  bool Create();
  // Removes the file. A name that is not a regular file is left alone.
  bool Remove();
  // Opens the file. A sharing mode that denies others writing takes an
  // exclusive advisory lock (flock) for as long as the file is open; the
  // open fails with "in use" when another open file holds it.
  bool Open(Access access, Share share);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  // True when the last failed Open failed because another holds the lock.
  bool InUse() const { return in_use_; }
  // Appends one record as one line ended by carriage return and line feed.
  bool Append(std::string_view record);
  // Appends lines already ended (as Append ends them) in one write.
  bool AppendLines(std::string_view lines);
  // Size in bytes of the open file, -1 on failure.
  std::int64_t Size();
  // How Copy may make its copy. kMayLink is for a source that is never
  // written again (a captured page): a target that does not exist yet then
  // shares its data through a hard link, which costs no inode and no bytes.
  enum class CopyMode { kBytes, kMayLink };
  // Copies the (closed) file byte for byte to a new name; an existing
  // target is overwritten in place. The bytes move inside the kernel where
  // the file systems allow it.
  bool Copy(std::string_view to, CopyMode mode = CopyMode::kBytes);

  // The system's text for the last failure.
  const std::string& Error() const { return error_; }

 private:
  bool Fail(std::string_view what);

  std::string name_;
  int fd_ = -1;
  bool in_use_ = false;
  std::string error_;
};

}  // namespace kvd27

#endif  // KVD27_PLATFORM_TEXTFILE_H_
