// Page models as Windows Metafiles: the report engine's page image files.
// A page file is a placeable metafile at 1000 units per inch, so its
// coordinates are the page model's thousandths of an inch.
#ifndef KVD27_PLATFORM_WMF_WMF_H_
#define KVD27_PLATFORM_WMF_WMF_H_

#include <string>

#include "base/status.h"
#include "platform/report.h"

namespace kvd27 {

// Writes the page to path (created or replaced). Texts are stored in
// Windows-1252 with each character's advance and drawn from the left end of
// their baseline, so a viewer places them as the PDF output does whatever
// font it has. A landscape page is turned a quarter turn
// counter-clockwise onto a 7 x 15 in frame, as the PDF output turns it. On
// failure no file is left: kIo when the file failed, kInvalid when the page
// does not fit a metafile's limits. In a `private_folder` (no one else
// writes there) the file is made at its name at once (OutputFile::OpenNew).
Status WriteWmfPage(const PageModel& page, const std::string& path, bool private_folder = false);

// The report engine's page capture into metafiles: page n goes to
// folder/pageNNN.wmf (three digits at least). The capturer keeps how its
// last page went, so that whoever reports a missing page can tell why.
// A `private_folder` is one no one else writes to, as a run's page folder.
class WmfCapturer {
 public:
  explicit WmfCapturer(std::string folder, bool private_folder = false);

  // The page's file name, or "" when the page could not be written.
  std::string Capture(const PageModel& page, int page_number);
  // The name Capture gives page n's file.
  std::string PageFile(int page_number) const;
  // The outcome of the last Capture: ok after a page that was written (and
  // before the first).
  const Status& last() const { return last_; }

 private:
  std::string folder_;
  bool private_folder_;
  Status last_;
};

}  // namespace kvd27

#endif  // KVD27_PLATFORM_WMF_WMF_H_
