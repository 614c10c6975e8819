// The preview's one web page.
#ifndef KVD27_PLATFORM_PREVIEW_PREVIEW_PAGE_H_
#define KVD27_PLATFORM_PREVIEW_PREVIEW_PAGE_H_

#include <string>

namespace kvd27::preview {

// The page, with `view_json` (page sizes and how the preview opens) built
// in. Its addresses are relative, so the token stays in the one address.
std::string PageHtml(const std::string& view_json);

}  // namespace kvd27::preview

#endif  // KVD27_PLATFORM_PREVIEW_PREVIEW_PAGE_H_
