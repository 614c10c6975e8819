// Page models as PDF documents and PNG images. The PDF holds real text
// (searchable, extractable) in the fonts the placement chose.
#ifndef KVD27_PLATFORM_RENDER_PAGES_H_
#define KVD27_PLATFORM_RENDER_PAGES_H_

#include <memory>
#include <string>
#include <vector>

#include "base/status.h"
#include "platform/report.h"

namespace kvd27::render {

// Failures are kIo when the file or the drawing failed, kInvalid for what
// cannot be written at all (no pages, a resolution out of range), and
// kRefused for a PdfWriter used out of turn.

// Writes the pages, in order, as one PDF document; each PDF page is the
// page model's size (15 x 7 in: 1080 x 504 pt), or turned onto a 7 x 15 in
// sheet when the page is landscape. No pages writes no file and fails.
Status WritePdf(const std::vector<PageModel>& pages, const std::string& path);

// A PDF document written page by page, for a printer that receives pages as
// the report finishes them. The file is complete only after Close().
class PdfWriter {
 public:
  PdfWriter();
  ~PdfWriter();  // closes an open document, ignoring errors
  PdfWriter(const PdfWriter&) = delete;
  PdfWriter& operator=(const PdfWriter&) = delete;

  // Creates (or replaces) the file. Refused while a document is open.
  Status Open(const std::string& path);
  // Refused when no document is open.
  Status AddPage(const PageModel& page);
  // Finishes the document. A document with no page is removed and fails.
  Status Close();

  bool is_open() const { return state_ != nullptr; }
  int pages() const { return pages_; }

 private:
  struct State;
  std::unique_ptr<State> state_;
  int pages_ = 0;
};

// Writes the page as an opaque PNG on white at dpi pixels per inch
// (rounded): 1500 x 700 pixels at 100 dpi for the 15 x 7 in page.
Status WritePng(const PageModel& page, const std::string& path, double dpi);

}  // namespace kvd27::render

#endif  // KVD27_PLATFORM_RENDER_PAGES_H_
