// A finished page as text, to be kept and drawn again: its layout (size,
// orientation, every control's box, picture and font) apart from its
// texts, because every page of a run shares one layout and only the texts
// differ from invoice to invoice. DecodePage(EncodePage(p)) gives p back
// exactly, so a page drawn from it is the page drawn then.
#ifndef KVD27_PLATFORM_PAGE_TEXT_H_
#define KVD27_PLATFORM_PAGE_TEXT_H_

#include <string>
#include <string_view>

#include "base/status.h"
#include "platform/report.h"

namespace kvd27 {

struct PageText {
  std::string layout;  // "page W H L", then a "font" line per font and a "control" line each
  std::string texts;   // one line per control, in control order
};

PageText EncodePage(const PageModel& page);
// kInvalid when the texts do not fit the layout or either cannot be read.
Status DecodePage(std::string_view layout, std::string_view texts, PageModel* page);

}  // namespace kvd27

#endif  // KVD27_PLATFORM_PAGE_TEXT_H_
