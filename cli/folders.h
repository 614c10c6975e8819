// Whether the run can write where it is told to: checked before it starts
// (and by the device dialog) rather than after it has numbered every invoice.
#ifndef KVD27_CLI_FOLDERS_H_
#define KVD27_CLI_FOLDERS_H_

#include <string>

#include "base/status.h"

namespace kvd27::cli {

// The folder a file name lands in: its parent, or "." for a bare name.
std::string FolderOf(const std::string& file);

// Ok when a file can be made in `folder`: it exists, is a folder, and a
// trial file can be created there (and is removed at once). Permission bits
// alone do not tell: a read-only file system, or a user the bits do not bind,
// answers differently. Not found for a missing folder, kIo otherwise, each
// with the system's reason.
Status CheckWritableFolder(const std::string& folder);

}  // namespace kvd27::cli

#endif  // KVD27_CLI_FOLDERS_H_
