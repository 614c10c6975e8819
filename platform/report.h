// The report engine: a stored layout of text controls, bands printed onto
// pages as page models (every control with its formatted text, box,
// alignment and font), explicit page end, and capture of finished pages
// into the preview page queue.
#ifndef KVD27_PLATFORM_REPORT_H_
#define KVD27_PLATFORM_REPORT_H_

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/front_coded.h"
#include "base/types.h"

namespace kvd27 {

enum class Align { kLeft, kRight };

struct FontSpec {
  std::string face;  // "Sans Serif 12cpi", "Arial", "Garamond"
  int size = 10;     // points
  bool bold = false;
  Long color = 0;  // 0x00BBGGRR; 0 black
  Long style = 0;  // the host's style code when overridden, 0 otherwise
};

// One control of a layout. Positions and sizes are in thousandths of an
// inch from the band's top-left corner; width and height 0 mean the control
// takes the size its picture needs in its font.
struct ControlSpec {
  int x = 0, y = 0, width = 0, height = 0;
  std::string picture;  // "s60", "N15", "N15b", "d6.", "" for a fixed text
  Align align = Align::kLeft;
  char font_code = 'R';  // R A G B S
};

// A control as printed: its definition, the text its picture produced, and the
// font in force.
struct PlacedControl {
  ControlSpec def;
  std::string text;
  FontSpec font;
};

struct PageModel {
  int width = 15000;  // thousandths of an inch
  int height = 7000;
  bool landscape = false;
  std::vector<PlacedControl> controls;
};

// Preview page queue entry: the name of a captured page's image file.
struct PageQueueEntry {
  String<256> filename;  // FILENAME / PRINTPREVIEWIMAGE
};

// The preview page queue, one entry per captured page in page order. An
// entry is handed out in its 256-character record, but only the name is
// kept, front-coded: a month's run queues a name per invoice, and the names
// differ little ("…/page00123.wmf", "…/page00124.wmf").
class PageQueue {
 public:
  void push_back(const PageQueueEntry& e) { names_.push_back(e.filename.trimmed()); }
  std::size_t size() const { return names_.size(); }
  bool empty() const { return names_.empty(); }
  void clear() { names_.clear(); }
  PageQueueEntry operator[](std::size_t i) const {
    PageQueueEntry e;
    e.filename = names_[i];
    return e;
  }

 private:
  FrontCodedList names_;
};

// Writes a finished page to an image file and returns its name ("" when the
// page was not written). Supplied by the platform's page output.
using PageCapture = std::function<std::string(const PageModel&, int page_number)>;

class Report {
 public:
  struct Layout {
    std::vector<ControlSpec> controls;  // control numbers 1..n in this order
    FontSpec fonts[5];                  // R A G B S
    int band_height = 7000;
    int page_width = 15000;
    int page_body_height = 7000;
  };

  explicit Report(Layout layout);

  void Open();
  void Close();
  bool IsOpen() const { return open_; }
  int Controls() const { return static_cast<int>(layout_.controls.size()); }
  // Font of control number n (1-based) for the rest of the report.
  void SetFont(int n, const FontSpec& f);
  void SetLandscape(bool on) {
    landscape_ = on;
    band_page_fresh_ = false;
  }
  // From now on each finished page is captured and its file name queued.
  void SetPageQueue(PageQueue* queue, PageCapture capture);
  // Whether finished pages stay in memory as page models (for a preview or
  // a printer that draws from them). Without it a long run's memory stays
  // flat: a page lives only until it is captured.
  void SetRetainPages(bool on) { retain_pages_ = on; }

  // Prints one band: the texts of controls 1..n, in control order. A band
  // that no longer fits in what is left of the page body starts a new page.
  void PrintBand(const std::vector<std::string>& texts);
  // The page that band would make on a page of its own, as PrintBand
  // places it (fonts and orientation in force), without printing it.
  // The page is the report's own, valid until the next call: it is filled
  // again in place, as every invoice of a run asks for one.
  const PageModel& BandPage(const std::vector<std::string>& texts);

 private:
  // Whether band_page_ is what PrintBand would place for `texts` on a new
  // page now.
  bool BandPageHolds(const std::vector<std::string>& texts) const;

 public:
  // Ends the current page, if it holds anything, and adds `page` as it is:
  // a page drawn before (a reprint), captured and queued like any other.
  void PrintPage(const PageModel& page);
  // Ends the current page, if it holds anything.
  void EndPage();

  // Every page finished so far, in order, when pages are retained.
  const std::vector<PageModel>& Pages() const { return pages_; }
  // How many pages have been finished.
  int PageCount() const { return page_count_; }

 private:
  void FinishPage();
  // Places the band's controls into `page` from `at` on, `y` down the page.
  void PlaceBand(const std::vector<std::string>& texts, int y, PageModel* page,
                 std::size_t at) const;

  Layout layout_;
  std::vector<FontSpec> control_fonts_;
  bool open_ = false;
  bool landscape_ = false;
  PageQueue* queue_ = nullptr;
  PageCapture capture_;
  std::unique_ptr<PageModel> current_;
  std::unique_ptr<PageModel> spare_;  // a finished page not kept, for reuse
  PageModel band_page_;               // BandPage's
  // band_page_ is placed as PrintBand would place its texts on a new page
  // now (no font or orientation changed since): PrintBand may take it.
  bool band_page_fresh_ = false;
  std::size_t filled_ = 0;            // controls of current_ in use
  int used_height_ = 0;
  bool retain_pages_ = true;
  int page_count_ = 0;
  std::vector<PageModel> pages_;
};

}  // namespace kvd27

#endif  // KVD27_PLATFORM_REPORT_H_
