// Print destination around the report's page capture: printer set-up and
// restore, report options, disk output of page copies with their page
// list, and the preview with printing on demand.
#include <string>

#include "base/numtext.h"
#include "run/run.h"

namespace kvd27 {

namespace {
constexpr char kPageListHeader[] =
    "#REPORT,AT(10,0,8500,10990),PAPER(256,8500,11000)#DETAIL,AT(,,,3650)";
static_assert(sizeof kPageListHeader - 1 == 68, "the page-list header is 68 characters");

// Copy numbers have three digits; beyond 999 they take the digits they need.
std::string CopyNumber(int n) { return n < 1000 ? ZeroFilled(n, 3) : IntText(n); }
}  // namespace

void Run::PrinterSetup() {
  PrinterSettings& printer = platform_.Printer();
  if (prt.DESTINO == "Disco") {
    prt.SAVPRINTER = printer.device;
    printer.device = prt.GENPRINT.str();
    printer.print_to_file = true;
    printer.file = prt.TMPFILE.trimmed();
  }
  printer.copies = prt.NCOPIAS;
}

void Run::ReportSetup() {
  if (prt.SLCFONT != 0) {
    FontSpec f;
    f.face = prt.TYPEFACE.trimmed();
    f.size = prt.FONTSIZE;
    f.color = prt.FONTCOLOR;
    f.style = prt.FONTSTYLE;
    // The host's style codes carry the weight in their low bits (700 bold).
    f.bold = (prt.FONTSTYLE & 0xFFF) >= 700;
    for (int n = 1; n <= report_.Controls(); ++n) report_.SetFont(n, f);
  }
  if (prt.LANDSCAPE != 0) report_.SetLandscape(true);
  report_.SetRetainPages(platform_.RetainsPageModels());
  report_.SetPageQueue(&page_queue_, platform_.PageCapturer());
}

void Run::DiskOutput() {
  if (Upper(prt.DESTINO.trimmed()) != "METAFILE") return;
  const std::string base(prt.TMPFILE.trimmed());
  TextLineFile& file = files_.list_file;
  // Copy names follow from their numbers, so only the count is kept.
  int copies = 0;
  auto copy_name = [&](int n) { return base + CopyNumber(n) + ".wmf"; };
  for (std::size_t i = 0; i < page_queue_.size(); ++i) {
    const PageQueueEntry entry = page_queue_[i];
    file.SetName(entry.FILENAME.trimmed());
    if (!file.Open(TextLineFile::Access::kRead, TextLineFile::Share::kDenyAll)) {
      file.Close();
      continue;
    }
    std::int64_t size = file.Size();
    file.Close();
    if (size == 0) continue;
    std::string name = copy_name(copies + 1);
    // A copy that fails is reported and takes no number: the page list
    // names only pages that are really on disk.
    if (!file.Copy(name, TextLineFile::CopyMode::kMayLink)) {
      Message("No se pudo copiar la página " + std::string(entry.FILENAME.trimmed()) + " a " +
                  name + ": " + file.Error(),
              "", false);
      TextLineFile partial;
      partial.SetName(name);
      (void)partial.Remove();
      continue;
    }
    ++copies;
  }
  summary_.page_copies = copies;
  if (copies == 0) return;
  summary_.first_copy = copy_name(1);
  summary_.last_copy = copy_name(copies);

  const std::string list = base + ".wsy";
  file.SetName(list);
  (void)file.Open(TextLineFile::Access::kReadWrite, TextLineFile::Share::kDenyWrite);
  file.Close();
  (void)file.Remove();
  bool ok = file.Create();
  file.Close();
  ok = ok && file.Open(TextLineFile::Access::kReadWrite, TextLineFile::Share::kDenyWrite);
  String<255> record;  // ASC4:STRING
  record = kPageListHeader;
  ok = ok && file.Append(record.trimmed());
  for (int n = 1; n <= copies && ok; ++n) {
    record = copy_name(n);
    ok = file.Append(record.trimmed());
  }
  if (!ok) {
    Message("No se pudo escribir la lista de páginas " + list + ": " + file.Error(), "", false);
  } else {
    summary_.page_list = list;
  }
  file.Close();
}

void Run::PreviewAndPrint() {
  // Thumbnails and a zoom control on; whole page (zoom code 0) at page 1,
  // one page across and one down.
  bool print = platform_.Preview(report_, page_queue_, true, true, 0, 1, 1, 1);
  if (print) (void)platform_.Flush(report_, page_queue_);
}

void Run::PrinterRestore() {
  PrinterSettings& printer = platform_.Printer();
  printer.device = prt.SAVPRINTER.trimmed();
  printer.print_to_file = false;
  page_queue_.clear();
}

}  // namespace kvd27
