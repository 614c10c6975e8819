#include "platform/report.h"

#include <utility>

namespace kvd27 {

namespace {

// A length in one byte, or 255 and two more bytes for the rare long one.
void PutLength(std::string* codes, std::size_t n) {
  if (n < 255) {
    *codes += static_cast<char>(n);
    return;
  }
  *codes += static_cast<char>(255);
  *codes += static_cast<char>(n & 0xFF);
  *codes += static_cast<char>(n >> 8);
}

std::size_t GetLength(const std::string& codes, std::size_t* at) {
  const std::size_t n = static_cast<unsigned char>(codes[(*at)++]);
  if (n < 255) return n;
  const std::size_t low = static_cast<unsigned char>(codes[(*at)++]);
  const std::size_t high = static_cast<unsigned char>(codes[(*at)++]);
  return low | high << 8;
}

}  // namespace

void PageQueue::push_back(const PageQueueEntry& e) {
  const std::string_view name = e.FILENAME.trimmed();
  std::size_t shared = 0;
  if (size_ % kRestart == 0) {
    groups_.emplace_back();
  } else {
    while (shared < name.size() && shared < last_.size() && name[shared] == last_[shared]) ++shared;
  }
  std::string& codes = groups_.back();
  PutLength(&codes, shared);
  PutLength(&codes, name.size() - shared);
  codes.append(name.substr(shared));
  last_.assign(name);
  // A full group takes no more room than it needs.
  if (++size_ % kRestart == 0) codes.shrink_to_fit();
}

void PageQueue::clear() {
  groups_.clear();
  last_.clear();
  size_ = 0;
}

PageQueueEntry PageQueue::operator[](std::size_t i) const {
  const std::string& codes = groups_[i / kRestart];
  std::string name;
  std::size_t at = 0;
  for (std::size_t n = 0; n <= i % kRestart; ++n) {
    const std::size_t shared = GetLength(codes, &at);
    const std::size_t rest = GetLength(codes, &at);
    name.resize(shared);
    name.append(codes, at, rest);
    at += rest;
  }
  PageQueueEntry e;
  e.FILENAME = name;
  return e;
}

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

void Report::Close() {
  open_ = false;
  current_.reset();
}

void Report::SetFont(int n, const FontSpec& f) {
  if (n >= 1 && n <= Controls()) control_fonts_[static_cast<std::size_t>(n - 1)] = f;
}

void Report::SetPageQueue(PageQueue* queue, PageCapture capture) {
  queue_ = queue;
  capture_ = std::move(capture);
}

void Report::PrintBand(const std::vector<std::string>& texts) {
  if (!open_) return;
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
  }
  std::vector<PlacedControl>& controls = current_->controls;
  for (std::size_t i = 0; i < layout_.controls.size(); ++i) {
    if (filled_ == controls.size()) controls.emplace_back();
    PlacedControl& pc = controls[filled_++];
    pc.def = layout_.controls[i];
    pc.def.y += used_height_;
    if (i < texts.size()) {
      pc.text = texts[i];
    } else {
      pc.text.clear();
    }
    pc.font = control_fonts_[i];
  }
  used_height_ += layout_.band_height;
}

void Report::EndPage() {
  if (current_) FinishPage();
}

void Report::FinishPage() {
  std::unique_ptr<PageModel> page = std::move(current_);
  page->controls.resize(filled_);
  used_height_ = 0;
  ++page_count_;
  if (queue_) {
    PageQueueEntry e;
    if (capture_) e.FILENAME = capture_(*page, page_count_);
    queue_->push_back(e);
  }
  if (retain_pages_) {
    pages_.push_back(std::move(*page));
  } else {
    spare_ = std::move(page);
  }
}

}  // namespace kvd27
