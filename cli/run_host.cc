#include "cli/run_host.h"

#include "base/messages.h"
#include "base/numtext.h"
#include "cli/options.h"
#include "host/local/sql_shape.h"
#include "output/destination.h"

namespace kvd27::cli {

namespace {

// The entry of a movement request: its four literals, in the order the
// module sends them (agreement, year, month, period).
std::string EntryOf(std::string_view sql) {
  SqlShape shape;
  if (!ShapeOf(sql, &shape) || shape.values.size() != 4) return std::string(sql);
  return shape.values[0] + "&" + shape.values[1] + "&" + shape.values[2] + "&" + shape.values[3];
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

std::string InvoiceContext::Label() const {
  std::string label = entry;
  if (!nit.empty()) label += Format(Tr(", NIT %s"), nit.c_str());
  if (number != 0) label += Format(Tr(", invoice %lld"), static_cast<long long>(number));
  return label;
}

bool RunHost::SetSql(HostFile f, std::string_view sql) {
  if (f == HostFile::kMlc) {
    // A global run looks through the queue for its first movement before
    // it asks for the destination, then goes through it from the start:
    // what the first look found is not counted twice.
    if (first_sql_.empty()) {
      first_sql_ = sql;
    } else if (!restarted_ && sql == first_sql_) {
      restarted_ = true;
      without_movements_.clear();
      current_sql_.clear();
    }
    if (!current_sql_.empty()) CloseEntry();
    current_sql_ = sql;
    current_started_ = false;
    current_left_out_ = false;
    nit_.clear();
    number_ = 0;
    if (on_entry_) on_entry_();
  }
  return LocalHost::SetSql(f, sql);
}

bool RunHost::GetPRO() {
  current_started_ = true;
  nit_ = pro.nit.str();
  return LocalHost::GetPRO();
}

bool RunHost::AppendFCT() {
  if (!LocalHost::AppendFCT()) {
    // Another run invoiced the period meanwhile: this run made nothing of it.
    if (AlreadyInvoiced()) current_left_out_ = true;
    return false;
  }
  number_ = TextToInt(fct.n_factura.str());
  return true;
}

// Registered once committed: an invoice whose unit fails to commit keeps
// nothing, nor does a group whose transaction is lost.
bool RunHost::CommitInvoice(std::string_view records) {
  kept_.push_back(number_);
  if (!LocalHost::CommitInvoice(records)) {
    kept_.pop_back();
    ForgetNumber();
    return false;
  }
  return true;
}

void RunHost::InvoicesSettled(bool committed) {
  if (committed) {
    for (std::int64_t n : kept_) registered_.push_back(n);
  } else if (!kept_.empty()) {
    // The last invoice finished may be among them: none is named.
    any_finished_ = false;
  }
  kept_.clear();
}

bool RunHost::RegistrationsDurable(bool now) {
  // Asked with `now`, the host gives back an invoice not yet committed.
  if (now && NumberPending()) ForgetNumber();
  return LocalHost::RegistrationsDurable(now);
}

// Only committed numbers are in registered_: a number given back is only
// no longer named.
void RunHost::ForgetNumber() { number_ = 0; }

std::optional<InvoiceContext> RunHost::Current() const {
  if (current_sql_.empty()) return std::nullopt;
  return InvoiceContext{EntryOf(current_sql_), nit_, number_};
}

std::optional<InvoiceContext> RunHost::LastFinished() const {
  if (!any_finished_) return std::nullopt;
  return InvoiceContext{EntryOf(finished_sql_), finished_nit_, finished_number_};
}

void RunHost::CloseEntry() {
  if (current_left_out_) return;  // named among the periods left out
  if (current_started_) {
    finished_sql_.swap(current_sql_);
    finished_nit_.swap(nit_);
    finished_number_ = number_;
    any_finished_ = true;
  } else {
    without_movements_.push_back(EntryOf(current_sql_));
  }
}

void RunHost::RunEnded() {
  if (current_sql_.empty()) return;
  CloseEntry();
  current_sql_.clear();
}

void RunPlatform::ProgressOpen(std::string_view title, std::string_view user_string) {
  inner_.ProgressOpen(title, user_string);
  // A global run goes through the queue; an individual one has made its
  // movement request already, and has one invoice to make.
  const bool global = IsGlobalRequest(host_.glo().string);
  auto total = [this, global] { return global ? host_.glo().qcnv.size() : std::size_t{1}; };
  inner_.ProgressCount(0, total());
  entries_begun_ = 0;
  if (!global) return;
  host_.OnEntry([this, total] {
    ++entries_begun_;
    inner_.ProgressCount(entries_begun_ - 1, total());
  });
}

void RunPlatform::Message(std::string_view text, std::string_view caption, bool info_icon) {
  // The disk output's messages are about pages; every other message of the
  // module while it is on an entry is about that entry's invoice.
  if (StartsWith(text, kCopyFailedText)) {
    ++page_copy_failures_;
  } else if (StartsWith(text, kPageListFailedText)) {
    ++page_list_failures_;
  } else if (std::optional<InvoiceContext> c = host_.Current()) {
    inner_.Message(c->Label() + ": " + std::string(text), caption, info_icon);
    return;
  }
  inner_.Message(text, caption, info_icon);
}

void RunPlatform::Stop(std::string_view text) {
  if (std::optional<InvoiceContext> c = host_.Current()) {
    inner_.Stop(c->Label() + ": " + std::string(text));
  } else {
    inner_.Stop(text);
  }
}

bool RunPlatform::PrintsWithoutPreview() const {
  if (print_) return *print_;
  const std::string destination(host_.glo().prt.destino.trimmed());
  return destination == "Impresora" || destination == "Disco";
}

bool RunPlatform::RetainsPageModels() {
  return inner_.RetainsPageModels() ||
         (inner_.options().preview == PreviewMode::kNone && PrintsWithoutPreview());
}

bool RunPlatform::Preview(const Report& report, const PageQueue& queue, bool thumbnails,
                          bool zoom_control, int zoom, int page, int across, int down) {
  // Every invoice is made once the pages are shown or printed.
  inner_.ProgressEnd();
  const bool preview = inner_.options().preview == PreviewMode::kWeb;
  if (!preview && !PrintsWithoutPreview()) {
    not_printed_ = print_ ? NotPrinted::kNoPrint : NotPrinted::kNotAsked;
    return false;
  }
  if (Stopping()) {
    // No preview and no printer after the operator asked to stop; the PDF
    // of "Disco" is a file of the run's like its page copies.
    const bool to_file = Printer().print_to_file && print_ != false;
    if (!to_file) not_printed_ = NotPrinted::kInterrupted;
    return to_file;
  }
  if (!preview) return true;
  const int failures = inner_.outputs().preview_failures;
  const bool print =
      inner_.Preview(report, queue, thumbnails, zoom_control, zoom, page, across, down);
  if (!print) {
    not_printed_ =
        inner_.outputs().preview_failures > failures ? NotPrinted::kNoPreview : NotPrinted::kCerrar;
  }
  return print;
}

bool RunPlatform::Flush(const Report& report, const PageQueue& queue) {
  inner_.ProgressEnd();
  if (Stopping() && !Printer().print_to_file) {
    not_printed_ = NotPrinted::kInterrupted;
    return false;
  }
  const bool flushed = inner_.Flush(report, queue);
  if (!flushed) not_printed_ = NotPrinted::kFailed;
  return flushed;
}

}  // namespace kvd27::cli
