#include "cli/queue_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/messages.h"

namespace kvd27::cli {

namespace {

bool IsBlankLine(std::string_view line) {
  return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

}  // namespace

bool ParseQueueLine(std::string_view line, QcnvEntry* out) {
  std::string_view fields[4];
  std::size_t start = 0;
  for (int i = 0; i < 4; ++i) {
    std::size_t amp = line.find('&', start);
    if (i < 3) {
      if (amp == std::string_view::npos) return false;
      fields[i] = line.substr(start, amp - start);
      start = amp + 1;
    } else {
      if (amp != std::string_view::npos) return false;
      fields[i] = line.substr(start);
    }
    if (TrimRight(TrimLeft(fields[i])).empty()) return false;
  }
  out->convenio = fields[0];
  out->ano = fields[1];
  out->mes = fields[2];
  out->prd = fields[3];
  return true;
}

QueueRead ReadQueueFile(const std::string& path, AgreementQueue* out, std::string* error) {
  auto cannot = [&](const std::string& why) {
    *error = Format(Tr("cannot read queue file '%s': %s"), path.c_str(), why.c_str());
    return QueueRead::kCannotRead;
  };
  // Only a regular file is a queue: a FIFO or a device would make the run
  // wait on it or read it without end, and the open itself must not wait.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return cannot(std::strerror(errno));
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return cannot(Tr("not a regular file"));
  }
  (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  AgreementQueue entries;
  QueueRead result = QueueRead::kOk;
  // One buffer of a fixed size: a line longer than any entry is refused
  // once it passes kMaxQueueLine, so the file is read in bounded memory.
  std::string buf(64 * 1024, '\0');
  std::string line;
  long number = 0;
  bool at_end = false;
  auto take = [&](std::string_view text) {
    ++number;
    // Files written on other systems end their lines with CR LF.
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    if (IsBlankLine(text)) return true;
    QcnvEntry e;
    if (!ParseQueueLine(text, &e)) {
      *error = Format(Tr("queue file '%s' line %ld: '%s' is not AGREEMENT&YEAR&MONTH&PERIOD"),
                      path.c_str(), static_cast<long>(number), std::string(text).c_str());
      return false;
    }
    entries.push_back(e);
    return true;
  };
  while (result == QueueRead::kOk && !at_end) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      result = cannot(std::strerror(errno));
      break;
    }
    at_end = n == 0;
    std::string_view chunk(buf.data(), static_cast<std::size_t>(n));
    while (result == QueueRead::kOk) {
      const std::size_t nl = chunk.find('\n');
      const std::string_view part = chunk.substr(0, nl);
      if (line.size() + part.size() > kMaxQueueLine) {
        *error = Format(Tr("queue file '%s' line %ld is longer than %zu bytes"), path.c_str(),
                        number + 1, kMaxQueueLine);
        result = QueueRead::kBadLine;
        break;
      }
      line += part;
      if (nl == std::string_view::npos) break;
      if (!take(line)) result = QueueRead::kBadLine;
      line.clear();
      chunk.remove_prefix(nl + 1);
    }
  }
  if (result == QueueRead::kOk && !line.empty() && !take(line)) result = QueueRead::kBadLine;
  ::close(fd);
  if (result == QueueRead::kOk) *out = std::move(entries);
  return result;
}

}  // namespace kvd27::cli
