// Printing through a CUPS server with libcups: the printers it offers, PDF
// jobs with a number of copies, and the state of a job.
//
// The server is the one libcups picks by its usual rules (CUPS_SERVER,
// client.conf, then the local scheduler) unless SetServer names another.
// Every call opens its own connection with a short connect limit, so that a
// missing server gives an error at once instead of holding up the caller.
// Failures carry the CUPS error text: unavailable when no server answers
// or it cannot serve, not found for what the server does not have, refused
// for what it declines, and invalid for arguments no request is made for.
#ifndef KVD27_PLATFORM_CUPS_PRINTING_H_
#define KVD27_PLATFORM_CUPS_PRINTING_H_

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"

namespace kvd27::cups {

// "host", "host:port" or the path of a local socket; "" goes back to the
// usual rules. Applies to every thread of the process.
void SetServer(std::string server);
// Where the next call goes, as "host:port" or a socket path.
std::string ServerName();

// A name CUPS accepts for a printer or class: 1 to 127 bytes, no blanks, no
// control characters and none of / \ ? ' " #. Printer names go into request
// URIs, so anything else is refused before a request is made.
bool IsPrinterName(std::string_view name);

// The printers and classes of the server, in its order, in `*names`, which
// is left empty when the server answers but has no printer, and on failure.
Status ListPrinters(std::vector<std::string>* names);

// The default printer by the usual libcups rules (LPDEST, PRINTER, the
// lpoptions files, then the server's default) in `*name`; "" on failure,
// when there is none or no server answers.
Status DefaultPrinter(std::string* name);

// Sends the PDF file at `path` to `printer` as one job named `title`, asking
// for `copies` copies (at least 1). On success `*job_id` (when given) is the
// server's job number, otherwise 0. Fails when the job is refused or cannot
// be sent; a job that was created but not completed is cancelled.
Status PrintFile(const std::string& printer, const std::string& path, const std::string& title,
                 int copies, int* job_id = nullptr);

enum class JobState { kPending, kHeld, kProcessing, kStopped, kCanceled, kAborted, kCompleted };

struct JobStatus {
  JobState state = JobState::kPending;
  int copies = 0;          // the job's "copies" attribute; 0 when the server gives none
  std::string reasons;     // job-state-reasons, comma-separated
  bool finished() const {  // no further change will come
    return state == JobState::kCanceled || state == JobState::kAborted ||
           state == JobState::kCompleted;
  }
};

// The job's current state, in `*status`.
Status GetJob(int job_id, JobStatus* status);

// Polls the job until it is finished or `limit` has passed (unavailable
// then); on failure `*status` holds the last state read.
Status WaitForJob(int job_id, std::chrono::milliseconds limit, JobStatus* status);

}  // namespace kvd27::cups

#endif  // KVD27_PLATFORM_CUPS_PRINTING_H_
