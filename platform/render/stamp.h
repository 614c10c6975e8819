// A word stamped across each half of a page ("BORRADOR" on a draft,
// "COPIA" on a reprint): large, light grey, centred on the invoice and on
// its copy, under their texts. Every output draws it, as it draws any
// control.
#ifndef KVD27_PLATFORM_RENDER_STAMP_H_
#define KVD27_PLATFORM_RENDER_STAMP_H_

#include <string_view>

#include "platform/report.h"

namespace kvd27::render {

// The stamp's font: Arial (Liberation Sans) bold at 72 points, or smaller
// where the word would not fit a half.
inline constexpr Long kStampColor = 0x00C8C8C8;  // 0x00BBGGRR

// Puts `word` before the page's controls, once on each half.
void StampPage(PageModel* page, std::string_view word);

}  // namespace kvd27::render

#endif  // KVD27_PLATFORM_RENDER_STAMP_H_
