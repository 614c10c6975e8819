#include "platform/textfile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/messages.h"

namespace kvd27 {

namespace {

// `what` failed, for the reason errno gives.
std::string Reason(std::string_view what) {
  return std::string(what) + ": " + std::strerror(errno);
}

Status SystemError(std::string_view what) { return Status::Io(Reason(what)); }

}  // namespace

Status TextLineFile::Create() {
  Close();
  int fd = ::open(name_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return SystemError(Tr("cannot create"));
  ::close(fd);
  return Status::Ok();
}

Status TextLineFile::Remove() {
  struct stat st;
  if (::lstat(name_.c_str(), &st) != 0) return SystemError(Tr("cannot remove"));
  // Only a regular file is removed: a name that reaches a device or a
  // folder must never make the run delete it.
  if (!S_ISREG(st.st_mode)) {
    errno = EPERM;
    return SystemError(Tr("cannot remove"));
  }
  if (::unlink(name_.c_str()) != 0) return SystemError(Tr("cannot remove"));
  return Status::Ok();
}

Status TextLineFile::Open(Access access, Share share) {
  Close();
  int flags = (access == Access::kRead ? O_RDONLY : O_RDWR) | O_CLOEXEC;
  int fd = ::open(name_.c_str(), flags);
  if (fd < 0) return SystemError(Tr("cannot open"));
  if (share != Share::kDenyNone) {
    // flock belongs to the open file description, so a second open in the
    // same process conflicts as well, which is what per-thread module
    // files need.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      // Another holder of the lock is no fault of the file: the caller may
      // tell it apart and leave the file to its holder.
      const Status failed = errno == EWOULDBLOCK ? Status::Unavailable(Reason(Tr("in use")))
                                                 : SystemError(Tr("cannot lock"));
      ::close(fd);
      return failed;
    }
  }
  fd_ = fd;
  return Status::Ok();
}

void TextLineFile::Close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

Status TextLineFile::Append(std::string_view record) {
  std::string line(record);
  line += "\r\n";
  return AppendLines(line);
}

Status TextLineFile::AppendLines(std::string_view lines) {
  if (fd_ < 0) {
    errno = EBADF;
    return SystemError(Tr("cannot append"));
  }
  if (::lseek(fd_, 0, SEEK_END) < 0) return SystemError(Tr("cannot append"));
  const char* p = lines.data();
  std::size_t left = lines.size();
  while (left > 0) {
    ssize_t n = ::write(fd_, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return SystemError(Tr("cannot append"));
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return Status::Ok();
}

std::int64_t TextLineFile::Size() {
  struct stat st;
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return -1;
  return static_cast<std::int64_t>(st.st_size);
}

Status TextLineFile::Copy(std::string_view to, CopyMode mode) {
  std::string target(to);
  // Any refusal of the link (target exists, other file system, no links
  // there) leaves the byte copy to do the work.
  if (mode == CopyMode::kMayLink && ::link(name_.c_str(), target.c_str()) == 0) {
    return Status::Ok();
  }
  int in = ::open(name_.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return SystemError(Tr("cannot open"));
  int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out < 0) {
    int e = errno;
    ::close(in);
    errno = e;
    return SystemError(Format(Tr("cannot create %s"), target.c_str()));
  }
  Status status;
  bool in_kernel = true;
  for (;;) {
    ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
    if (n > 0) continue;
    if (n == 0) break;
    if (errno == EINTR) continue;
    // Not offered between these files: copy through a buffer from where
    // the kernel stopped (both file offsets moved with the bytes).
    if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP) {
      in_kernel = false;
      break;
    }
    status = SystemError(Format(Tr("cannot write %s"), target.c_str()));
    break;
  }
  if (status.ok() && !in_kernel) {
    char buf[65536];
    for (;;) {
      ssize_t n = ::read(in, buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        status = SystemError(Tr("cannot read"));
        break;
      }
      if (n == 0) break;
      ssize_t off = 0;
      while (off < n) {
        ssize_t w = ::write(out, buf + off, static_cast<std::size_t>(n - off));
        if (w < 0) {
          if (errno == EINTR) continue;
          status = SystemError(Format(Tr("cannot write %s"), target.c_str()));
          break;
        }
        off += w;
      }
      if (!status.ok()) break;
    }
  }
  ::close(in);
  if (::close(out) != 0 && status.ok())
    status = SystemError(Format(Tr("cannot write %s"), target.c_str()));
  return status;
}

}  // namespace kvd27
