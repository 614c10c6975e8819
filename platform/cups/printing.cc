/*
 * Sends IPP requests to a CUPS server over a connection that lasts for one public call. The calls
 * that need the server go through Connect, which first puts the process-wide server choice on the
 * calling thread, and their failures become a Status in RequestError. That function reads
 * libcups's last error, which is kept per thread and replaced by the next request, so it has to
 * run before anything else is sent. PrintFile creates a job, streams the file into it and cancels
 * it when a later step fails, while GetJob and WaitForJob both read a job through ReadJob.
 */
#include "platform/cups/printing.h"

#include <cups/cups.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "base/messages.h"

namespace kvd27::cups {

namespace {

// A scheduler that is up answers a connect at once; this only bounds the
// wait for an address that swallows packets.
constexpr int kConnectMs = 2000;
// How long a connected server may take to answer one request. Listing
// printers sits in front of a person, so it gets less.
constexpr double kListReplySeconds = 5.0;
// GetJob and WaitForJob use this too, so a single poll of a silent server can outlast the limit
// given to WaitForJob.
constexpr double kJobReplySeconds = 30.0;

// Guards server_override, which one thread may replace in SetServer while another is about to
// connect.
std::mutex server_mutex;
std::optional<std::string> server_override;

// libcups keeps its server per thread: set it on the calling thread before
// each connection so that SetServer holds for every thread.
void UseServerOnThisThread() {
  // Held until cupsSetServer returns, because c_str() points into a string that SetServer could
  // otherwise replace in the meantime.
  std::lock_guard<std::mutex> lock(server_mutex);
  cupsSetServer(server_override ? server_override->c_str() : nullptr);
}

// Reads the setting of the calling thread, so UseServerOnThisThread must have run on it first. A
// socket path is returned as it is, since a port means nothing there; host "printhost" with port
// 631 gives "printhost:631".
std::string DescribeServer() {
  std::string host = cupsServer();
  if (!host.empty() && host[0] == '/') return host;
  return host + ":" + std::to_string(ippPort());
}

struct HttpCloser {
  void operator()(http_t* http) const { httpClose(http); }
};
using Http = std::unique_ptr<http_t, HttpCloser>;

// Owns responses only. cupsDoRequest frees the request it is given, so requests stay plain
// pointers and must not be wrapped in this.
struct IppDeleter {
  void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};
using Ipp = std::unique_ptr<ipp_t, IppDeleter>;

// On success `*connection` owns the new connection and closes it on every return path of the
// caller; on failure it is left as it was.
Status Connect(double reply_seconds, Http* connection) {
  UseServerOnThisThread();
  http_t* http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(),
                              /*blocking=*/1, kConnectMs, nullptr);
  if (!http) {
    return Status::Unavailable(Format(Tr("no answer from the CUPS server %s: %s"),
                                      DescribeServer().c_str(), cupsLastErrorString()));
  }
  // Without a callback a silent server ends the request as failed.
  httpSetTimeout(http, reply_seconds, nullptr, nullptr);
  connection->reset(http);
  return Status::Ok();
}

// The status of the last request on this thread, as an error text.
std::string LastError(const std::string& what) { return what + ": " + cupsLastErrorString(); }

// The last request on this thread failed: what the server lacks, what it
// cannot serve (its own errors, and libcups's for a connection that
// broke), or else what it declined.
Status RequestError(const std::string& what) {
  std::string message = LastError(what);
  const ipp_status_t code = cupsLastError();
  if (code == IPP_STATUS_ERROR_NOT_FOUND) return Status::NotFound(std::move(message));
  // The upper bound keeps libcups's own codes for authentication and encryption trouble out of
  // this range, so they are reported as refused.
  if (code >= IPP_STATUS_ERROR_INTERNAL && code < IPP_STATUS_ERROR_CUPS_AUTHENTICATION_CANCELED) {
    return Status::Unavailable(std::move(message));
  }
  return Status::Refused(std::move(message));
}

// The codes up to this one are the successful ones, so a request that was carried out with some
// attributes ignored or substituted does not count as failed.
bool RequestFailed() { return cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE; }

// The host in the URI only helps to name the job. The request travels over the connection already
// open, so "localhost" is right for a remote server too.
std::string JobUri(int job_id) {
  char uri[HTTP_MAX_URI];
  httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(),
                   "/jobs/%d", job_id);
  return uri;
}

JobState StateOf(int ipp_state) {
  switch (ipp_state) {
    case IPP_JSTATE_HELD:
      return JobState::kHeld;
    case IPP_JSTATE_PROCESSING:
      return JobState::kProcessing;
    case IPP_JSTATE_STOPPED:
      return JobState::kStopped;
    case IPP_JSTATE_CANCELED:
      return JobState::kCanceled;
    case IPP_JSTATE_ABORTED:
      return JobState::kAborted;
    case IPP_JSTATE_COMPLETED:
      return JobState::kCompleted;
    // Pending and any value not listed end up here. Neither counts as finished, so WaitForJob goes
    // on polling.
    default:
      return JobState::kPending;
  }
}

Status ReadJob(http_t* http, int job_id, JobStatus* status) {
  ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, JobUri(job_id).c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
               cupsUser());
  static const char* const kWanted[] = {"job-state", "job-state-reasons", "copies"};
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                static_cast<int>(std::size(kWanted)), nullptr, kWanted);
  Ipp response(cupsDoRequest(http, request, "/"));
  if (!response || RequestFailed()) {
    return RequestError(Format(Tr("cannot read job %d"), job_id));
  }
  // Filled apart from `*status`, which therefore keeps its earlier contents when a read fails;
  // WaitForJob relies on this to leave the last good state with its caller.
  JobStatus s;
  if (ipp_attribute_t* a = ippFindAttribute(response.get(), "job-state", IPP_TAG_ENUM)) {
    s.state = StateOf(ippGetInteger(a, 0));
  }
  if (ipp_attribute_t* a = ippFindAttribute(response.get(), "copies", IPP_TAG_INTEGER)) {
    s.copies = ippGetInteger(a, 0);
  }
  if (ipp_attribute_t* a = ippFindAttribute(response.get(), "job-state-reasons", IPP_TAG_KEYWORD)) {
    for (int i = 0; i < ippGetCount(a); ++i) {
      // Two reasons "a" and "b" become "a,b", with no comma in front of the first.
      if (i) s.reasons += ",";
      s.reasons += ippGetString(a, i, nullptr);
    }
  }
  *status = s;
  return Status::Ok();
}

}  // namespace

void SetServer(std::string server) {
  std::lock_guard<std::mutex> lock(server_mutex);
  if (server.empty()) {
    server_override.reset();
  } else {
    server_override = std::move(server);
  }
}

std::string ServerName() {
  UseServerOnThisThread();
  return DescribeServer();
}

bool IsPrinterName(std::string_view name) {
  if (name.empty() || name.size() > 127) return false;
  for (char ch : name) {
    unsigned char c = static_cast<unsigned char>(ch);
    // The unsigned value lets bytes from 0x80 up, as in UTF-8 names, pass the first test. That
    // test also catches a zero byte, which strchr would otherwise find at the end of its list.
    if (c <= ' ' || c == 0x7f || std::strchr("/\\?'\"#", c)) return false;
  }
  return true;
}

Status ListPrinters(std::vector<std::string>* names) {
  names->clear();
  Http http;
  if (Status connected = Connect(kListReplySeconds, &http); !connected.ok()) return connected;
  ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
               "printer-name");
  Ipp response(cupsDoRequest(http.get(), request, "/"));
  // A scheduler without printers answers "not found".
  if (cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND) return Status::Ok();
  if (!response || RequestFailed()) {
    return RequestError(
        Format(Tr("the CUPS server %s gave no printer list"), DescribeServer().c_str()));
  }
  // Each printer comes as its own group of attributes, so the search goes on from one
  // "printer-name" to the next through the whole response.
  for (ipp_attribute_t* a = ippFindAttribute(response.get(), "printer-name", IPP_TAG_NAME); a;
       a = ippFindNextAttribute(response.get(), "printer-name", IPP_TAG_NAME)) {
    names->emplace_back(ippGetString(a, 0, nullptr));
  }
  return Status::Ok();
}

Status DefaultPrinter(std::string* name) {
  name->clear();
  Http http;
  if (Status connected = Connect(kListReplySeconds, &http); !connected.ok()) return connected;
  // A null name asks libcups for the default destination.
  cups_dest_t* dest = cupsGetNamedDest(http.get(), nullptr, nullptr);
  if (!dest) {
    return RequestError(
        Format(Tr("no default printer on the CUPS server %s"), DescribeServer().c_str()));
  }
  *name = dest->name;
  cupsFreeDests(1, dest);
  return Status::Ok();
}

Status PrintFile(const std::string& printer, const std::string& path, const std::string& title,
                 int copies, int* job_id) {
  // Cleared before the first check, so that every failure leaves 0; the real number is stored only
  // once the whole document has been accepted.
  if (job_id) *job_id = 0;
  if (!IsPrinterName(printer))
    return Status::Invalid(Format(Tr("'%s' is not a printer name"), printer.c_str()));
  if (copies < 1) return Status::Invalid(Format(Tr("bad number of copies %d"), copies));
  // Opened before the job exists, so that an unreadable file leaves no
  // empty job behind.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                       &std::fclose);
  if (!file)
    return Status::Io(Format(Tr("cannot read %s: %s"), path.c_str(), std::strerror(errno)));
  Http http;
  if (Status connected = Connect(kJobReplySeconds, &http); !connected.ok()) return connected;

  // Create-Job is sent as is rather than through cupsCreateJob, which looks
  // the printer up first and loses the server's reason when that fails.
  char uri[HTTP_MAX_URI];
  httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(),
                   "/printers/%s", printer.c_str());
  ipp_t* request = ippNewRequest(IPP_OP_CREATE_JOB);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
               cupsUser());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, title.c_str());
  ippAddInteger(request, IPP_TAG_JOB, IPP_TAG_INTEGER, "copies", copies);
  // The name can be joined to the path because IsPrinterName has ruled out slashes, question marks
  // and "#", which would change the resource addressed.
  Ipp response(cupsDoRequest(http.get(), request, ("/printers/" + printer).c_str()));
  ipp_attribute_t* id_attr = response && !RequestFailed()
                                 ? ippFindAttribute(response.get(), "job-id", IPP_TAG_INTEGER)
                                 : nullptr;
  if (!id_attr) {
    return RequestError(
        Format(Tr("printer %s on %s refused the job"), printer.c_str(), DescribeServer().c_str()));
  }
  const int id = ippGetInteger(id_attr, 0);

  auto fail = [&](const std::string& what) {
    // Taken before the cancel, which is a request of its own and replaces the last error.
    Status failed = RequestError(what);
    // Best effort: the connection may be the thing that failed.
    cupsCancelJob2(http.get(), printer.c_str(), id, 0);
    return failed;
  };
  // The job is created without a document, and marking this one as the last tells the server not
  // to wait for more. Only "continue" means that it is ready for the data.
  if (cupsStartDocument(http.get(), printer.c_str(), id, title.c_str(), CUPS_FORMAT_PDF,
                        /*last_document=*/1) != HTTP_STATUS_CONTINUE) {
    return fail(Format(Tr("cannot send the document to %s"), printer.c_str()));
  }
  char buffer[32768];
  std::size_t n;
  // Sends what each read returned, so a file of 70000 bytes goes out as 32768, 32768 and 4464. A
  // read of 0 ends the loop both at the end of the file and on an error.
  while ((n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
    if (cupsWriteRequestData(http.get(), buffer, n) != HTTP_STATUS_CONTINUE) {
      cupsFinishDocument(http.get(), printer.c_str());
      return fail(Format(Tr("cannot send the document to %s"), printer.c_str()));
    }
  }
  // Tells a read error from the end of the file. The open request is finished first, so that the
  // connection can carry the cancel, and the job is dropped rather than printed from part of a
  // file.
  if (std::ferror(file.get())) {
    cupsFinishDocument(http.get(), printer.c_str());
    cupsCancelJob2(http.get(), printer.c_str(), id, 0);
    return Status::Io(Format(Tr("cannot read %s"), path.c_str()));
  }
  if (cupsFinishDocument(http.get(), printer.c_str()) > IPP_STATUS_OK_EVENTS_COMPLETE) {
    return fail(Format(Tr("printer %s did not take the document"), printer.c_str()));
  }
  if (job_id) *job_id = id;
  return Status::Ok();
}

Status GetJob(int job_id, JobStatus* status) {
  Http http;
  if (Status connected = Connect(kJobReplySeconds, &http); !connected.ok()) return connected;
  return ReadJob(http.get(), job_id, status);
}

Status WaitForJob(int job_id, std::chrono::milliseconds limit, JobStatus* status) {
  Http http;
  if (Status connected = Connect(kJobReplySeconds, &http); !connected.ok()) return connected;
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (Status read = ReadJob(http.get(), job_id, status); !read.ok()) return read;
    if (status->finished()) return Status::Ok();
    // Checked after the read, so even a limit of 0 reads the state once, and a job that finishes
    // just at the limit still counts as finished. With a limit of 50 ms and quick answers, the
    // reads fall at about 0, 20, 40 and 60 ms, and the last one gives up.
    if (std::chrono::steady_clock::now() >= end) {
      return Status::Unavailable(Format(Tr("job %d still not finished after %lld ms (%s)"), job_id,
                                        static_cast<long long>(limit.count()),
                                        status->reasons.c_str()));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace kvd27::cups
