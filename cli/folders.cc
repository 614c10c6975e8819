/*
 * FolderOf splits the folder off a file name, and CheckWritableFolder tests a folder by creating a
 * file there and deleting it.
 */
#include "cli/folders.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "base/messages.h"

namespace kvd27::cli {

std::string FolderOf(const std::string& file) {
  const std::filesystem::path p(file);
  // An empty result would make the trial name below start at the root folder.
  return p.has_parent_path() ? p.parent_path().string() : ".";
}

Status CheckWritableFolder(const std::string& folder) {
  std::error_code ec;
  const std::filesystem::file_status st = std::filesystem::status(folder, ec);
  if (!std::filesystem::exists(st)) return Status::NotFound(Tr("no such folder"));
  if (!std::filesystem::is_directory(st)) return Status::Io(Tr("not a folder"));
  const std::string trial = folder + "/.kvd27-check-" + std::to_string(getpid());
  // O_EXCL makes the open fail on an existing name, so a file already there is neither opened nor
  // deleted.
  const int fd = ::open(trial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return Status();  // a check of this process's own
    return Status::Io(std::strerror(errno));
  }
  ::close(fd);
  ::unlink(trial.c_str());
  return Status();
}

}  // namespace kvd27::cli
