// Temporary directories and whole-file reads and writes for the tests.
#ifndef KVD27_TESTS_CLI_FILES_H_
#define KVD27_TESTS_CLI_FILES_H_

#include <filesystem>
#include <string>

#include "tests/support/temp_dir.h"

namespace kvd27::test {

using TempDir = testing::TempDir;

std::string ReadFile(const std::filesystem::path& p);
void WriteFile(const std::filesystem::path& p, const std::string& text);

}  // namespace kvd27::test

#endif  // KVD27_TESTS_CLI_FILES_H_
