/*
 * Hands paths with an embedded NUL to the wrappers of util/fs and checks that they fail without
 * touching the tree. A table pairs calls with the word their error must start with, one loop runs
 * them, and a listing taken beforehand is compared at the end.
 */
#include "util/fs.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <functional>

#include "util/tempdir_testutil.h"

namespace vt::fs {
namespace {

using namespace std::string_literals;
using vt::testing::TempDir;
using vt::testing::TreeListing;
using vt::testing::WriteFile;

// A path holding a NUL names another file than the part before the NUL; no
// wrapper may act on that shorter path.
TEST(FsTest, PathsWithNulAreRefusedBeforeAnyCall) {
  TempDir dir;
  WriteFile(dir / "alpha/www/index.html", "x");
  WriteFile(dir / "beta", "b");
  const std::string before = TreeListing(dir.path());
  // The s suffix keeps the NUL in the string; a plain literal would end there and name the real
  // alpha directory.
  const std::string alpha = dir / "alpha\0"s;
  // Cut at its NUL, this is the temporary directory itself, so an unchecked RemoveAll would delete
  // the whole fixture.
  const std::string store_root = dir.path() + "/\0"s;

  // The word is the failing operation, not always the wrapper: ReadDir reports "open" and MkdirAll
  // "mkdir".
  const std::pair<const char*, std::function<Error()>> calls[] = {
      {"stat", [&] { return Stat(alpha).error(); }},
      {"lstat", [&] { return Lstat(alpha).error(); }},
      {"open", [&] { return ReadDir(alpha).error(); }},
      {"mkdir", [&] { return Mkdir(dir / "new\0x"s, 0755); }},
      {"mkdir", [&] { return MkdirAll(dir / "new\0x/y"s, 0755); }},
      {"remove", [&] { return Remove(dir / "beta\0"s); }},
      {"RemoveAll", [&] { return RemoveAll(alpha); }},
      {"RemoveAll", [&] { return RemoveAll(store_root); }},
      {"rename", [&] { return Rename(dir / "beta\0"s, dir / "gamma"); }},
      {"rename", [&] { return Rename(dir / "beta", dir / "alpha\0"s); }},
      {"symlink", [&] { return Symlink("beta", dir / "link\0x"s); }},
      {"readlink", [&] { return Readlink(dir / "beta\0"s).error(); }},
      {"open", [&] { return File::Open(dir / "beta\0"s, O_RDONLY).error(); }},
  };
  for (const auto& [op, call] : calls) {
    Error err = call();
    ASSERT_FALSE(err.ok()) << op;
    EXPECT_EQ(err.message().substr(0, std::string(op).size()), op);
    EXPECT_NE(err.message().find(": invalid argument"), std::string::npos) << err.message();
  }
  EXPECT_EQ(TreeListing(dir.path()), before);
}

}  // namespace
}  // namespace vt::fs
