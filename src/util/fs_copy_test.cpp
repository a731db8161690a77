// CopyData within one file system and across two (a web root in memory fed
// from a store on disk), where copy_file_range refuses and the copy goes
// on with reads and writes: the same bytes either way, each time, up to
// the limit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <string>

#include "util/fs.h"
#include "util/tempdir_testutil.h"

namespace vt::fs {
namespace {

using vt::testing::InMemoryParent;
using vt::testing::ReadFileOr;
using vt::testing::TempDir;
using vt::testing::WriteFile;

std::string Bytes(size_t size) {
  std::mt19937 rng(static_cast<uint32_t>(size));
  std::string s(size, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

dev_t DeviceOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_dev;
}

TEST(CopyDataTest, SameBytesWithinAndAcrossFileSystems) {
  TempDir disk;
  TempDir memory(InMemoryParent());
  const bool across = DeviceOf(disk.path()) != DeviceOf(memory.path());
  if (!across) GTEST_LOG_(INFO) << "one file system only: the copies across it are not tried";

  struct Case {
    const char* what;
    const TempDir* from;
    const TempDir* to;
  } cases[] = {
      {"within the disk", &disk, &disk},
      {"disk to memory", &disk, &memory},
      {"memory to disk", &memory, &disk},
      {"within memory", &memory, &memory},
  };
  for (const auto& c : cases) {
    if (c.from != c.to && !across) continue;
    for (size_t size : {size_t{0}, size_t{1}, size_t{65537}, size_t{300000}}) {
      const std::string data = Bytes(size);
      WriteFile(*c.from / "src", data);
      // Twice: after a refusal the second copy goes straight to reads and
      // writes; with a limit, only that much.
      for (int64_t limit : {int64_t{-1}, int64_t{-1}, static_cast<int64_t>(size / 2)}) {
        auto in = File::Open(*c.from / "src", O_RDONLY);
        auto out = File::Open(*c.to / "dst", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_TRUE(in.ok() && out.ok()) << c.what;
        auto copied = CopyData(*in, *out, limit);
        ASSERT_TRUE(copied.ok()) << c.what << ": " << copied.error().message();
        ASSERT_TRUE(out->Close().ok());
        const std::string want = limit < 0 ? data : data.substr(0, static_cast<size_t>(limit));
        EXPECT_EQ(*copied, static_cast<int64_t>(want.size())) << c.what << ", " << size;
        EXPECT_TRUE(ReadFileOr(*c.to / "dst") == want) << c.what << ", " << size;
      }
    }
  }
}

// A pipe refuses copy_file_range for its own reasons; the copy still reads
// it to its end, and files copied after it are whole.
TEST(CopyDataTest, FromAPipeThenFromAFile) {
  TempDir dir;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::write(fds[1], "piped", 5), 5);
  ::close(fds[1]);
  File pipe_in(fds[0], "pipe");
  auto out = File::Open(dir / "from-pipe", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_TRUE(out.ok());
  auto copied = CopyData(pipe_in, *out);
  ASSERT_TRUE(copied.ok()) << copied.error().message();
  EXPECT_EQ(*copied, 5);
  ASSERT_TRUE(out->Close().ok());
  EXPECT_EQ(ReadFileOr(dir / "from-pipe"), "piped");

  const std::string data = Bytes(100000);
  WriteFile(dir / "src", data);
  auto in = File::Open(dir / "src", O_RDONLY);
  auto file_out = File::Open(dir / "dst", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_TRUE(in.ok() && file_out.ok());
  auto file_copied = CopyData(*in, *file_out);
  ASSERT_TRUE(file_copied.ok());
  ASSERT_TRUE(file_out->Close().ok());
  EXPECT_TRUE(ReadFileOr(dir / "dst") == data);
}

}  // namespace
}  // namespace vt::fs
