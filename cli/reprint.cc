// `kvd27 reprint`: the pages of registered invoices drawn again from the
// page each registration kept (LoadKeptPages), through the same page
// output a run uses, so that page copies, page list, PDF and print job are
// the run's own, byte for byte. Nothing is numbered, registered or
// exported.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/messages.h"
#include "base/numtext.h"
#include "cli/commands.h"
#include "cli/device_dialog.h"
#include "cli/ledger.h"
#include "cli/open_database.h"
#include "cli/options.h"
#include "cli/preflight.h"
#include "cli/summary.h"
#include "host/local/local_host.h"
#include "output/destination.h"
#include "platform/cli/cli_platform.h"
#include "platform/page_text.h"
#include "platform/textfile.h"

namespace kvd27::cli {

namespace {

// Errors go to stderr, apart from the help text and the closing summary that this command writes
// to stdout.
void Error(const std::string& text) { std::fprintf(stderr, "kvd27 reprint: %s\n", text.c_str()); }

int UsageError(const std::string& text) {
  Error(text);
  std::fprintf(stderr, Tr("Try 'kvd27 %s --help'.\n"), "reprint");
  return kExitUsage;
}

// "MetaFile": the captured pages copied to BASE001.wmf, ... with their page
// list BASE.wsy, as the run's disk output writes them. The copies' count.
int WritePageCopies(const std::string& base, const PageQueue& queue, int* failures,
                    std::string* list_written) {
  // Counts successes only, and the next name is taken from it, so the copies are numbered without
  // gaps. If the second of three pages fails, its BASE002.wmf is removed and the third page takes
  // that name; the function returns 2 and the page list is written for 2.
  int copies = 0;
  for (std::size_t i = 0; i < queue.size(); ++i) {
    const std::string page(queue[i].filename.trimmed());
    TextLineFile file;
    file.SetName(page);
    const std::string name = PageCopyName(base, copies + 1);
    // A queue entry without a file name has nothing to copy: it counts as a failure, and the
    // number stays free for the next page.
    if (page.empty()) {
      ++*failures;
      continue;
    }
    if (Status copied = file.Copy(name, TextLineFile::CopyMode::kMayLink); !copied.ok()) {
      Error(Format(Tr("cannot copy the page %s to %s: %s"), page.c_str(), name.c_str(),
                   copied.message().c_str()));
      ++*failures;
      std::error_code ec;
      // Clears whatever the failed copy left under this name; otherwise, after a failure on the
      // last page, a file beyond the listed count could remain. The error code overload keeps a
      // failed removal from throwing, and its result is ignored.
      std::filesystem::remove(name, ec);
      continue;
    }
    ++copies;
  }
  // Without a single copy no list is written, and list_written stays empty, which drops the list
  // from the summary.
  if (copies == 0) return 0;
  const std::string list = base + ".wsy";
  // Written as the run writes it: whole, and renamed over the name.
  if (Status written = WritePageList(list, base, copies); !written.ok()) {
    Error(Format(Tr("cannot write the page list %s: %s"), list.c_str(), written.message().c_str()));
    // A lost list is one more failure, but the copies already made stay and are still counted in
    // the result.
    ++*failures;
  } else {
    *list_written = list;
  }
  return copies;
}

}  // namespace

// Works in two phases. Arguments, kept pages, decoding and output targets are all settled first,
// and a refusal there returns before any page is drawn. Once drawing starts, a failed output no
// longer stops the others: it is counted, and the count decides the exit status at the end.
int ReprintCommand(const std::vector<std::string>& args) {
  ReprintOptions o;
  std::string error;
  switch (ParseReprintArgs(args, &o, &error)) {
    case ParseOutcome::kHelp:
      std::fputs(ReprintUsage().c_str(), stdout);
      return kExitCompleted;
    case ParseOutcome::kError:
      return UsageError(error);
    case ParseOutcome::kOk:
      break;
  }
  InvoiceRanges ranges;
  if (!ParseInvoiceRanges(o.invoices, &ranges)) {
    return UsageError(Format(Tr("bad invoice numbers '%s' (N, N-M or N-M,P)"), o.invoices.c_str()));
  }
  std::unique_ptr<Database> db = OpenExisting("reprint", o.run.db);
  if (!db) return kExitFailure;
  // Every page is read before any is drawn: a number without a kept page
  // draws nothing.
  std::vector<KeptPage> kept;
  std::vector<std::int64_t> missing;
  for (const auto& [first, last] : ranges) {
    std::vector<KeptPage> some;
    if (Status read = LoadKeptPages(*db, first, last, &some); !read.ok()) {
      Error(read.message());
      return kExitFailure;
    }
    // Walks the range and the loaded pages side by side, which relies on the pages coming in
    // ascending number order. For 5-8 with pages kept for 5 and 7, `at` moves on at 5 and 7, while
    // 6 and 8 go to `missing`.
    std::size_t at = 0;
    for (std::int64_t n = first; n <= last; ++n) {
      if (at < some.size() && some[at].number == n) {
        kept.push_back(std::move(some[at++]));
      } else {
        missing.push_back(n);
      }
    }
  }
  // Tested after all ranges are read, so one message names every gap; a single gap refuses the
  // whole request.
  if (!missing.empty()) {
    Error(Format(Tr("no page kept for invoice %s (not registered, or registered before pages were "
                    "kept): nothing drawn"),
                 RangesText(missing).c_str()));
    return kExitFailure;
  }
  std::vector<PageModel> pages(kept.size());
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (Status decoded = DecodePage(kept[i].layout, kept[i].texts, &pages[i]); !decoded.ok()) {
      Error(Format(Tr("invoice %lld: %s"), static_cast<long long>(kept[i].number),
                   decoded.message().c_str()));
      return kExitFailure;
    }
  }

  RunOptions& run = o.run;
  run.draft = true;  // no export file is written: the preflight leaves it alone
  if (PreflightResult checked = CheckOutputTargets(run, *db); !checked.ok()) {
    return checked.exit_status == kExitUsage ? UsageError(checked.message)
                                             : (Error(checked.message), kExitFailure);
  }
  // The pages are in memory by now and nothing below reads the database, so it is not held open
  // while the dialog waits for an answer.
  db.reset();

  // Where the pages go: the options, or the device dialog at a terminal.
  Console console = Console::Standard();
  CliPlatform platform(run.platform, console);
  // Set ahead of the dialog, which is handed these same printer settings.
  if (run.printer) platform.Printer().device = *run.printer;
  PrtGlobals prt;
  MakeDeviceDialog(run, console, &platform.Printer())(prt);
  // A blank `proceso` after the dialog means it was cancelled.
  if (prt.proceso.blank()) {
    Error(Tr("cancelled: nothing drawn"));
    return kExitEndedEarly;
  }
  const std::string destination(prt.destino.trimmed());
  PrinterSettings& printer = platform.Printer();
  // "Disco" is printed through the same Flush as a printer, but into the file named by `tmpfile`;
  // the device set from --printer above is replaced by `genprint`.
  if (destination == "Disco") {
    printer.device = prt.genprint.str();
    printer.print_to_file = true;
    printer.file = prt.tmpfile.trimmed();
  }
  printer.copies = prt.ncopias;
  const bool preview = run.platform.preview == PreviewMode::kWeb;
  // An explicit --print or --no-print outweighs the destination, so "MetaFile" prints only with
  // --print. This value decides only when there is no preview; with one, the answer given there
  // does.
  const bool print =
      run.print_chosen ? run.platform.print : destination == "Impresora" || destination == "Disco";

  Report report{Report::Layout{}};
  PageQueue queue;
  report.Open();
  // Preview and Flush work from the report's pages after drawing, so keeping them has to be
  // switched on before the first PrintPage.
  report.SetRetainPages(preview || print);
  report.SetPageQueue(&queue, platform.PageCapturer());
  for (const PageModel& page : pages) report.PrintPage(page);
  report.EndPage();
  // Comes before the copies, which read the page files named in the queue.
  platform.SettlePages();

  int copy_failures = 0;
  int copies = 0;
  std::string list;
  const std::string base(prt.tmpfile.trimmed());
  // Done before the preview, so the page copies exist whatever is answered there.
  if (Upper(destination) == "METAFILE")
    copies = WritePageCopies(base, queue, &copy_failures, &list);
  bool printed = false;
  if (preview) {
    // True is the go-ahead to print; on false the pages were not sent on, and `printed` stays
    // false.
    if (platform.Preview(report, queue, true, true, 0, 1, 1, 1)) {
      printed = platform.Flush(report, queue);
    }
  } else if (print) {
    printed = platform.Flush(report, queue);
  }
  report.Close();

  std::vector<std::int64_t> numbers;
  for (const KeptPage& k : kept) numbers.push_back(k.number);
  const CliOutputs& out = platform.outputs();
  std::printf(TrN("reprinted: %zu invoice (%s)\n", "reprinted: %zu invoices (%s)\n", kept.size()),
              kept.size(), NumberRanges(numbers).c_str());
  if (!run.platform.stamp.empty()) std::printf(Tr("marked: %s\n"), run.platform.stamp.c_str());
  std::printf(Tr("pages: %d\n"), report.PageCount());
  if (copies > 0) {
    std::printf(Tr("page copies: %d (%s ... %s)\n"), copies, PageCopyName(base, 1).c_str(),
                PageCopyName(base, copies).c_str());
  }
  if (!list.empty()) std::printf(Tr("page list: %s\n"), list.c_str());
  if (!out.png_files.empty()) {
    std::printf(Tr("page images: %s ... (%zu)\n"), out.png_files.front().c_str(),
                out.png_files.size());
  }
  if (!out.printed_pdf.empty()) std::printf(Tr("printed to file: %s\n"), out.printed_pdf.c_str());
  if (!out.printed_to.empty()) {
    std::printf(TrN("printed on %s (job %d): %d copy\n", "printed on %s (job %d): %d copies\n",
                    static_cast<unsigned long>(printer.copies)),
                out.printed_to.c_str(), out.printed_job, printer.copies);
  }
  if (!printed && out.printed_pdf.empty() && out.printed_to.empty()) {
    std::printf(Tr("not printed: %s\n"), preview            ? out.preview_answer.c_str()
                                         : run.print_chosen ? "--no-print"
                                                            : Tr("--preview none without --print"));
  }
  std::fflush(stdout);
  // Read after every output has been tried. Choosing not to print adds nothing here, while one
  // failed page copy or image is enough for kExitOutputFailed, even if the rest came out.
  const int failures = copy_failures + out.page_file_failures + out.png_failures +
                       out.pdf_failures + out.print_failures + out.preview_failures;
  return failures > 0 ? kExitOutputFailed : kExitCompleted;
}

}  // namespace kvd27::cli
