/*
 * Reads a test file whole through the shared reader and writes text byte for byte, replacing what
 * was there.
 */
#include "tests/cli/files.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kvd27::test {

std::string ReadFile(const std::filesystem::path& p) { return testing::ReadBytes(p); }

void WriteFile(const std::filesystem::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

}  // namespace kvd27::test
