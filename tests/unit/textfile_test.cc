#include "platform/textfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/temp_dir.h"

namespace kvd27 {
namespace {

using testing::ReadBytes;
using testing::TempDir;

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

ino_t Inode(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// A page of a few hundred kilobytes with every byte value.
std::string PageBytes() {
  std::string bytes;
  for (int i = 0; i < 300000; ++i) bytes.push_back(static_cast<char>(i * 7 % 256));
  return bytes;
}

TEST(TextLineFileCopy, NewTargetIsLinkedOnlyWhenAllowed) {
  TempDir dir;
  const std::string source = dir.File("page.wmf");
  WriteBytes(source, PageBytes());
  TextLineFile file;
  file.SetName(source);

  ASSERT_TRUE(file.Copy(dir.File("bytes.wmf"))) << file.Error();
  ASSERT_TRUE(file.Copy(dir.File("linked.wmf"), TextLineFile::CopyMode::kMayLink)) << file.Error();
  EXPECT_NE(Inode(dir.File("bytes.wmf")), Inode(source));
  EXPECT_EQ(Inode(dir.File("linked.wmf")), Inode(source));

  // The page files go with their folder; the copies stay whole.
  std::filesystem::remove(source);
  EXPECT_EQ(ReadBytes(dir.File("bytes.wmf")), PageBytes());
  EXPECT_EQ(ReadBytes(dir.File("linked.wmf")), PageBytes());
}

TEST(TextLineFileCopy, ExistingTargetIsOverwrittenInPlace) {
  TempDir dir;
  const std::string source = dir.File("page.wmf");
  const std::string target = dir.File("FACT001.wmf");
  WriteBytes(source, "new page");
  WriteBytes(target, std::string(5000, 'x'));
  // A second name for the old copy shows whether it was written in place.
  std::filesystem::create_hard_link(target, dir.File("other-name.wmf"));
  const ino_t before = Inode(target);

  TextLineFile file;
  file.SetName(source);
  ASSERT_TRUE(file.Copy(target, TextLineFile::CopyMode::kMayLink)) << file.Error();
  EXPECT_EQ(Inode(target), before);
  EXPECT_EQ(ReadBytes(target), "new page");
  EXPECT_EQ(ReadBytes(dir.File("other-name.wmf")), "new page");
}

TEST(TextLineFileCopy, CopiesAcrossFileSystems) {
  // Shared memory is a file system of its own on Linux: no link, and the
  // kernel may refuse to copy between the two, leaving the buffer copy.
  TempDir dir;
  struct stat tmp {}, shm {};
  if (::stat(dir.path().c_str(), &tmp) != 0 || ::stat("/dev/shm", &shm) != 0 ||
      tmp.st_dev == shm.st_dev) {
    GTEST_SKIP() << "no second file system at hand";
  }
  const std::string source = dir.File("page.wmf");
  WriteBytes(source, PageBytes());
  const std::string target = "/dev/shm/kvd27-copy-test-" + std::to_string(::getpid()) + ".wmf";
  TextLineFile file;
  file.SetName(source);
  const bool ok = file.Copy(target, TextLineFile::CopyMode::kMayLink);
  const std::string copied = ReadBytes(target);
  std::filesystem::remove(target);
  ASSERT_TRUE(ok) << file.Error();
  EXPECT_EQ(copied, PageBytes());
}

TEST(TextLineFileCopy, MissingSourceOrFolderFails) {
  TempDir dir;
  TextLineFile file;
  file.SetName(dir.File("absent.wmf"));
  EXPECT_FALSE(file.Copy(dir.File("copy.wmf"), TextLineFile::CopyMode::kMayLink));
  EXPECT_FALSE(std::filesystem::exists(dir.File("copy.wmf")));

  WriteBytes(dir.File("page.wmf"), "page");
  file.SetName(dir.File("page.wmf"));
  EXPECT_FALSE(file.Copy(dir.File("no-such-folder/copy.wmf"), TextLineFile::CopyMode::kMayLink));
  EXPECT_NE(file.Error().find("cannot create"), std::string::npos) << file.Error();
}

}  // namespace
}  // namespace kvd27
