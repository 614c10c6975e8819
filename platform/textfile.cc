#include "platform/textfile.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>  // renameat2
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

#include "base/messages.h"

namespace kvd27 {

namespace {

// `what` failed, for the reason errno gives.
std::string Reason(std::string_view what) {
  return std::string(what) + ": " + std::strerror(errno);
}

Status SystemError(std::string_view what) { return Status::Io(Reason(what)); }

std::string FolderPart(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BasePart(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A name nobody uses yet beside `path`: ".NAME.XXXXXXXX" in its folder.
std::string TempNameBeside(const std::string& path) {
  static std::atomic<unsigned> counter{0};
  const unsigned long long mix =
      (static_cast<unsigned long long>(::getpid()) << 32) ^
      static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
      (static_cast<unsigned long long>(counter.fetch_add(1)) * 0x9E3779B97F4A7C15ull);
  static const char kDigits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string suffix;
  unsigned long long m = mix;
  for (int i = 0; i < 8; ++i, m /= 36) suffix += kDigits[m % 36];
  // Room for the suffix within a file name's 255 bytes.
  const std::string base = BasePart(path).substr(0, 200);
  const std::string folder = FolderPart(path);
  return (folder == "/" ? "" : folder) + "/." + base + "." + suffix;
}

// Makes a new file beside `path` (mode 0600, less by the umask) and opens
// it with `flags`; -1 with errno set when it cannot be made.
int CreateBeside(const std::string& path, int flags, std::string* temp) {
  for (int tries = 0; tries < 100; ++tries) {
    *temp = TempNameBeside(path);
    const int fd = ::open(temp->c_str(), flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

Status CannotCreateNotRegular(const std::string& path) {
  return Status::Invalid(Format(Tr("cannot create %s: not a regular file"), path.c_str()));
}

Status CannotOpenNotRegular(const std::string& path) {
  return Status::Invalid(Format(Tr("cannot open %s: not a regular file"), path.c_str()));
}

// Opens a name that must be a regular file, never following a link nor
// waiting on a FIFO or device; -1 with `failed` set otherwise.
int OpenRegular(const std::string& path, int flags, std::string_view what, Status* failed) {
  const int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *failed = errno == ELOOP ? CannotOpenNotRegular(path) : SystemError(what);
    return -1;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    *failed = CannotOpenNotRegular(path);
    return -1;
  }
  // Reads and writes of a regular file never wait anyway; the flag only
  // kept an open of something else from hanging.
  (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

}  // namespace

Status TextLineFile::CreateReplacing() {
  Close();
  struct stat st;
  if (::lstat(name_.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
    return CannotCreateNotRegular(name_);
  }
  std::string temp;
  const int fd = CreateBeside(name_, O_RDWR, &temp);
  if (fd < 0) return SystemError(Tr("cannot create"));
  if (::rename(temp.c_str(), name_.c_str()) != 0) {
    const Status failed = SystemError(Tr("cannot create"));
    ::unlink(temp.c_str());
    ::close(fd);
    return failed;
  }
  fd_ = fd;
  return Status::Ok();
}

Status TextLineFile::OpenOrMake() {
  Close();
  struct stat st;
  if (::lstat(name_.c_str(), &st) != 0) {
    if (errno != ENOENT) return SystemError(Tr("cannot open"));
    const int fd = ::open(name_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return SystemError(Tr("cannot create"));
    fd_ = fd;
    return Status::Ok();
  }
  if (S_ISLNK(st.st_mode)) return Status::Ok();
  if (!S_ISREG(st.st_mode)) return CannotOpenNotRegular(name_);
  Status failed;
  const int fd = OpenRegular(name_, O_RDWR, Tr("cannot open"), &failed);
  if (fd < 0) return failed;
  fd_ = fd;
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

Status TextLineFile::AppendLines(std::string_view lines, std::span<const std::size_t> whole,
                                 std::size_t* kept) {
  if (kept) *kept = 0;
  if (fd_ < 0) {
    errno = EBADF;
    return SystemError(Tr("cannot append"));
  }
  const off_t end = ::lseek(fd_, 0, SEEK_END);
  if (end < 0) return SystemError(Tr("cannot append"));
  std::size_t done = 0;
  while (done < lines.size()) {
    ssize_t n = ::write(fd_, lines.data() + done, lines.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const Status failed = SystemError(Tr("cannot append"));
      // A line cut short would read as a record: the file goes back to
      // the last whole unit written, or to where it ended.
      std::size_t stays = 0;
      for (std::size_t at : whole) {
        if (at > done) break;
        stays = at;
      }
      if (::ftruncate(fd_, end + static_cast<off_t>(stays)) != 0) {
        return Status::Io(failed.message() + Tr("; cannot cut it back: ") + std::strerror(errno));
      }
      if (kept) *kept = stays;
      return failed;
    }
    done += static_cast<std::size_t>(n);
  }
  if (kept) *kept = lines.size();
  return Status::Ok();
}

std::int64_t TextLineFile::Size() {
  struct stat st;
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return -1;
  return static_cast<std::int64_t>(st.st_size);
}

Status TextLineFile::Copy(std::string_view to, CopyMode mode) {
  const std::string target(to);
  // A link to a new name, renamed over the target; any refusal of the
  // link (other file system, no links there) leaves the byte copy to do
  // the work.
  if (mode == CopyMode::kMayMove) {
    // One rename where a link would need a second name and the source's
    // removal after. Nothing at the name yet, the usual case, asks no
    // look first; a device or a FIFO there is written in place, as below,
    // not replaced.
    if (::renameat2(AT_FDCWD, name_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
      return Status::Ok();
    }
    struct stat st;
    const bool replaceable = ::lstat(target.c_str(), &st) != 0
                                 ? errno == ENOENT
                                 : S_ISREG(st.st_mode) || S_ISLNK(st.st_mode);
    if (replaceable && ::rename(name_.c_str(), target.c_str()) == 0) return Status::Ok();
  }
  if (mode != CopyMode::kBytes) {
    // Nothing at the name yet, the usual case: the link alone puts the
    // copy there whole (a link never follows what stands at its name).
    if (::link(name_.c_str(), target.c_str()) == 0) return Status::Ok();
    struct stat st;
    const bool replaceable = ::lstat(target.c_str(), &st) != 0
                                 ? errno == ENOENT
                                 : S_ISREG(st.st_mode) || S_ISLNK(st.st_mode);
    for (int tries = 0; replaceable && tries < 100; ++tries) {
      const std::string temp = TempNameBeside(target);
      if (::link(name_.c_str(), temp.c_str()) != 0) {
        if (errno == EEXIST) continue;
        break;
      }
      if (::rename(temp.c_str(), target.c_str()) == 0) return Status::Ok();
      ::unlink(temp.c_str());
      break;
    }
  }
  int in = ::open(name_.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return SystemError(Tr("cannot open"));
  OutputFile out;
  if (Status opened = out.Open(target); !opened.ok()) {
    ::close(in);
    return opened;
  }
  Status status;
  bool in_kernel = true;
  for (;;) {
    ssize_t n = ::copy_file_range(in, nullptr, out.fd(), nullptr, 1 << 30, 0);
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
        ssize_t w = ::write(out.fd(), buf + off, static_cast<std::size_t>(n - off));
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
  if (status.ok()) return out.Commit();
  out.Abandon();
  return status;
}

Status OutputFile::Open(std::string_view path) {
  Abandon();
  path_ = std::string(path);
  temp_.clear();
  auto failed = [&](int err) {
    return Status::Io(Format(Tr("cannot create %s: %s"), path_.c_str(), std::strerror(err)));
  };
  struct stat st;
  if (::lstat(path_.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return failed(EISDIR);
    if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) {
      // No reader on a FIFO is a failure, not a wait.
      const int fd = ::open(path_.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) return failed(errno);
      (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      fd_ = fd;
      return Status::Ok();
    }
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return CannotCreateNotRegular(path_);
  }
  const int fd = CreateBeside(path_, O_WRONLY, &temp_);
  if (fd < 0) {
    const int err = errno;
    temp_.clear();
    return failed(err);
  }
  fd_ = fd;
  return Status::Ok();
}

Status OutputFile::OpenNew(std::string_view path) {
  Abandon();
  const std::string name(path);
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return Open(path);
    return Status::Io(Format(Tr("cannot create %s: %s"), name.c_str(), std::strerror(errno)));
  }
  path_ = name;
  temp_.clear();
  made_at_name_ = true;
  fd_ = fd;
  return Status::Ok();
}

std::FILE* OutputFile::Stream() {
  if (!stream_ && fd_ >= 0) stream_ = ::fdopen(fd_, "wb");
  return stream_;
}

Status OutputFile::Commit() {
  if (fd_ < 0) return Status::Refused(Tr("no output file is open"));
  errno = 0;
  const bool closed = stream_ ? std::fclose(stream_) == 0 : ::close(fd_) == 0;
  const int err = errno ? errno : EIO;
  stream_ = nullptr;
  fd_ = -1;
  if (!closed) {
    if (!temp_.empty()) ::unlink(temp_.c_str());
    if (made_at_name_) ::unlink(path_.c_str());
    temp_.clear();
    made_at_name_ = false;
    return Status::Io(Format(Tr("cannot write %s: %s"), path_.c_str(), std::strerror(err)));
  }
  made_at_name_ = false;
  if (temp_.empty()) return Status::Ok();
  const std::string temp = std::move(temp_);
  temp_.clear();
  if (::rename(temp.c_str(), path_.c_str()) != 0) {
    const int e = errno;
    ::unlink(temp.c_str());
    return Status::Io(Format(Tr("cannot create %s: %s"), path_.c_str(), std::strerror(e)));
  }
  return Status::Ok();
}

void OutputFile::Abandon() {
  if (stream_) {
    std::fclose(stream_);
  } else if (fd_ >= 0) {
    ::close(fd_);
  }
  stream_ = nullptr;
  fd_ = -1;
  if (!temp_.empty()) ::unlink(temp_.c_str());
  if (made_at_name_) ::unlink(path_.c_str());
  temp_.clear();
  made_at_name_ = false;
}

Status WriteWholeFile(std::string_view path, std::string_view bytes, bool private_folder) {
  OutputFile out;
  if (Status opened = private_folder ? out.OpenNew(path) : out.Open(path); !opened.ok()) {
    return opened;
  }
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(out.fd(), p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = n < 0 ? errno : EIO;
      out.Abandon();
      return Status::Io(
          Format(Tr("cannot write %s: %s"), std::string(path).c_str(), std::strerror(err)));
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return out.Commit();
}

namespace {

// "user maria, started 2026-11-30 14:30:12, pid 1234": who holds a lock.
std::string HolderText() {
  std::string user;
  struct passwd pw;
  struct passwd* found = nullptr;
  char buf[1024];
  if (::getpwuid_r(::geteuid(), &pw, buf, sizeof buf, &found) == 0 && found) {
    user = found->pw_name;
  } else {
    user = std::to_string(::geteuid());
  }
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char when[32];
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);
  return "user " + user + ", started " + when + ", pid " + std::to_string(::getpid());
}

// The holder's words in an open lock file, "" when they name no process
// that is still there (a holder that could not write them leaves an
// earlier holder's).
std::string ReadHolder(int fd) {
  char buf[512];
  const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
  if (n <= 0) return "";
  std::string text(buf, static_cast<std::size_t>(n));
  if (const std::size_t nl = text.find('\n'); nl != std::string::npos) text.resize(nl);
  const std::size_t at = text.rfind(", pid ");
  if (at == std::string::npos) return "";
  const long pid = std::strtol(text.c_str() + at + 6, nullptr, 10);
  if (pid <= 0 || (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM)) return "";
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  return text;
}

// A holder writes who it is just after it takes the lock: one that asks
// between the two waits a moment for the text.
std::string ReadHolderSoon(int fd) {
  std::string holder;
  for (int tries = 0; tries < 50; ++tries) {
    holder = ReadHolder(fd);
    if (!holder.empty()) break;
    ::usleep(1000);
  }
  return holder;
}

// Opens the lock file of `name` without following a link or waiting on
// anything but a regular file; makes it when `make`.
int OpenLockFile(const std::string& lock, bool make, bool* writable, Status* failed) {
  int fd = ::open(lock.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (make ? O_CREAT : 0),
                  0644);
  *writable = fd >= 0;
  // Another user's lock file may be locked through a read-only open.
  if (fd < 0 && errno == EACCES)
    fd = ::open(lock.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *failed = errno == ELOOP
                  ? Status::Invalid(Format(Tr("cannot lock: %s: not a regular file"), lock.c_str()))
                  : Status::Io(Reason(Format(Tr("cannot lock %s"), lock.c_str())));
    return -1;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    *failed = Status::Invalid(Format(Tr("cannot lock: %s: not a regular file"), lock.c_str()));
    return -1;
  }
  // Its words are written only into a file of one name: never through a
  // hard link into another file.
  if (st.st_nlink != 1) *writable = false;
  return fd;
}

}  // namespace

std::string FileLock::LockName(std::string_view name) {
  const std::string path(name);
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "." + path + ".lock";
  return path.substr(0, slash + 1) + "." + path.substr(slash + 1) + ".lock";
}

Status FileLock::Acquire(std::string_view name) {
  Release();
  const std::string lock = LockName(name);
  bool writable = false;
  Status failed;
  const int fd = OpenLockFile(lock, /*make=*/true, &writable, &failed);
  if (fd < 0) return failed;
  // A moment's grace for a probe that looks at the lock (HeldByAnother):
  // a run holds it for all of its life.
  for (int tries = 0;; ++tries) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) break;
    if (errno == EWOULDBLOCK && tries < 3) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    const int err = errno;
    const std::string holder = err == EWOULDBLOCK ? ReadHolderSoon(fd) : "";
    ::close(fd);
    if (err != EWOULDBLOCK) {
      errno = err;
      return Status::Io(Reason(Format(Tr("cannot lock %s"), lock.c_str())));
    }
    return Status::Unavailable(holder.empty()
                                   ? std::string(Tr("in use by another run"))
                                   : Format(Tr("in use by another run (%s)"), holder.c_str()));
  }
  fd_ = fd;
  wrote_ = false;
  if (writable) {
    const std::string text = HolderText() + "\n";
    wrote_ = ::ftruncate(fd, 0) == 0 &&
             ::pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
  }
  return Status::Ok();
}

void FileLock::Release() {
  if (fd_ < 0) return;
  // The words go before the lock, so that nobody reads them as a holder's.
  if (wrote_) (void)::ftruncate(fd_, 0);
  ::close(fd_);
  fd_ = -1;
  wrote_ = false;
}

bool FileLock::HeldByAnother(std::string_view name, std::string* holder) {
  holder->clear();
  bool writable = false;
  Status failed;
  const int fd = OpenLockFile(LockName(name), /*make=*/false, &writable, &failed);
  if (fd < 0) return false;
  // A shared lock conflicts with a holder's only, never with another probe.
  const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  if (held) *holder = ReadHolderSoon(fd);
  ::close(fd);
  return held;
}

}  // namespace kvd27
