// Temporary directories and whole-file reads and writes for the tests.
#ifndef KVD27_TESTS_CLI_FILES_H_
#define KVD27_TESTS_CLI_FILES_H_

#include <filesystem>
#include <string>

namespace kvd27::test {

// A fresh directory under the test temporary directory, removed with the
// object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

std::string ReadFile(const std::filesystem::path& p);
void WriteFile(const std::filesystem::path& p, const std::string& text);

}  // namespace kvd27::test

#endif  // KVD27_TESTS_CLI_FILES_H_
