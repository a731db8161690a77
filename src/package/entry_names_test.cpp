#include <gtest/gtest.h>

#include "package/entry.h"
#include "package/package.h"
#include "util/tempdir_testutil.h"

namespace vt::package {
namespace {

using testing::MakeDirs;
using testing::TempDir;
using testing::WriteFile;

constexpr char kSkip[] = "<skip>";

TEST(SanitizeRelTest, Table) {
  using namespace std::string_literals;
  const struct {
    std::string name;
    std::string want;  // the cleaned path, kSkip, or the whole error message
  } cases[] = {
      {"./", kSkip},
      {".", kSkip},
      {"/", kSkip},
      {"", kSkip},
      {"././", kSkip},  // "./" dropped once, then the trailing "/": "." is left
      {"//", "主题包内含绝对路径，已拒绝: \"//\""},
      {"/etc/passwd", "主题包内含绝对路径，已拒绝: \"/etc/passwd\""},
      {"./a/../../b", "主题包内含越界路径，已拒绝: \"./a/../../b\""},
      {"..", "主题包内含越界路径，已拒绝: \"..\""},
      {"../", "主题包内含越界路径，已拒绝: \"../\""},
      {"a/../..x", "..x"},  // a name that merely starts with two dots stays inside
      {"a/../b", "b"},
      {"a/..", "."},  // the root itself, but not skipped
      {"www/static/", "www/static"},
      {"./www//index.html", "www/index.html"},
      {"././x", "x"},
      {"www\\index.html", "主题包内含非法路径（反斜杠）: \"www\\\\index.html\""},
      {"a\0b"s, "主题包内含非法路径（空字节）: \"a\\x00b\""},
      {"\\\0"s, "主题包内含非法路径（空字节）: \"\\\\\\x00\""},  // NUL is tested first
      {"/a\\b", "主题包内含非法路径（反斜杠）: \"/a\\\\b\""},    // backslash before absolute
      {"主题/说明.txt", "主题/说明.txt"},
      {"./../x\n", "主题包内含越界路径，已拒绝: \"./../x\\n\""},
      {"www/static/a\nb.css", "主题包内含非法路径（控制字符）: \"www/static/a\\nb.css\""},
      {"www/\x1b.js", "主题包内含非法路径（控制字符）: \"www/\\x1b.js\""},
      {"www/\xe2\x80\xae"
       "gnp.exe",
       "主题包内含非法路径（控制字符）: \"www/\\u202egnp.exe\""},
      {"www/ａ 全角.png", "www/ａ 全角.png"},
  };
  for (const auto& c : cases) {
    auto got = sanitizeRel(c.name);
    if (c.want == kSkip) {
      ASSERT_FALSE(got.ok()) << c.name;
      EXPECT_TRUE(got.error().Is(errSkipEntry)) << c.name << ": " << got.error().message();
    } else if (got.ok()) {
      EXPECT_EQ(*got, c.want) << c.name;
    } else {
      EXPECT_FALSE(got.error().Is(errSkipEntry)) << c.name;
      EXPECT_EQ(got.error().message(), c.want) << c.name;
    }
  }
}

TEST(SanitizeRelTest, SkipSentinelIsComparedByIdentity) {
  Error same_text = Error::New("skip entry");
  EXPECT_FALSE(same_text.Is(errSkipEntry));
  EXPECT_EQ(errSkipEntry.message(), "skip entry");
}

TEST(UnderTest, Table) {
  const struct {
    std::string root, rel, want;
  } cases[] = {
      {"/s/stage", "a/b", "/s/stage/a/b"},
      {"/s/stage", ".", "/s/stage"},
      {"/s/stage/", "a", "/s/stage/a"},
      {"/s/stage", "/abs", "/s/stage/abs"},  // joined, not taken as absolute
      {"/s/stage", "../x", "主题包内含越界路径，已拒绝: \"../x\""},
      {"/s/stage", "a/../../stage2", "主题包内含越界路径，已拒绝: \"a/../../stage2\""},
      {"/s/stage", "..", "主题包内含越界路径，已拒绝: \"..\""},
      {"rel/stage", "x/../y", "rel/stage/y"},
  };
  for (const auto& c : cases) {
    auto got = under(c.root, c.rel);
    EXPECT_EQ(got.ok() ? *got : got.error().message(), c.want) << c.root << " + " << c.rel;
  }
}

class PackageRootTest : public ::testing::Test {
 protected:
  TempDir tmp_;
  std::string stage_ = tmp_ / "stage";
  void SetUp() override { MakeDirs(stage_); }
};

constexpr char kNotFound[] = "主题包内未找到 theme.json（应位于包根目录或唯一的顶层目录内）";

TEST_F(PackageRootTest, ManifestAtTheRoot) {
  WriteFile(stage_ + "/theme.json", "{}");
  MakeDirs(stage_ + "/www");
  MakeDirs(stage_ + "/other");
  auto got = packageRoot(stage_, "theme.json");
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(*got, stage_);
}

TEST_F(PackageRootTest, SingleTopDirectoryWithLooseFileBeside) {
  WriteFile(stage_ + "/dark/theme.json", "{}");
  WriteFile(stage_ + "/README.md", "read me");
  auto got = packageRoot(stage_, "theme.json");
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(*got, stage_ + "/dark");
}

TEST_F(PackageRootTest, Refusals) {
  const struct {
    const char* what;
    std::vector<std::string> files;
    std::vector<std::string> dirs;
  } cases[] = {
      {"empty", {}, {}},
      {"two top dirs", {"dark/theme.json"}, {"__MACOSX"}},
      {"single dir without manifest", {"dark/www/index.html"}, {}},
      {"manifest two levels down", {"dark/inner/theme.json"}, {}},
      {"manifest is a directory", {}, {"theme.json/x"}},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    std::string stage = tmp / "stage";
    MakeDirs(stage);
    for (const auto& f : c.files) WriteFile(stage + "/" + f, "{}");
    for (const auto& d : c.dirs) MakeDirs(stage + "/" + d);
    auto got = packageRoot(stage, "theme.json");
    ASSERT_FALSE(got.ok()) << c.what;
    EXPECT_EQ(got.error().message(), kNotFound) << c.what;
  }
}

TEST_F(PackageRootTest, UnlistableStagingFailsWithTheFileSystemError) {
  auto got = packageRoot(tmp_ / "missing", "theme.json");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "open " + (tmp_ / "missing") + ": no such file or directory");
}

}  // namespace
}  // namespace vt::package
