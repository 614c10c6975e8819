// Writes captured pages on a thread of its own: building a page's metafile
// and making its file costs about as much as the rest of an invoice, so the
// run goes on with its next invoice meanwhile.
#ifndef KVD27_PLATFORM_CLI_PAGE_WRITER_H_
#define KVD27_PLATFORM_CLI_PAGE_WRITER_H_

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/status.h"
#include "platform/report.h"
#include "platform/wmf/wmf.h"

namespace kvd27 {

class PageWriter {
 public:
  // How one page went, told in page order.
  struct Outcome {
    int page = 0;
    Status wmf;       // the page file
    std::string png;  // the page image's name, when one was asked for
    Status png_written;
  };

  // Page n goes to folder/pageNNN.wmf, a folder no one else writes to; with
  // `png_base`, also to BASEnnn.png. Every page carries `stamp` when it is
  // not empty.
  PageWriter(std::string folder, std::optional<std::string> png_base, std::string stamp);
  // Writes what is queued, then ends the thread.
  ~PageWriter();
  PageWriter(const PageWriter&) = delete;
  PageWriter& operator=(const PageWriter&) = delete;

  // Queues page n and returns its file name at once. While a few pages are
  // queued it waits for the oldest, so memory stays flat however long the run.
  std::string Write(const PageModel& page, int n);
  // Returns once every queued page is written.
  void Settle();
  // The outcomes of the pages written since the last call, in page order.
  std::vector<Outcome> TakeOutcomes();

 private:
  struct Job {
    PageModel page;
    int n = 0;
  };
  void Work();

  WmfCapturer wmf_;  // the thread's alone, but for its const PageFile
  const std::optional<std::string> png_base_;
  const std::string stamp_;

  std::mutex mu_;
  std::condition_variable work_;  // the thread waits for pages
  std::condition_variable room_;  // Write and Settle wait for the thread
  std::deque<std::unique_ptr<Job>> queued_;
  // Jobs written, kept so that the next page reuses their storage.
  std::vector<std::unique_ptr<Job>> spare_;
  std::vector<Outcome> outcomes_;
  bool busy_ = false;     // the thread holds a job out of queued_
  bool idle_ = false;     // the thread waits for work_
  bool waiting_ = false;  // Write or Settle waits for room_
  bool ending_ = false;
  std::thread thread_;
};

}  // namespace kvd27

#endif  // KVD27_PLATFORM_CLI_PAGE_WRITER_H_
