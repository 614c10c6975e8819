// Small text checks the tests share.
#ifndef KVD27_TESTS_SUPPORT_TEXT_H_
#define KVD27_TESTS_SUPPORT_TEXT_H_

#include <string>

namespace kvd27::testing {

inline bool Contains(const std::string& haystack, const std::string& needle) {
  return haystack.find(needle) != std::string::npos;
}

}  // namespace kvd27::testing

#endif  // KVD27_TESTS_SUPPORT_TEXT_H_
