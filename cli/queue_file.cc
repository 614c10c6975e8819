#include "cli/queue_file.h"

#include <sys/types.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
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
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    *error = Format(Tr("cannot read queue file '%s': %s"), path.c_str(), std::strerror(errno));
    return QueueRead::kCannotRead;
  }
  AgreementQueue entries;
  QueueRead result = QueueRead::kOk;
  char* buf = nullptr;
  std::size_t cap = 0;
  ssize_t n;
  long number = 0;
  errno = 0;
  while ((n = getline(&buf, &cap, f)) >= 0) {
    ++number;
    std::string_view line(buf, static_cast<std::size_t>(n));
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    // Files written on other systems end their lines with CR LF.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (IsBlankLine(line)) continue;
    QcnvEntry e;
    if (!ParseQueueLine(line, &e)) {
      *error = Format(Tr("queue file '%s' line %ld: '%s' is not AGREEMENT&YEAR&MONTH&PERIOD"),
                      path.c_str(), number, std::string(line).c_str());
      result = QueueRead::kBadLine;
      break;
    }
    entries.push_back(e);
  }
  if (result == QueueRead::kOk && std::ferror(f)) {
    *error = Format(Tr("cannot read queue file '%s': %s"), path.c_str(), std::strerror(errno));
    result = QueueRead::kCannotRead;
  }
  std::free(buf);
  std::fclose(f);
  if (result == QueueRead::kOk) *out = std::move(entries);
  return result;
}

}  // namespace kvd27::cli
