// Printing through a CUPS server with libcups: the printers it offers, PDF
// jobs with a number of copies, and the state of a job.
//
// The server is the one libcups picks by its usual rules (CUPS_SERVER,
// client.conf, then the local scheduler) unless SetServer names another.
// Every call opens its own connection with a short connect limit, so that a
// missing server gives an error at once instead of holding up the caller.
#ifndef KVD27_PLATFORM_CUPS_PRINTING_H_
#define KVD27_PLATFORM_CUPS_PRINTING_H_

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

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

// The printers and classes of the server, in its order. Empty with `error`
// set (the CUPS error text) when no server answers; empty with `error`
// cleared when the server answers but has no printer.
std::vector<std::string> ListPrinters(std::string* error);

// The default printer by the usual libcups rules (LPDEST, PRINTER, the
// lpoptions files, then the server's default). "" with `error` set when
// there is none or no server answers.
std::string DefaultPrinter(std::string* error);

// Sends the PDF file at `path` to `printer` as one job named `title`, asking
// for `copies` copies (at least 1). On success `*job_id` (when given) is the
// server's job number. False with `error` set when the job is refused or
// cannot be sent; a job that was created but not completed is cancelled.
bool PrintFile(const std::string& printer, const std::string& path, const std::string& title,
               int copies, std::string* error, int* job_id = nullptr);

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

// The job's current state. False with `error` set when it cannot be read.
bool GetJob(int job_id, JobStatus* status, std::string* error);

// Polls the job until it is finished or `limit` has passed. False with
// `error` set on a read failure or when the limit passes first; `status`
// then holds the last state read.
bool WaitForJob(int job_id, std::chrono::milliseconds limit, JobStatus* status, std::string* error);

}  // namespace kvd27::cups

#endif  // KVD27_PLATFORM_CUPS_PRINTING_H_
