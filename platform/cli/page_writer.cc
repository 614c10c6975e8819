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
  changed_.notify_all();
  thread_.join();
}

std::string PageWriter::Write(const PageModel& page, int n) {
  std::unique_ptr<Job> job;
  {
    std::unique_lock<std::mutex> lock(mu_);
    changed_.wait(lock, [this] { return queued_.size() < kMaxQueued; });
    if (!spare_.empty()) {
      job = std::move(spare_.back());
      spare_.pop_back();
    }
  }
  if (!job) job = std::make_unique<Job>();
  // Assigning into a written page's model reuses its texts' storage.
  job->page = page;
  job->n = n;
  {
    std::lock_guard<std::mutex> lock(mu_);
    queued_.push_back(std::move(job));
  }
  changed_.notify_all();
  return wmf_.PageFile(n);
}

void PageWriter::Settle() {
  std::unique_lock<std::mutex> lock(mu_);
  changed_.wait(lock, [this] { return queued_.empty() && !busy_; });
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
      changed_.wait(lock, [this] { return !queued_.empty() || ending_; });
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
    {
      std::lock_guard<std::mutex> lock(mu_);
      outcomes_.push_back(std::move(outcome));
      spare_.push_back(std::move(job));
      busy_ = false;
    }
    changed_.notify_all();
  }
}

}  // namespace kvd27
