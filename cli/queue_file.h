// The agreement queue of a global run read from a text file: one
// AGREEMENT&YEAR&MONTH&PERIOD a line, blank lines skipped.
#ifndef KVD27_CLI_QUEUE_FILE_H_
#define KVD27_CLI_QUEUE_FILE_H_

#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"

namespace kvd27::cli {

enum class QueueRead {
  kOk,
  kCannotRead,  // the file cannot be opened or read
  kBadLine,     // a line is not AGREEMENT&YEAR&MONTH&PERIOD
};

// One line (without its line end) into an entry; false when it does not
// hold exactly four non-blank fields separated by "&". Each value is cut to
// its queue field's width.
bool ParseQueueLine(std::string_view line, QcnvEntry* out);

// The longest queue line taken: an entry's four fields with room to spare.
inline constexpr std::size_t kMaxQueueLine = 512;

// Every non-blank line of the file, in file order. On kBadLine `error`
// names the line number and its text, or that it is longer than
// kMaxQueueLine. Only a regular file is read (kCannotRead: "not a regular
// file"), never waiting on a FIFO or device.
QueueRead ReadQueueFile(const std::string& path, AgreementQueue* out, std::string* error);

}  // namespace kvd27::cli

#endif  // KVD27_CLI_QUEUE_FILE_H_
