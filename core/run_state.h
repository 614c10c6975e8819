// The state of one invoicing run: its working storage, the host and
// platform it runs against, the invoice report and the services every step
// shares (trace, message boxes, the fault check, the return routine and the
// export lines held back until their invoices are durable).
//
// The routines of the calculation (compute/) and the outputs (output/) are
// free functions over a RunState; the driver (run/) calls them in the run's
// fixed order. Routines that can end the call return Flow::kEnded after the
// return routine has run; their callers stop at once and unwind to the
// release step (the destructor).
#ifndef KVD27_CORE_RUN_STATE_H_
#define KVD27_CORE_RUN_STATE_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/types.h"
#include "base/windows1252.h"
#include "core/line_feeds.h"
#include "core/storage.h"
#include "core/summary.h"
#include "host/host.h"
#include "platform/platform.h"
#include "platform/report.h"

namespace kvd27 {

enum class [[nodiscard]] Flow{kGoOn, kEnded};

// Whole digits of an amount in the accounting export record (ARC:VALORES,
// ARC:BASE). An amount the run may keep is finite and has no more: a NaN or
// an infinity has no figure, and a wider one would be cut in the ledger.
inline constexpr int kAmountDigits = 18;
inline bool AmountFits(Real v) { return v < 1e18 && v > -1e18; }  // false for NaN

// Accounting records wait here until the registrations of their invoices
// are durable, so that no number leaves in the export file before the
// database would keep it through a power loss. The records of the invoice
// being built wait apart until the host has committed them with it.
class HeldExport {
 public:
  void Hold(std::string_view record) {
    pending_ += record;
    pending_ += "\r\n";
    ++pending_records_;
  }
  // The records of the invoice being built.
  const std::string& Pending() const { return pending_; }
  int PendingRecords() const { return pending_records_; }
  // They were committed with their invoice: they may go out, in the file's
  // code page (the ledger reads one byte a character).
  void Committed() {
    lines_ += ToWindows1252(pending_);
    records_ += pending_records_;
    ends_.push_back(lines_.size());
    records_at_.push_back(records_);
    DropPending();
  }
  void DropPending() {
    pending_.clear();
    pending_records_ = 0;
  }
  // Committed records not yet written, as the file holds them.
  const std::string& Lines() const { return lines_; }
  int Records() const { return records_; }
  // Where each invoice's records end in Lines().
  const std::vector<std::size_t>& InvoiceEnds() const { return ends_; }
  // The records in the first `bytes` of Lines(), which end an invoice.
  int RecordsIn(std::size_t bytes) const {
    int n = 0;
    for (std::size_t i = 0; i < ends_.size() && ends_[i] <= bytes; ++i) n = records_at_[i];
    return n;
  }
  bool empty() const { return lines_.empty(); }
  void Clear() {
    lines_.clear();
    records_ = 0;
    ends_.clear();
    records_at_.clear();
  }

 private:
  std::string lines_;  // whole records, each ended by CR LF
  int records_ = 0;
  std::vector<std::size_t> ends_;
  std::vector<int> records_at_;  // records up to each end
  std::string pending_;
  int pending_records_ = 0;
};

class RunState {
 public:
  RunState(Host& host, Platform& platform, ModuleFiles& files, Report::Layout layout);
  ~RunState();
  RunState(const RunState&) = delete;
  RunState& operator=(const RunState&) = delete;

  // ---- the shared services --------------------------------------------

  // Trace lines are built only when the switch is on: they are the run's
  // most expensive texts.
  bool Tracing() const { return loc.debug != 0; }
  void Trace(std::string_view line);
  // A message box. Held export lines are written first, so that nothing
  // waits in memory while a person reads it.
  void Message(std::string_view text, std::string_view caption, bool info_icon);
  // The return routine every end passes: releases what is held, closes the
  // host files, hands the response to the host. Runs once.
  Flow ReturnRoutine();
  // Ends the call through the return routine, with a message naming the
  // cause, once the host has raised its fault; the host keeps the fault, so
  // a check costs one test.
  Flow CheckFault();
  // Ends the call through the return routine when `value` does not fit
  // (AmountFits), with a message naming `what` (the invoice line or total
  // it is) and the value: the invoice in hand is then given back, with its
  // number and its records.
  Flow CheckAmount(Real value, std::string_view what) {
    return AmountFits(value) ? Flow::kGoOn : RefuseAmount(value, what);
  }
  // Whether an accounting export file is configured. The name is tested
  // without trailing blanks; upper-casing never empties a text, so that is
  // the blank test.
  bool ExportConfigured() const { return !loc.archivo.blank(); }
  // Writes the held export lines once their registrations are durable (at
  // once with `now`). False when that failed; its message has been shown.
  [[nodiscard]] bool ReleaseExport(bool now);
  // Opens the progress window; the release step closes it.
  void OpenProgress(std::string_view title);

  // ---- services and working storage -------------------------------------
  // Declared so that destruction releases the counters and the preview
  // queue before the report, and the working record and line table last.
  Host& host;
  Platform& platform;
  ModuleFiles& files;
  Globals& glo;     // GLO:
  PrtGlobals& prt;  // PRT:

  LineTable tvp;    // TVP:VCTVLRPAG
  LineFeeds feeds;  // the lines each movement concept feeds (compute/accumulate.cc)
  std::unique_ptr<Loc> loc_storage;
  Loc& loc;            // LOC
  String<60> linmnt1;  // LINMNT1  first line of the amount in words
  String<60> linmnt2;  // LINMNT2  second line of the amount in words

  Report report;         // the invoice report
  PageQueue page_queue;  // the preview page queue
  // A third party that is not found leaves its invoice without accounting
  // records: it has no number, client or date to reconcile them with.
  bool invoice_without_party = false;
  // The invoice in hand has a number and a registration not yet committed.
  bool invoice_numbered = false;
  // The host left the period in hand out: another run has invoiced it.
  bool period_left_out = false;

  HeldExport held_export;
  RunSummary summary;

  // Counters block.
  Long ix = 0;      // Ix#      index of the current line
  Long enccpt = 0;  // ENCCPT#  1: the valuation gave the line a value

 private:
  // Before the run's first record: keeps the lines of the export file that
  // stands there under a dated name and starts a fresh one.
  Status KeepEarlierExport();
  Flow RefuseAmount(Real value, std::string_view what);

  bool export_started_ = false;
  bool progress_open_ = false;
  bool returned_ = false;
  bool release_failed_ = false;
};

}  // namespace kvd27

#endif  // KVD27_CORE_RUN_STATE_H_
