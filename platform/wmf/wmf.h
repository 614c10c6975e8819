// Page models as Windows Metafiles: the report engine's page image files.
// A page file is a placeable metafile at 1000 units per inch, so its
// coordinates are the page model's thousandths of an inch.
#ifndef KVD27_PLATFORM_WMF_WMF_H_
#define KVD27_PLATFORM_WMF_WMF_H_

#include <string>

#include "platform/report.h"

namespace kvd27 {

// Writes the page to path (created or replaced). Texts are stored in
// Windows-1252 with each character's advance and drawn from the left end of
// their baseline, so a viewer places them as the PDF output does whatever
// font it has. A landscape page is turned a quarter turn
// counter-clockwise onto a 7 x 15 in frame, as the PDF output turns it. On
// failure no file is left and *error (when given) says why.
bool WriteWmfPage(const PageModel& page, const std::string& path, std::string* error);

// A page capture writing page n as folder/pageNNN.wmf (three digits at
// least). It returns the file's name, or "" when the page could not be
// written; WmfCaptureError() then tells why.
PageCapture WmfPageCapture(std::string folder);

// Why the last capture on this thread failed; empty after one that worked.
const std::string& WmfCaptureError();

}  // namespace kvd27

#endif  // KVD27_PLATFORM_WMF_WMF_H_
