#include "platform/cli/page_writer.h"

#include <utility>

#include "base/numtext.h"
#include "platform/render/pages.h"
#include "platform/render/stamp.h"

namespace kvd27 {

namespace {

// Pages waiting at most: enough to ride out a slow file, few enough that
// their models stay a small, fixed part of the run's memory.
constexpr std::size_t kMaxQueued = 16;
// An idle thread is woken once this many pages wait, not for each one:
// waking a thread costs about as much as copying a page.
constexpr std::size_t kWakeAt = 8;

}  // namespace

PageWriter::PageWriter(std::string folder, std::optional<std::string> png_base, std::string stamp)
    : wmf_(std::move(folder), /*private_folder=*/true),
      png_base_(std::move(png_base)),
      stamp_(std::move(stamp)),
      thread_([this] { Work(); }) {}

PageWriter::~PageWriter() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    ending_ = true;
  }
  work_.notify_one();
  thread_.join();
}

std::string PageWriter::Write(const PageModel& page, int n) {
  std::unique_ptr<Job> job;
  {
    std::unique_lock<std::mutex> lock(mu_);
    if (queued_.size() >= kMaxQueued) {
      waiting_ = true;
      room_.wait(lock, [this] { return queued_.size() < kMaxQueued; });
      waiting_ = false;
    }
    if (!spare_.empty()) {
      job = std::move(spare_.back());
      spare_.pop_back();
    }
  }
  if (!job) job = std::make_unique<Job>();
  // Assigning into a written page's model reuses its texts' storage.
  job->page = page;
  job->n = n;
  bool wake;
  {
    std::lock_guard<std::mutex> lock(mu_);
    queued_.push_back(std::move(job));
    wake = idle_ && queued_.size() >= kWakeAt;
  }
  if (wake) work_.notify_one();
  return wmf_.PageFile(n);
}

void PageWriter::Settle() {
  std::unique_lock<std::mutex> lock(mu_);
  if (queued_.empty() && !busy_) return;
  waiting_ = true;
  lock.unlock();
  work_.notify_one();
  lock.lock();
  room_.wait(lock, [this] { return queued_.empty() && !busy_; });
  waiting_ = false;
}

std::vector<PageWriter::Outcome> PageWriter::TakeOutcomes() {
  std::lock_guard<std::mutex> lock(mu_);
  return std::exchange(outcomes_, {});
}

void PageWriter::Work() {
  for (;;) {
    std::unique_ptr<Job> job;
    {
      std::unique_lock<std::mutex> lock(mu_);
      if (queued_.empty() && !ending_) {
        idle_ = true;
        work_.wait(lock, [this] {
          return ending_ || (!queued_.empty() && (waiting_ || queued_.size() >= kWakeAt));
        });
        idle_ = false;
      }
      if (queued_.empty()) return;
      job = std::move(queued_.front());
      queued_.pop_front();
      busy_ = true;
    }
    if (!stamp_.empty()) render::StampPage(&job->page, stamp_);
    Outcome outcome;
    outcome.page = job->n;
    (void)wmf_.Capture(job->page, job->n);
    outcome.wmf = wmf_.last();
    if (png_base_) {
      outcome.png = *png_base_ + ZeroFilled(job->n, 3) + ".png";
      outcome.png_written = render::WritePng(job->page, outcome.png, 100);
    }
    bool wake;
    {
      std::lock_guard<std::mutex> lock(mu_);
      outcomes_.push_back(std::move(outcome));
      spare_.push_back(std::move(job));
      busy_ = false;
      wake = waiting_;
    }
    if (wake) room_.notify_one();
  }
}

}  // namespace kvd27
