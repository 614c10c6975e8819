// The host and platform of one `kvd27 run`: the host over SQL and the
// command-line platform, with what the command adds around the module. It
// follows which invoice the run is on, so that every message about one
// names it; it keeps what the end summary says (the numbers registered, the
// queue entries without movements, why nothing was printed); it holds back
// the preview and the printer once the run has been asked to stop; and it
// takes the print decision of a run without a preview.
#ifndef KVD27_CLI_RUN_HOST_H_
#define KVD27_CLI_RUN_HOST_H_

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/number_runs.h"
#include "host/local/local_host.h"
#include "platform/cli/cli_platform.h"

namespace kvd27::cli {

// The queue entry the run is on and what is known of its invoice.
struct InvoiceContext {
  std::string entry;        // AGREEMENT&YEAR&MONTH&PERIOD
  std::string nit;          // the client, once the run has looked it up
  std::int64_t number = 0;  // once registered
  // "CNV001&2021&09&01, NIT 800123456, invoice 6"
  std::string Label() const;
};

class RunHost final : public LocalHost {
 public:
  using LocalHost::LocalHost;

  bool SetSql(HostFile f, std::string_view sql) override;
  bool GetPRO() override;
  bool AppendFCT() override;
  bool CommitInvoice(std::string_view records) override;
  bool RegistrationsDurable(bool now) override;

 protected:
  void InvoicesSettled(bool committed) override;

 public:
  // The invoice a message now is about; nullopt before the first entry.
  std::optional<InvoiceContext> Current() const;
  // Once the module has returned: the last entry the run made an invoice of.
  std::optional<InvoiceContext> LastFinished() const;
  // Once the module has returned: the entries without movements, in queue
  // order.
  const std::vector<std::string>& WithoutMovements() const { return without_movements_; }
  // The numbers registered, in order.
  const NumberRuns& Registered() const { return registered_; }
  // To be called when the module has returned.
  void RunEnded();
  // Called as the run begins each queue entry (its movement request),
  // once the hook is set.
  void OnEntry(std::function<void()> hook) { on_entry_ = std::move(hook); }

 private:
  // The entry in hand is done: finished, or without movements.
  void CloseEntry();
  // The number of the invoice in hand was given back: it is neither
  // registered nor named.
  void ForgetNumber();

  // The current entry's request is kept as sent and read when it is needed.
  std::string current_sql_, first_sql_, finished_sql_;
  bool current_started_ = false;  // it had movements
  bool current_left_out_ = false;  // another run invoiced it meanwhile
  bool restarted_ = false;
  std::string nit_, finished_nit_;
  std::int64_t number_ = 0, finished_number_ = 0;
  bool any_finished_ = false;
  std::vector<std::string> without_movements_;
  NumberRuns registered_;
  std::vector<std::int64_t> kept_;  // kept by CommitInvoice, not yet committed
  std::function<void()> on_entry_;
};

// Why a run printed nothing, for the summary.
enum class NotPrinted { kNotAsked, kCerrar, kNoPrint, kInterrupted, kFailed, kNoPreview };

class RunPlatform final : public Platform {
 public:
  // `print`: --print or --no-print, when one was given. The run has been
  // asked to stop once the host's queue is ending.
  RunPlatform(CliPlatform& inner, RunHost& host, std::optional<bool> print)
      : inner_(inner), host_(host), print_(print) {}

  Date Today() override { return inner_.Today(); }
  Long Clock() override { return inner_.Clock(); }
  void Message(std::string_view text, std::string_view caption, bool info_icon) override;
  void Stop(std::string_view text) override;
  // The progress line counts the queue's entries as the run goes through
  // them: an entry is done when the next one begins.
  void ProgressOpen(std::string_view title, std::string_view user_string) override;
  void ProgressClose() override { inner_.ProgressClose(); }
  PrinterSettings& Printer() override { return inner_.Printer(); }
  PageCapture PageCapturer() override { return inner_.PageCapturer(); }
  void SettlePages() override { inner_.SettlePages(); }
  bool RetainsPageModels() override;
  bool ReadsPageFilesAfterCopies() override { return inner_.ReadsPageFilesAfterCopies(); }
  bool Flush(const Report& report, const PageQueue& queue) override;
  bool Preview(const Report& report, const PageQueue& queue, bool thumbnails, bool zoom_control,
               int zoom, int page, int across, int down) override;

  // Set once the run got as far as its print decision.
  std::optional<NotPrinted> not_printed() const { return not_printed_; }
  int page_copy_failures() const { return page_copy_failures_; }
  int page_list_failures() const { return page_list_failures_; }

 private:
  // Without a preview: --print or --no-print decide, and without either the
  // printing destinations print.
  bool PrintsWithoutPreview() const;
  bool Stopping() const { return host_.glo().qcnv.Ending(); }

  CliPlatform& inner_;
  RunHost& host_;
  std::optional<bool> print_;
  std::optional<NotPrinted> not_printed_;
  int page_copy_failures_ = 0;
  int page_list_failures_ = 0;
  std::size_t entries_begun_ = 0;  // since the progress window opened
};

}  // namespace kvd27::cli

#endif  // KVD27_CLI_RUN_HOST_H_
