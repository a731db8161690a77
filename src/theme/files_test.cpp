/*
 * Runs the copy functions and the free-space check against real files in a temporary directory,
 * made afresh for each test. A copy test lays out a source and sometimes something already at the
 * destination, runs one copy, then compares contents, mode bits, a tree listing or the error text.
 * The space tests build on the same fixture but pass in a free-space probe of their own, so that
 * the limit can be met or missed by a single kilobyte.
 */
#include "theme/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "theme/engine.h"
#include "theme/space.h"
#include "util/fs.h"
#include "util/tempdir_testutil.h"

namespace vt::theme {
namespace {

using testing::MakeDirs;
using testing::MakeLink;
using testing::ModeOf;
using testing::ReadFileOr;
using testing::TempDir;
using testing::TreeListing;
using testing::WriteFile;

class FilesTest : public ::testing::Test {
 protected:
  TempDir tmp_;
};

// The umask is cleared first because it strips bits from whatever is created; at zero, the modes
// read back are exactly those the copy asked for.
TEST_F(FilesTest, CopyFileModes) {
  ::umask(0);
  WriteFile(tmp_ / "src", "new content", 04755);  // set-user-ID is never carried over
  ASSERT_TRUE(copyFile(tmp_ / "src", tmp_ / "a/b/new").ok());
  EXPECT_EQ(ModeOf(tmp_ / "a/b/new"), 0755u);
  EXPECT_EQ(ModeOf(tmp_ / "a/b"), 0755u);
  EXPECT_EQ(ReadFileOr(tmp_ / "a/b/new"), "new content");

  WriteFile(tmp_ / "existing", "a much longer old content", 0600);
  ASSERT_TRUE(copyFile(tmp_ / "src", tmp_ / "existing").ok());
  EXPECT_EQ(ReadFileOr(tmp_ / "existing"), "new content");  // truncated
  EXPECT_EQ(ModeOf(tmp_ / "existing"), 0600u);              // keeps its mode
  ::umask(022);
}

TEST_F(FilesTest, CopyFileWritesThroughALink) {
  WriteFile(tmp_ / "target", "old");
  MakeLink(tmp_ / "target", tmp_ / "link");
  WriteFile(tmp_ / "src", "new");
  ASSERT_TRUE(copyFile(tmp_ / "src", tmp_ / "link").ok());
  EXPECT_EQ(ReadFileOr(tmp_ / "target"), "new");
}

TEST_F(FilesTest, CopyFileOfAnAbsentSourceFailsWithTheOpenError) {
  // No directory exists at the source, so copyAny takes the copyFile route and the failed open
  // supplies the message.
  EXPECT_EQ(copyAny(tmp_ / "none", tmp_ / "x").message(),
            "open " + (tmp_ / "none") + ": no such file or directory");
}

TEST_F(FilesTest, CopyTreeOfAFileIsCopyFile) {
  WriteFile(tmp_ / "f", "data", 0640);
  ASSERT_TRUE(copyTree(tmp_ / "f", tmp_ / "g").ok());
  EXPECT_EQ(ReadFileOr(tmp_ / "g"), "data");
  EXPECT_EQ(ModeOf(tmp_ / "g"), 0640u);
}

TEST_F(FilesTest, CopyTreeMergesAndRecreatesLinks) {
  WriteFile(tmp_ / "src/a.txt", "A");
  WriteFile(tmp_ / "src/sub/b.txt", "B");
  MakeLink("sub/b.txt", tmp_ / "src/rel");
  MakeLink("/etc/hostname", tmp_ / "src/abs");
  MakeLink("../nowhere", tmp_ / "src/dangling");
  WriteFile(tmp_ / "dst/a.txt", "old A");
  WriteFile(tmp_ / "dst/extra", "kept");
  WriteFile(tmp_ / "dst/rel", "a file where the source has a link");
  ASSERT_TRUE(copyTree(tmp_ / "src", tmp_ / "dst").ok());
  // The merge leaves `extra` alone and turns the regular file `rel` into a link. `dangling`
  // arrives although nothing exists at its target, since a link's text is copied without resolving
  // it.
  EXPECT_EQ(TreeListing(tmp_ / "dst"),
            "f a.txt A\n"
            "l abs -> /etc/hostname\n"
            "l dangling -> ../nowhere\n"
            "f extra kept\n"
            "l rel -> sub/b.txt\n"
            "d sub\n"
            "f sub/b.txt B\n");
}

// A link given as the source itself is followed, unlike links met inside the tree.
TEST_F(FilesTest, CopyTreeThroughATopLevelLinkCopiesTheContents) {
  WriteFile(tmp_ / "real/x", "x");
  MakeLink(tmp_ / "real", tmp_ / "link");
  ASSERT_TRUE(copyTree(tmp_ / "link", tmp_ / "dst").ok());
  EXPECT_EQ(TreeListing(tmp_ / "dst"), "f x x\n");
}

TEST_F(FilesTest, CopyTreeSkipsAPipeWithoutBlocking) {
  WriteFile(tmp_ / "src/a", "a");
  // Opening a pipe for reading waits for a writer, so a copy that tried it would hang here.
  ASSERT_EQ(::mkfifo((tmp_ / "src/pipe").c_str(), 0644), 0);
  ASSERT_TRUE(copyTree(tmp_ / "src", tmp_ / "dst").ok());
  EXPECT_EQ(TreeListing(tmp_ / "dst"), "f a a\n");
}

TEST_F(FilesTest, CopyTreeIntoAnExistingFileFails) {
  WriteFile(tmp_ / "src/a", "a");
  WriteFile(tmp_ / "dst", "file");
  EXPECT_FALSE(copyTree(tmp_ / "src", tmp_ / "dst").ok());
}

TEST_F(FilesTest, CopyTreeLinkFailureNamesSymlink) {
  MakeLink("t", tmp_ / "src/l");
  WriteFile(tmp_ / "dst/l/inner", "a non-empty directory cannot be replaced");
  EXPECT_EQ(copyTree(tmp_ / "src", tmp_ / "dst").message(),
            "symlink t " + (tmp_ / "dst/l") + ": file exists");
}

class SpaceTest : public FilesTest {
 protected:
  FreeKBFunc free_kb_;
};

TEST_F(SpaceTest, MarginAndBoundary) {
  // The check adds a margin of 4096KB: 1024 + 4096 = 5120, which passes when exactly met and fails
  // at 5119.
  free_kb_ = [](const std::string&) -> Result<int64_t> { return int64_t{5120}; };
  EXPECT_TRUE(RequireSpaceKB(free_kb_, "/w", 1024).ok());
  free_kb_ = [](const std::string&) -> Result<int64_t> { return int64_t{5119}; };
  EXPECT_EQ(RequireSpaceKB(free_kb_, "/w", 1024).message(),
            "空间不足：/w 需要约 5120KB，实际可用 5119KB");
}

TEST_F(SpaceTest, EachSourceIsTruncatedOnItsOwn) {
  // 1023 bytes count as 0KB, 1025 as 1KB and the missing source as nothing, so 1 + 4096 = 4097.
  // Adding the bytes first would give 2048, or 2KB, and a total of 4098.
  WriteFile(tmp_ / "a/f", std::string(1023, 'a'));
  WriteFile(tmp_ / "b/f", std::string(1025, 'b'));
  free_kb_ = [&](const std::string&) -> Result<int64_t> { return int64_t{0}; };
  Error err = RequireSpace(free_kb_, "/w", {tmp_ / "a", tmp_ / "b", tmp_ / "missing"});
  EXPECT_EQ(err.message(), "空间不足：/w 需要约 4097KB，实际可用 0KB");
}

TEST_F(SpaceTest, UnmeasurableSpaceNeverBlocks) {
  free_kb_ = nullptr;
  EXPECT_TRUE(RequireSpaceKB(free_kb_, "/w", int64_t{1} << 40).ok());
  free_kb_ = [](const std::string&) -> Result<int64_t> { return Error::New("no fs"); };
  EXPECT_TRUE(RequireSpaceKB(free_kb_, "/w", int64_t{1} << 40).ok());
  free_kb_ = fs::FreeKBOn;  // the real query on a path that does not exist fails
  EXPECT_TRUE(RequireSpaceKB(free_kb_, tmp_ / "no/such/dir", int64_t{1} << 40).ok());
  // A probe that does answer is still obeyed: 2^50 KB is more than the real filesystem has free.
  EXPECT_FALSE(RequireSpaceKB(free_kb_, tmp_.path(), int64_t{1} << 50).ok());
}

}  // namespace
}  // namespace vt::theme
