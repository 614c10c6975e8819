// Print destination around the report's page capture: printer set-up and
// restore, report options, disk output of page copies with their page
// list, and the preview with printing on demand.
#ifndef KVD27_OUTPUT_DESTINATION_H_
#define KVD27_OUTPUT_DESTINATION_H_

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "base/messages.h"
#include "base/numtext.h"
#include "base/status.h"
#include "base/types.h"
#include "core/run_state.h"
#include "platform/textfile.h"

namespace kvd27 {

// How the messages of the disk output begin: a host that counts failed
// outputs, or tells page messages from invoice ones, knows them by these.
inline constexpr std::string_view kCopyFailedText = "No se pudo copiar la página ";
inline constexpr std::string_view kPageListFailedText = "No se pudo escribir la lista de páginas ";

// The page list's first line ("MetaFile"); the copies' names follow it.
inline constexpr char kPageListHeader[] =
    "#REPORT,AT(10,0,8500,10990),PAPER(256,8500,11000)#DETAIL,AT(,,,3650)";
static_assert(sizeof kPageListHeader - 1 == 68, "the page-list header is 68 characters");

// Page copy n of base name `base`: "FACT001.wmf". Copy numbers have three
// digits; beyond 999 they take the digits they need.
inline std::string PageCopyName(std::string_view base, int n) {
  return std::string(base) + (n < 1000 ? ZeroFilled(n, 3) : IntText(n)) + ".wmf";
}

// Writes the page list of `copies` page copies of base name `base` to
// `path`: the header and each name on a line of its own, CR LF ended, each
// line a 255-character record without its trailing blanks. It goes out a
// line at a time (a month-end list has a hundred thousand), to a new file
// renamed over the name when whole, so a link placed there is replaced,
// never written through. Inline, as the names above: a reprint writes the
// same list from outside the module.
inline Status WritePageList(const std::string& path, std::string_view base, int copies) {
  OutputFile out;
  if (Status opened = out.Open(path); !opened.ok()) return opened;
  std::FILE* f = out.Stream();
  if (f == nullptr) {
    out.Abandon();
    return Status::Io(Format(Tr("cannot write %s: %s"), path.c_str(), std::strerror(errno)));
  }
  String<255> record;  // ASC4:STRING
  const auto put = [&] {
    const std::string_view line = record.trimmed();
    std::fwrite(line.data(), 1, line.size(), f);
    std::fputs("\r\n", f);
  };
  record = kPageListHeader;
  put();
  for (int n = 1; n <= copies; ++n) {
    record = PageCopyName(base, n);
    put();
  }
  if (std::ferror(f)) {
    const int err = errno ? errno : EIO;
    out.Abandon();
    return Status::Io(Format(Tr("cannot write %s: %s"), path.c_str(), std::strerror(err)));
  }
  return out.Commit();
}

void PrinterSetup(RunState& r);
void ReportSetup(RunState& r);
// "MetaFile": numbered copies of the captured pages and their page list.
void DiskOutput(RunState& r);
void PreviewAndPrint(RunState& r);
void PrinterRestore(RunState& r);

}  // namespace kvd27

#endif  // KVD27_OUTPUT_DESTINATION_H_
