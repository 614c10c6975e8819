/*
 * Upper-cases ASCII letters without the locale, so multi-byte UTF-8 characters pass through
 * unchanged.
 */
#include "base/types.h"

namespace kvd27 {

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace kvd27
