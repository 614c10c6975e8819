// Print destination around the report's page capture: printer set-up and
// restore, report options, disk output of page copies with their page
// list, and the preview with printing on demand.
#include "output/destination.h"

#include <string>

#include "base/numtext.h"

namespace kvd27 {

void PrinterSetup(RunState& r) {
  PrtGlobals& prt = r.prt;
  PrinterSettings& printer = r.platform.Printer();
  if (prt.destino == "Disco") {
    prt.savprinter = printer.device;
    printer.device = prt.genprint.str();
    printer.print_to_file = true;
    printer.file = prt.tmpfile.trimmed();
  }
  printer.copies = prt.ncopias;
}

void ReportSetup(RunState& r) {
  PrtGlobals& prt = r.prt;
  if (prt.slcfont != 0) {
    FontSpec f;
    f.face = prt.typeface.trimmed();
    f.size = prt.fontsize;
    f.color = prt.fontcolor;
    f.style = prt.fontstyle;
    // The host's style codes carry the weight in their low bits (700 bold).
    f.bold = (prt.fontstyle & 0xFFF) >= 700;
    for (int n = 1; n <= r.report.Controls(); ++n) r.report.SetFont(n, f);
  }
  if (prt.landscape != 0) r.report.SetLandscape(true);
  r.report.SetRetainPages(r.platform.RetainsPageModels());
  r.report.SetPageQueue(&r.page_queue, r.platform.PageCapturer());
}

void DiskOutput(RunState& r) {
  PrtGlobals& prt = r.prt;
  if (Upper(prt.destino.trimmed()) != "METAFILE") return;
  const std::string base(prt.tmpfile.trimmed());
  TextLineFile& file = r.files.list_file;
  // Copy names follow from their numbers, so only the count is kept.
  int copies = 0;
  auto copy_name = [&](int n) { return PageCopyName(base, n); };
  const TextLineFile::CopyMode mode = r.platform.ReadsPageFilesAfterCopies()
                                          ? TextLineFile::CopyMode::kMayLink
                                          : TextLineFile::CopyMode::kMayMove;
  for (std::size_t i = 0; i < r.page_queue.size(); ++i) {
    const PageQueueEntry entry = r.page_queue[i];
    file.SetName(entry.filename.trimmed());
    if (!file.Open(TextLineFile::Access::kRead, TextLineFile::Share::kDenyAll).ok()) {
      file.Close();
      continue;
    }
    std::int64_t size = file.Size();
    file.Close();
    if (size == 0) continue;
    std::string name = copy_name(copies + 1);
    // A copy that fails is reported and takes no number: the page list
    // names only pages that are really on disk.
    if (Status copied = file.Copy(name, mode); !copied.ok()) {
      r.Message(std::string(kCopyFailedText) + std::string(entry.filename.trimmed()) + " a " +
                    name + ": " + copied.message(),
                "", false);
      TextLineFile partial;
      partial.SetName(name);
      (void)partial.Remove();
      continue;
    }
    ++copies;
  }
  r.summary.page_copies = copies;
  if (copies == 0) return;
  r.summary.first_copy = copy_name(1);
  r.summary.last_copy = copy_name(copies);

  const std::string list = base + ".wsy";
  // The list is written whole under a new name and renamed over the old
  // one: a link placed at its name is replaced, never written through.
  if (Status written = WritePageList(list, base, copies); !written.ok()) {
    r.Message(std::string(kPageListFailedText) + list + ": " + written.message(), "", false);
  } else {
    r.summary.page_list = list;
  }
}

void PreviewAndPrint(RunState& r) {
  // Thumbnails and a zoom control on; whole page (zoom code 0) at page 1,
  // one page across and one down.
  bool print = r.platform.Preview(r.report, r.page_queue, true, true, 0, 1, 1, 1);
  if (print) (void)r.platform.Flush(r.report, r.page_queue);
}

void PrinterRestore(RunState& r) {
  PrtGlobals& prt = r.prt;
  PrinterSettings& printer = r.platform.Printer();
  printer.device = prt.savprinter.trimmed();
  printer.print_to_file = false;
  r.page_queue.clear();
}

}  // namespace kvd27
