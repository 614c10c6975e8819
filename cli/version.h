// What `kvd27 --version` prints: the command's version and those of the
// libraries it runs with.
#ifndef KVD27_CLI_VERSION_H_
#define KVD27_CLI_VERSION_H_

#include <string>

namespace kvd27::cli {

// One "NAME VERSION" a line, the command's first. A library's version is
// the one loaded now where the library tells it, otherwise the one built
// against (said so on its line).
std::string VersionText();

}  // namespace kvd27::cli

#endif  // KVD27_CLI_VERSION_H_
