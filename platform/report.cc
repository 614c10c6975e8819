/*
 * Turns bands of texts into page models and hands the finished pages on. PrintBand fills the
 * current page until a band no longer fits. FinishPage then counts the page, captures and queues
 * it if a queue is set, and either retains it or holds it as the spare that the next page is built
 * in. Nothing is printed unless the report is open.
 */
#include "platform/report.h"

#include <algorithm>
#include <utility>

namespace kvd27 {

namespace {
int FontIndex(char code) {
  switch (code) {
    case 'A':
      return 1;
    case 'G':
      return 2;
    case 'B':
      return 3;
    case 'S':
      return 4;
    default:
      return 0;
  }
}
}  // namespace

Report::Report(Layout layout) : layout_(std::move(layout)) {
  for (const ControlSpec& c : layout_.controls) {
    control_fonts_.push_back(layout_.fonts[FontIndex(c.font_code)]);
  }
}

void Report::Open() {
  open_ = true;
  used_height_ = 0;
}

// A page still being filled is dropped, neither captured nor counted; EndPage before this keeps
// it.
void Report::Close() {
  open_ = false;
  current_.reset();
}

void Report::SetFont(int n, const FontSpec& f) {
  if (n >= 1 && n <= Controls()) control_fonts_[static_cast<std::size_t>(n - 1)] = f;
  band_page_fresh_ = false;
}

bool Report::BandPageHolds(const std::vector<std::string>& texts) const {
  if (!band_page_fresh_ || band_page_.controls.size() != layout_.controls.size()) return false;
  for (std::size_t i = 0; i < layout_.controls.size(); ++i) {
    const std::string& placed = band_page_.controls[i].text;
    // PlaceBand clears a control that has no text, so a missing text matches only an empty one.
    if (i < texts.size() ? placed != texts[i] : !placed.empty()) return false;
  }
  return true;
}

void Report::SetPageQueue(PageQueue* queue, PageCapture capture) {
  queue_ = queue;
  capture_ = std::move(capture);
}

void Report::PrintBand(const std::vector<std::string>& texts) {
  if (!open_) return;
  // With a band and a body of 7000 each, the second band finds 7000 + 7000 > 7000 and starts a new
  // page.
  if (current_ && used_height_ + layout_.band_height > layout_.page_body_height) FinishPage();
  if (!current_) {
    // A page that was captured and not kept lends its controls to the
    // next: assigning into them reuses their texts' storage.
    current_ = spare_ ? std::move(spare_) : std::make_unique<PageModel>();
    current_->width = layout_.page_width;
    current_->height = layout_.page_body_height;
    current_->landscape = landscape_;
    used_height_ = 0;
    filled_ = 0;
    // The band's page as BandPage placed it just before (the invoice's
    // page, kept with it) is this page: it is taken, not placed again.
    if (BandPageHolds(texts)) {
      // The swap leaves the reused page's old controls in band_page_, so it must no longer count
      // as fresh.
      std::swap(*current_, band_page_);
      band_page_fresh_ = false;
      filled_ = layout_.controls.size();
      used_height_ = layout_.band_height;
      return;
    }
  }
  PlaceBand(texts, used_height_, current_.get(), filled_);
  filled_ += layout_.controls.size();
  used_height_ += layout_.band_height;
}

void Report::PlaceBand(const std::vector<std::string>& texts, int y, PageModel* page,
                       std::size_t at) const {
  std::vector<PlacedControl>& controls = page->controls;
  for (std::size_t i = 0; i < layout_.controls.size(); ++i) {
    // Controls from `at` on may be left from an earlier page: they are overwritten, and the list
    // grows only at its end.
    if (at == controls.size()) controls.emplace_back();
    PlacedControl& pc = controls[at++];
    pc.def = layout_.controls[i];
    pc.def.y += y;
    if (i < texts.size()) {
      pc.text = texts[i];
    } else {
      pc.text.clear();
    }
    pc.font = control_fonts_[i];
  }
}

const PageModel& Report::BandPage(const std::vector<std::string>& texts) {
  band_page_.width = layout_.page_width;
  band_page_.height = layout_.page_body_height;
  band_page_.landscape = landscape_;
  // After a swap the list may hold several bands' controls; PlaceBand only overwrites or adds, so
  // the excess is cut here.
  band_page_.controls.resize(std::min(band_page_.controls.size(), layout_.controls.size()));
  PlaceBand(texts, 0, &band_page_, 0);
  band_page_fresh_ = true;
  return band_page_;
}

void Report::PrintPage(const PageModel& page) {
  if (!open_) return;
  if (current_) FinishPage();
  current_ = std::make_unique<PageModel>(page);
  filled_ = current_->controls.size();
  FinishPage();
}

void Report::EndPage() {
  if (current_) FinishPage();
}

void Report::FinishPage() {
  std::unique_ptr<PageModel> page = std::move(current_);
  // A reused page can hold more controls than were filled; the rest would show old texts.
  page->controls.resize(filled_);
  used_height_ = 0;
  ++page_count_;
  if (queue_) {
    PageQueueEntry e;
    if (capture_) e.filename = capture_(*page, page_count_);
    queue_->push_back(e);
  }
  if (retain_pages_) {
    pages_.push_back(std::move(*page));
  } else {
    spare_ = std::move(page);
  }
}

}  // namespace kvd27
