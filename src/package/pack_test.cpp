// The package writer read back through the intake: the same tree comes out,
// the bytes depend only on the tree, and what the intake would refuse is
// refused before anything is written.
#include "package/pack.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <random>

#include "package/package.h"
#include "util/tempdir_testutil.h"

namespace vt::package {
namespace {

using testing::MakeDirs;
using testing::MakeLink;
using testing::ReadFileOr;
using testing::TempDir;
using testing::TreeListing;
using testing::WriteFile;

class PackTest : public ::testing::Test {
 protected:
  TempDir tmp_;
  std::string src_ = tmp_ / "src";

  // Packs src_ into `name` under tmp_; gives the package's path.
  std::string Pack(const std::string& name) {
    auto entries = PackEntries(src_);
    EXPECT_TRUE(entries.ok()) << entries.error().message();
    const std::string out = tmp_ / name;
    auto file = fs::File::Open(out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_TRUE(file.ok());
    auto size = WriteZip(src_, *entries, &*file);
    EXPECT_TRUE(size.ok()) << size.error().message();
    auto measured = WriteZip(src_, *entries, nullptr);
    EXPECT_TRUE(measured.ok());
    struct stat st;
    EXPECT_EQ(::stat(out.c_str(), &st), 0);
    EXPECT_EQ(*size, st.st_size);
    EXPECT_EQ(*measured, st.st_size);  // measuring alone gives the same size
    return out;
  }

  void MakeTree() {
    WriteFile(src_ + "/theme.json", R"({"name":"t"})");
    WriteFile(src_ + "/www/index.html", "<!DOCTYPE html>");
    MakeDirs(src_ + "/www/static/empty");
    WriteFile(src_ + "/www/static/空的.css", "");
    WriteFile(src_ + "/www/static/a b/c.js", std::string(300000, 'x') + "tail");
    WriteFile(src_ + "/www/static/Z.txt", "upper case sorts first");
  }
};

TEST_F(PackTest, IntakeReadsBackTheSameTree) {
  MakeTree();
  const std::string pkg = Pack("p.vtheme");
  auto format = sniffFormat(pkg);
  ASSERT_TRUE(format.ok());
  EXPECT_EQ(*format, PackageFormat::Zip());
  auto size = measure(pkg, *format);
  ASSERT_TRUE(size.ok()) << size.error().message();
  EXPECT_EQ(size->entries, 9);  // 4 directories and 5 files
  EXPECT_EQ(size->total, 12 + 15 + 300004 + 22);

  const std::string stage = tmp_ / "stage";
  MakeDirs(stage);
  Error err = extract(pkg, *format, stage);
  ASSERT_TRUE(err.ok()) << err.message();
  EXPECT_EQ(TreeListing(stage), TreeListing(src_));
  auto root = packageRoot(stage, "theme.json");
  ASSERT_TRUE(root.ok());
  EXPECT_EQ(*root, stage);
}

TEST_F(PackTest, SameTreeSameBytes) {
  MakeTree();
  const std::string first = ReadFileOr(Pack("1.vtheme"));
  // Times and modes of the sources play no part.
  ASSERT_EQ(::chmod((src_ + "/www/static/Z.txt").c_str(), 0600), 0);
  struct timespec times[2] = {{1, 0}, {1, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (src_ + "/www/index.html").c_str(), times, 0), 0);
  EXPECT_EQ(ReadFileOr(Pack("2.vtheme")), first);
  WriteFile(src_ + "/www/static/Z.txt", "changed");
  EXPECT_NE(ReadFileOr(Pack("3.vtheme")), first);
}

TEST_F(PackTest, EntriesInArchiveOrder) {
  MakeTree();
  auto entries = PackEntries(src_);
  ASSERT_TRUE(entries.ok());
  std::vector<std::string> names;
  for (const PackEntry& e : *entries) names.push_back(e.rel + (e.dir ? "/" : ""));
  EXPECT_EQ(names,
            (std::vector<std::string>{"theme.json", "www/", "www/index.html", "www/static/",
                                      "www/static/Z.txt", "www/static/a b/", "www/static/a b/c.js",
                                      "www/static/empty/", "www/static/空的.css"}));
}

TEST_F(PackTest, RefusesWhatTheIntakeRefuses) {
  const struct {
    const char* what;
    void (*make)(const std::string& src);
    std::string want;
  } cases[] = {
      {"link", [](const std::string& s) { MakeLink("theme.json", s + "/www/l"); },
       "目录内含符号链接，无法打包: www/l"},
      {"fifo", [](const std::string& s) { ::mkfifo((s + "/www/p").c_str(), 0644); },
       "目录内含非常规文件，无法打包: www/p"},
      {"backslash", [](const std::string& s) { WriteFile(s + "/www/a\\b", ""); },
       "主题包内含非法路径（反斜杠）: \"www/a\\\\b\""},
      {"control", [](const std::string& s) { WriteFile(s + "/www/a\tb", ""); },
       "主题包内含非法路径（控制字符）: \"www/a\\tb\""},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    const std::string src = tmp / "src";
    WriteFile(src + "/theme.json", "{}");
    MakeDirs(src + "/www");
    c.make(src);
    auto entries = PackEntries(src);
    ASSERT_FALSE(entries.ok()) << c.what;
    EXPECT_EQ(entries.error().message(), c.want) << c.what;
  }
}

TEST_F(PackTest, FileGrownSinceTheWalkIsRefused) {
  MakeTree();
  auto entries = PackEntries(src_);
  ASSERT_TRUE(entries.ok());
  WriteFile(src_ + "/www/index.html", "<!DOCTYPE html> and more");
  auto size = WriteZip(src_, *entries, nullptr);
  ASSERT_FALSE(size.ok());
  EXPECT_EQ(size.error().message(), "打包时文件有变动: www/index.html");
}

// A directory of the walk swapped for a link before the files are read (as
// another process could between the walk and the read): the read fails and
// no byte from outside reaches the package.
TEST_F(PackTest, DirectorySwappedForALinkAfterTheWalkIsNotFollowed) {
  MakeTree();
  // Random bytes: deflate stores them as they are, so they would show.
  std::mt19937 random(3);
  std::string secret(65536, '\0');
  for (char& c : secret) c = static_cast<char>(random());
  WriteFile(tmp_ / "outside/c.js", secret);
  auto entries = PackEntries(src_);
  ASSERT_TRUE(entries.ok()) << entries.error().message();
  ASSERT_EQ(::rename((src_ + "/www/static/a b").c_str(), (tmp_ / "moved").c_str()), 0);
  MakeLink(tmp_ / "outside", src_ + "/www/static/a b");

  const std::string out = tmp_ / "p.vtheme";
  auto file = fs::File::Open(out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_TRUE(file.ok());
  auto size = WriteZip(src_, *entries, &*file);
  ASSERT_FALSE(size.ok());
  EXPECT_EQ(size.error().message(), "打包时读取 www/static/a b/c.js 失败: open " + src_ +
                                        "/www/static/a b/c.js: not a directory");
  EXPECT_EQ(ReadFileOr(out).find(secret.substr(30000, 64)), std::string::npos);
  EXPECT_EQ(WriteZip(src_, *entries, nullptr).error().message(), size.error().message());

  // A link where the walk would go down is refused by the walk itself.
  EXPECT_EQ(PackEntries(src_).error().message(), "目录内含符号链接，无法打包: www/static/a b");
}

}  // namespace
}  // namespace vt::package
