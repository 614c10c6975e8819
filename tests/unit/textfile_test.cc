#include "platform/textfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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

  Status copied = file.Copy(dir.File("bytes.wmf"));
  ASSERT_TRUE(copied.ok()) << copied.message();
  copied = file.Copy(dir.File("linked.wmf"), TextLineFile::CopyMode::kMayLink);
  ASSERT_TRUE(copied.ok()) << copied.message();
  EXPECT_NE(Inode(dir.File("bytes.wmf")), Inode(source));
  EXPECT_EQ(Inode(dir.File("linked.wmf")), Inode(source));

  // The page files go with their folder; the copies stay whole.
  std::filesystem::remove(source);
  EXPECT_EQ(ReadBytes(dir.File("bytes.wmf")), PageBytes());
  EXPECT_EQ(ReadBytes(dir.File("linked.wmf")), PageBytes());

  // A page nothing reads again becomes its copy.
  WriteBytes(source, PageBytes());
  const ino_t page = Inode(source);
  copied = file.Copy(dir.File("moved.wmf"), TextLineFile::CopyMode::kMayMove);
  ASSERT_TRUE(copied.ok()) << copied.message();
  EXPECT_EQ(Inode(dir.File("moved.wmf")), page);
  EXPECT_FALSE(std::filesystem::exists(source));
  EXPECT_EQ(ReadBytes(dir.File("moved.wmf")), PageBytes());
}

// Whatever stands at a copy's name is replaced, never written through: a
// second name of the old copy (a hard link), or a symbolic link to
// another file, keeps what it held; so does what stood there after a copy
// that fails.
TEST(TextLineFileCopy, ExistingTargetIsReplacedNeverWrittenThrough) {
  using Mode = TextLineFile::CopyMode;
  for (const auto mode : {Mode::kBytes, Mode::kMayLink, Mode::kMayMove}) {
    SCOPED_TRACE(mode == Mode::kBytes ? "bytes" : mode == Mode::kMayLink ? "may link" : "may move");
    TempDir dir;
    const std::string source = dir.File("page.wmf");
    WriteBytes(source, "new page");
    WriteBytes(dir.File("victim.txt"), "the victim's bytes");
    std::filesystem::create_hard_link(dir.File("victim.txt"), dir.File("FACT001.wmf"));
    std::filesystem::create_symlink(dir.File("victim.txt"), dir.File("FACT002.wmf"));
    std::filesystem::create_symlink(dir.File("absent.txt"), dir.File("FACT003.wmf"));

    TextLineFile file;
    file.SetName(source);
    for (const char* name : {"FACT001.wmf", "FACT002.wmf", "FACT003.wmf"}) {
      if (mode == Mode::kMayMove) WriteBytes(source, "new page");  // each copy takes it
      const ino_t page = Inode(source);
      const Status copied = file.Copy(dir.File(name), mode);
      ASSERT_TRUE(copied.ok()) << copied.message();
      EXPECT_FALSE(std::filesystem::is_symlink(dir.File(name))) << name;
      EXPECT_EQ(ReadBytes(dir.File(name)), "new page") << name;
      EXPECT_EQ(std::filesystem::exists(source), mode != Mode::kMayMove) << name;
      if (mode != Mode::kBytes) {
        // The captured page itself (made 0600 by its capturer).
        EXPECT_EQ(Inode(dir.File(name)), page) << name;
      } else {
        struct stat st {};
        ASSERT_EQ(::stat(dir.File(name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 077, 0u) << name << ": others may read a page of client data";
      }
    }
    EXPECT_EQ(ReadBytes(dir.File("victim.txt")), "the victim's bytes");
    EXPECT_FALSE(std::filesystem::exists(dir.File("absent.txt")));
    // Only the copies (and the page, unless moved) are left: no new name
    // stays behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              mode == Mode::kMayMove ? 4 : 5);
  }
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
  for (const auto mode : {TextLineFile::CopyMode::kMayLink, TextLineFile::CopyMode::kMayMove}) {
    const Status ok = file.Copy(target, mode);
    const std::string copied = ReadBytes(target);
    std::filesystem::remove(target);
    ASSERT_TRUE(ok.ok()) << ok.message();
    EXPECT_EQ(copied, PageBytes());
  }
}

TEST(TextLineFileCopy, MissingSourceOrFolderFails) {
  TempDir dir;
  TextLineFile file;
  file.SetName(dir.File("absent.wmf"));
  EXPECT_FALSE(file.Copy(dir.File("copy.wmf"), TextLineFile::CopyMode::kMayLink).ok());
  EXPECT_FALSE(std::filesystem::exists(dir.File("copy.wmf")));

  WriteBytes(dir.File("page.wmf"), "page");
  file.SetName(dir.File("page.wmf"));
  const Status copied =
      file.Copy(dir.File("no-such-folder/copy.wmf"), TextLineFile::CopyMode::kMayLink);
  EXPECT_FALSE(copied.ok());
  EXPECT_NE(copied.message().find("cannot create"), std::string::npos) << copied.message();
}

// The accounting export leaves a file to the run that holds it open, and
// only then: every other failed open must not read as "held".
TEST(TextLineFileOpen, ALockHeldByAnotherOpenIsUnavailable) {
  using Access = TextLineFile::Access;
  using Share = TextLineFile::Share;
  TempDir dir;
  WriteBytes(dir.File("held.txt"), "");
  TextLineFile holder;
  holder.SetName(dir.File("held.txt"));
  const Status held = holder.Open(Access::kReadWrite, Share::kDenyWrite);
  ASSERT_TRUE(held.ok()) << held.message();

  struct Case {
    std::string name;
    Share share;
    Status::Kind kind;
    const char* message;  // "" when the open works
  };
  const Case cases[] = {
      {"held.txt", Share::kDenyWrite, Status::Kind::kUnavailable,
       "in use: Resource temporarily unavailable"},
      {"held.txt", Share::kDenyAll, Status::Kind::kUnavailable,
       "in use: Resource temporarily unavailable"},
      {"held.txt", Share::kDenyNone, Status::Kind::kOk, ""},
      {"absent.txt", Share::kDenyWrite, Status::Kind::kIo,
       "cannot open: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TextLineFile probe;
    probe.SetName(dir.File(c.name));
    const Status opened = probe.Open(Access::kRead, c.share);
    EXPECT_EQ(opened.kind(), c.kind) << opened.message();
    EXPECT_EQ(opened.message(), c.message);
    EXPECT_EQ(probe.IsOpen(), opened.ok());
  }

  holder.Close();
  TextLineFile next;
  next.SetName(dir.File("held.txt"));
  const Status reopened = next.Open(Access::kRead, Share::kDenyWrite);
  EXPECT_TRUE(reopened.ok()) << reopened.message();
}

// The export file's lock outlives what happens to the file: its holder
// keeps the earlier file under another name and puts a new one at the name,
// and another run is still refused, told who holds it; once released, the
// next takes it.
TEST(FileLock, OutlivesTheRenameOfItsFileAndNamesItsHolder) {
  TempDir dir;
  const std::string name = dir.File("contabilidad.txt");
  WriteBytes(name, "earlier records\r\n");
  FileLock holder;
  ASSERT_TRUE(holder.Acquire(name).ok());
  EXPECT_EQ(FileLock::LockName(name), dir.File(".contabilidad.txt.lock"));
  std::filesystem::rename(name, dir.File("contabilidad.20261130-080000.txt"));
  TextLineFile file;
  file.SetName(name);
  ASSERT_TRUE(file.CreateReplacing().ok());

  FileLock other;
  const Status refused = other.Acquire(name);
  EXPECT_TRUE(refused.IsUnavailable()) << refused.message();
  EXPECT_NE(refused.message().find("in use by another run (user "), std::string::npos)
      << refused.message();
  EXPECT_NE(refused.message().find(", pid " + std::to_string(::getpid()) + ")"), std::string::npos)
      << refused.message();
  std::string who;
  EXPECT_TRUE(FileLock::HeldByAnother(name, &who));
  EXPECT_EQ("in use by another run (" + who + ")", refused.message());

  holder.Release();
  EXPECT_FALSE(FileLock::HeldByAnother(name, &who));
  EXPECT_TRUE(other.Acquire(name).ok());
}

// The export file is made when missing and appended to; a device, a FIFO
// or a folder is no file to append to. (A write cut short by a full disk is
// tested on a small file system in tests/robust.)
TEST(TextLineFileOpenOrMake, MakesAMissingFileAndRefusesWhatIsNoRegularFile) {
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full here";
  TempDir dir;
  TextLineFile file;
  file.SetName(dir.File("export.txt"));
  ASSERT_TRUE(file.OpenOrMake().ok());
  ASSERT_TRUE(file.Append("first").ok());
  EXPECT_EQ(file.Size(), 7);
  struct stat st {};
  ASSERT_EQ(::stat(dir.File("export.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u);
  TextLineFile device;
  device.SetName("/dev/full");
  const Status refused = device.OpenOrMake();
  EXPECT_EQ(refused.kind(), Status::Kind::kInvalid);
  EXPECT_EQ(refused.message(), "cannot open /dev/full: not a regular file");
}

}  // namespace
}  // namespace kvd27
