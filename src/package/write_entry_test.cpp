/*
 * Runs writeEntry on files in temporary directories and checks the returned running total, the
 * error text and what is left on disk. PatternReader stands for the entry's data: it yields the
 * asked number of 'x' bytes and then ends, or fails with the message it was given. The totals
 * passed in are made up, so the cap is reached without writing hundreds of megabytes.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "package/archive_testutil.h"
#include "package/entry.h"
#include "package/package.h"
#include "util/fs.h"
#include "util/tempdir_testutil.h"

namespace vt::package {
namespace {

using testing::MakeDirs;
using testing::ModeOf;
using testing::PatternReader;
using testing::ReadFileOr;
using testing::TempDir;
using testing::WriteFile;

constexpr char kTooBig[] = "主题包解压后超过上限（256 MB）";

// Gives -1 when stat fails, so a missing file is not taken for the empty one that the zero-byte
// entry must leave.
int64_t sizeOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// The cap counts the bytes written by the whole package, so the boundary is
// reached with a small entry after a large running total.
TEST(WriteEntryTest, CapOnWrittenBytesAtItsBoundary) {
  // With 10 bytes of room the copy limit is cap + 1 - (cap - 10) = 11, so an 11-byte entry is
  // written whole and refused only afterwards.
  const struct {
    int64_t before, entry;
    int64_t want_total;  // -1: refused
    int64_t want_file;   // bytes left in the file
  } cases[] = {
      {maxUnpackedBytes - 10, 10, maxUnpackedBytes, 10},
      {maxUnpackedBytes - 10, 11, -1, 11},
      {maxUnpackedBytes - 10, int64_t{1} << 40, -1, 11},  // stops one byte past the cap
      {maxUnpackedBytes, 0, maxUnpackedBytes, 0},
      {maxUnpackedBytes, 1, -1, 1},
      {0, 5, 5, 5},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    PatternReader data(c.entry);
    auto got = writeEntry(tmp / "f.bin", data, c.before);
    if (c.want_total < 0) {
      ASSERT_FALSE(got.ok()) << c.before << "+" << c.entry;
      EXPECT_EQ(got.error().message(), kTooBig);
    } else {
      ASSERT_TRUE(got.ok()) << got.error().message();
      EXPECT_EQ(*got, c.want_total);
    }
    EXPECT_EQ(sizeOf(tmp / "f.bin"), c.want_file) << c.before << "+" << c.entry;
  }
}

TEST(WriteEntryTest, CreatesParentsAndTruncates) {
  TempDir tmp;
  std::string target = tmp / "a/b/c.txt";
  WriteFile(target, "an older, longer content", 0600);
  PatternReader data(3);
  auto got = writeEntry(target, data, 7);
  ASSERT_TRUE(got.ok()) << got.error().message();
  // The result is the package's running total, 7 + 3, not the size of this entry.
  EXPECT_EQ(*got, 10);
  EXPECT_EQ(ReadFileOr(target), "xxx");
  EXPECT_EQ(ModeOf(target), 0600u);  // an existing file keeps its mode

  PatternReader more(1);
  ASSERT_TRUE(writeEntry(tmp / "new/dir/file", more, 0).ok());
  EXPECT_EQ(ModeOf(tmp / "new"), 0755u);
  EXPECT_EQ(ModeOf(tmp / "new/dir"), 0755u);
  EXPECT_EQ(ModeOf(tmp / "new/dir/file"), 0644u);
}

TEST(WriteEntryTest, Failures) {
  TempDir tmp;
  MakeDirs(tmp / "adir");
  WriteFile(tmp / "afile", "x");

  PatternReader broken(4, "zip: CRC-32 mismatch");
  auto got = writeEntry(tmp / "sub/page.html", broken, 0);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "写入 page.html 失败: zip: CRC-32 mismatch");
  EXPECT_EQ(ReadFileOr(tmp / "sub/page.html"), "xxxx");  // what was written stays

  // One reader serves both failures below, since neither gets as far as reading: the first fails
  // opening a directory for writing, the second making a directory where a file is.
  PatternReader data(1);
  got = writeEntry(tmp / "adir", data, 0);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "open " + (tmp / "adir") + ": is a directory");

  got = writeEntry(tmp / "afile/x", data, 0);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "mkdir " + (tmp / "afile") + ": not a directory");
}

TEST(WriteEntryTest, WriteFailureNamesTheFile) {
  TempDir tmp;
  // Must fill at least two buffers, so that the third counted operation is a write.
  PatternReader data(200 * 1024);
  // Counted operations: the open, then one per buffer written.
  fs::FailNth(3);
  auto got = writeEntry(tmp / "big.bin", data, 0);
  // Reset before the checks: a failing ASSERT leaves the test at once and would skip it.
  fs::FailNth(0);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(),
            "写入 big.bin 失败: write " + (tmp / "big.bin") + ": injected fault");
}

}  // namespace
}  // namespace vt::package
