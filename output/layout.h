// The invoice report: one detail band holding the invoice on the left half
// of the page and its copy on the right half, 57 text controls each.
#ifndef KVD27_OUTPUT_LAYOUT_H_
#define KVD27_OUTPUT_LAYOUT_H_

#include <string>

#include "platform/report.h"

namespace kvd27 {

// The stored layout: controls in control-number order (the left half's 57,
// then the right half's 57), fonts, band and page sizes.
Report::Layout InvoiceLayout();

// The text a picture gives a value.
std::string PictureText(std::string_view picture, std::string_view text);

}  // namespace kvd27

#endif  // KVD27_OUTPUT_LAYOUT_H_
