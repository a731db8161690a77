/*
 * Runs Dir against a temporary tree whose links lead to a directory and a file outside it. SetUp
 * lists the outside directory once the links exist, and TearDown compares it again, so a change
 * that escapes through a link fails the test even when its own checks pass. Paths are built from
 * tmp_, while the calls under test go through a Dir opened on root or below.
 */
#include "util/fs_dir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "util/tempdir_testutil.h"

namespace vt::fs {
namespace {

using vt::testing::ReadFileOr;
using vt::testing::TempDir;
using vt::testing::TreeListing;
using vt::testing::WriteFile;

// A tree with links to a directory and a file outside it; nothing done
// through a Dir may change what they point at.
class DirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(tmp_ / "outside/keep.txt", "outside");
    WriteFile(tmp_ / "root/real/a.txt", "a");
    ASSERT_EQ(::symlink((tmp_ / "outside").c_str(), (tmp_ / "root/real/out").c_str()), 0);
    ASSERT_EQ(::symlink((tmp_ / "outside/keep.txt").c_str(), (tmp_ / "root/file-link").c_str()), 0);
    outside_ = TreeListing(tmp_ / "outside");
  }
  void TearDown() override { EXPECT_EQ(TreeListing(tmp_ / "outside"), outside_); }
  TempDir tmp_;
  std::string outside_;
};

TEST_F(DirTest, ALinkOnTheWayIsNeverFollowed) {
  // Two links, then a ".." and an empty element, both refused as such wherever they would lead.
  for (const char* rel : {"real/out", "real/out/", "file-link", "real/../real/out", "real//x"}) {
    EXPECT_FALSE(Dir::OpenBeneath(tmp_ / "root", rel).ok()) << rel;
  }
  auto real = Dir::OpenBeneath(tmp_ / "root", "real");
  ASSERT_TRUE(real.ok());
  EXPECT_EQ(
      real->Sub("out").error().message(),
      "open " + (tmp_ / "root/real/out") + ": not a directory");  // O_DIRECTORY with O_NOFOLLOW
  // Mkdir takes an existing directory as success, but a link to one must not count.
  EXPECT_FALSE(real->Mkdir("out", 0755).ok());
  EXPECT_FALSE(real->Sub("../real").ok());
}

TEST_F(DirTest, ChangesReplaceLinksAndNeverWriteThroughThem) {
  auto root = Dir::Open(tmp_ / "root");
  ASSERT_TRUE(root.ok());
  auto file = root->Create("file-link", 0644);
  ASSERT_TRUE(file.ok()) << file.error().message();
  ASSERT_TRUE(file->Write("new", 3).ok());
  ASSERT_TRUE(file->Close().ok());
  EXPECT_EQ(ReadFileOr(tmp_ / "root/file-link"), "new");  // a file now, not the link
  auto real = root->Sub("real");
  ASSERT_TRUE(real.ok());
  // a.txt is a regular file here and "elsewhere" need not exist: the link replaces the name, and
  // its target is only text.
  ASSERT_TRUE(real->Symlink("elsewhere", "a.txt").ok());
  EXPECT_EQ(*Readlink(tmp_ / "root/real/a.txt"), "elsewhere");
  // The link itself moves between two directories, its absolute target unchanged.
  ASSERT_TRUE(real->Rename("out", *root, "moved").ok());
  EXPECT_EQ(*Readlink(tmp_ / "root/moved"), tmp_ / "outside");
  // Following "moved" here would delete keep.txt, which TearDown would notice.
  ASSERT_TRUE(root->RemoveAll("moved").ok());
  ASSERT_TRUE(root->RemoveAll("real").ok());
  ASSERT_TRUE(root->RemoveAll("absent").ok());
  EXPECT_EQ(TreeListing(tmp_ / "root"), "f file-link new\n");
}

TEST_F(DirTest, FaultsAreInjected) {
  auto root = Dir::Open(tmp_ / "root");
  ASSERT_TRUE(root.ok());
  // Armed only once root is open, so the Mkdir is the first operation that can take the fault.
  FailNth(1);
  EXPECT_EQ(root->Mkdir("x", 0755).message(), "mkdir " + (tmp_ / "root/x") + ": injected fault");
  FailNth(0);
  EXPECT_TRUE(FaultFired());
}

}  // namespace
}  // namespace vt::fs
