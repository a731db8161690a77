// sniffFormat, measure and extract over ZIP packages built byte by byte.
#include <gtest/gtest.h>

#include "package/archive_testutil.h"
#include "package/entry.h"
#include "package/package.h"
#include "util/tempdir_testutil.h"
#include "util/text.h"

namespace vt::package {
namespace {

using testing::MakeDirs;
using testing::MakeZip;
using testing::ModeOf;
using testing::ReadFileOr;
using testing::TempDir;
using testing::TreeListing;
using testing::UnixAttrs;
using testing::WriteFile;
using testing::ZipHost;
using testing::ZipItem;

class ZipPackageTest : public ::testing::Test {
 protected:
  TempDir tmp_;
  std::string pkg_ = tmp_ / "pkg.vtheme";
  std::string stage_ = tmp_ / "stage";

  void SetUp() override { MakeDirs(stage_); }
  void writePackage(const std::vector<ZipItem>& entries) { WriteFile(pkg_, MakeZip(entries)); }
  std::string extractError() { return extract(pkg_, PackageFormat::Zip(), stage_).message(); }
};

TEST_F(ZipPackageTest, SniffFormat) {
  using namespace std::string_literals;
  const struct {
    std::string bytes, want;
  } cases[] = {
      {"PK\x03", "无法识别主题包格式（内容过短）"},
      {"", "无法识别主题包格式（内容过短）"},
      {"PK\0\0"s, "zip"},
      {"\x1f\x8b\x08\x00"s, "tar.gz"},
      {"\x1f\x8bxx", "tar.gz"},
      {"PK", "无法识别主题包格式（内容过短）"},
      {"<html>", "无法识别主题包格式：需要 zip 或 tar.gz（.vtheme）"},
      {"KP\x03\x04", "无法识别主题包格式：需要 zip 或 tar.gz（.vtheme）"},
  };
  for (const auto& c : cases) {
    WriteFile(pkg_, c.bytes);
    auto got = sniffFormat(pkg_);
    EXPECT_EQ(got.ok() ? got->String() : got.error().message(), c.want) << Quote(c.bytes);
  }
  auto missing = sniffFormat(tmp_ / "nope");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "open " + (tmp_ / "nope") + ": no such file or directory");
}

TEST_F(ZipPackageTest, FourBytesOfPKAreRefusedByTheZipReader) {
  using namespace std::string_literals;
  WriteFile(pkg_, "PK\0\0"s);
  auto m = measure(pkg_, PackageFormat::Zip());
  ASSERT_FALSE(m.ok());
  EXPECT_EQ(m.error().message(), "读取 zip 失败: zip: no valid central directory");
  EXPECT_EQ(extractError(), "读取 zip 失败: zip: no valid central directory");
  EXPECT_EQ(TreeListing(stage_), "");
}

TEST_F(ZipPackageTest, MeasuresAndUnpacksATheme) {
  writePackage({
      {.name = "dark/", .external_attrs = UnixAttrs(0040700)},
      {.name = "dark/theme.json", .data = R"({"name":"dark"})", .deflate = true},
      {.name = "dark/www/index.html", .data = "<html>", .external_attrs = UnixAttrs(0104777)},
      // A directory by the DOS attribute alone, made on Windows.
      {.name = "dark/www/static", .version_made_by = ZipHost(0), .external_attrs = 0x10},
      {.name = "dark/www/static/app.js", .data = std::string(100000, 'j'), .deflate = true},
      {.name = "./", .external_attrs = UnixAttrs(0040755)},  // the root: counted, skipped
  });
  auto m = measure(pkg_, PackageFormat::Zip());
  ASSERT_TRUE(m.ok()) << m.error().message();
  EXPECT_EQ(m->entries, 6);
  EXPECT_EQ(m->total, 15 + 6 + 100000);

  ASSERT_EQ(extractError(), "");
  EXPECT_EQ(TreeListing(stage_),
            "d dark\n"
            "f dark/theme.json {\"name\":\"dark\"}\n"
            "d dark/www\n"
            "f dark/www/index.html <html>\n"
            "d dark/www/static\n"
            "f dark/www/static/app.js " +
                std::string(100000, 'j') + "\n");
  // Modes from the archive are never applied.
  EXPECT_EQ(ModeOf(stage_ + "/dark"), 0755u);
  EXPECT_EQ(ModeOf(stage_ + "/dark/www/index.html"), 0644u);
  auto root = packageRoot(stage_, "theme.json");
  ASSERT_TRUE(root.ok());
  EXPECT_EQ(*root, stage_ + "/dark");
}

TEST_F(ZipPackageTest, Zip64SizesAreHonoured) {
  writePackage(
      {{.name = "big.bin", .data = std::string(70000, 'z'), .deflate = true, .zip64 = true},
       {.name = "small.txt", .data = "ok", .zip64 = true}});
  auto m = measure(pkg_, PackageFormat::Zip());
  ASSERT_TRUE(m.ok()) << m.error().message();
  EXPECT_EQ(m->total, 70002);
  ASSERT_EQ(extractError(), "");
  EXPECT_EQ(ReadFileOr(stage_ + "/big.bin"), std::string(70000, 'z'));
  EXPECT_EQ(ReadFileOr(stage_ + "/small.txt"), "ok");
}

TEST_F(ZipPackageTest, SymlinkIsRefusedBeforeAnythingIsWritten) {
  writePackage({{.name = "www/index.html", .data = "<html>"},
                {.name = "www/evil", .data = "/etc/passwd", .external_attrs = UnixAttrs(0120777)}});
  auto m = measure(pkg_, PackageFormat::Zip());
  ASSERT_FALSE(m.ok());
  EXPECT_EQ(m.error().message(), "主题包内含符号链接，已拒绝: www/evil");

  // The same entry named as a directory is a directory.
  writePackage({{.name = "www/evil/", .external_attrs = UnixAttrs(0120777)}});
  m = measure(pkg_, PackageFormat::Zip());
  ASSERT_TRUE(m.ok()) << m.error().message();
  EXPECT_EQ(m->entries, 1);
  ASSERT_EQ(extractError(), "");
  EXPECT_EQ(TreeListing(stage_), "d www\nd www/evil\n");
}

TEST_F(ZipPackageTest, SpecialFileIsRefused) {
  writePackage(
      {{.name = "fifo", .version_made_by = ZipHost(19), .external_attrs = UnixAttrs(0010644)}});
  auto m = measure(pkg_, PackageFormat::Zip());
  ASSERT_FALSE(m.ok());
  EXPECT_EQ(m.error().message(), "主题包内含非常规文件，已拒绝: fifo");
  EXPECT_EQ(extractError(), "主题包内含非常规文件，已拒绝: fifo");
  EXPECT_EQ(TreeListing(stage_), "");
}

// The central-directory walk stops at the record whose declared size passes
// the limit: a refused entry after it is never looked at, one before it is
// refused by its kind.
TEST_F(ZipPackageTest, MeasureStopsWhereTheDeclaredSizePassesTheLimit) {
  const ZipItem huge{.name = "www/big.bin", .data = "x", .size = maxUnpackedBytes + 1};
  const ZipItem link{
      .name = "www/evil", .data = "/etc/passwd", .external_attrs = UnixAttrs(0120777)};
  const struct {
    std::vector<ZipItem> entries;
    std::string want;
  } cases[] = {
      {{huge, link}, "主题包解压后过大（256 MB，上限 256 MB）"},
      {{link, huge}, "主题包内含符号链接，已拒绝: www/evil"},
  };
  for (const auto& c : cases) {
    writePackage(c.entries);
    auto m = MeasurePackage(pkg_);
    EXPECT_EQ(m.ok() ? "" : m.error().message(), c.want);
  }
  writePackage({huge, link});
  auto m = measure(pkg_, PackageFormat::Zip());
  ASSERT_TRUE(m.ok()) << m.error().message();
  EXPECT_EQ(m->entries, 1);
}

TEST_F(ZipPackageTest, DataThatDisagreesWithItsRecordIsRefused) {
  const std::string page = "<html>theme</html>";
  const struct {
    const char* what;
    ZipItem item;
    std::string want;
    std::string written;  // what stays in the file
  } cases[] = {
      {"stored, wrong CRC",
       {.name = "index.html", .data = page, .crc = 0x12345678},
       "写入 index.html 失败: zip: CRC-32 mismatch",
       page},
      {"deflated, wrong CRC",
       {.name = "index.html", .data = page, .deflate = true, .crc = 0x12345678},
       "写入 index.html 失败: zip: CRC-32 mismatch",
       page},
      // Longer than recorded: only the recorded bytes are read, and the CRC
      // of the whole data does not match them.
      {"longer than recorded",
       {.name = "index.html", .data = page, .size = 6},
       "写入 index.html 失败: zip: CRC-32 mismatch",
       "<html>"},
      {"shorter than recorded",
       {.name = "index.html", .data = page, .size = 100},
       "写入 index.html 失败: zip: data is 18 bytes, the record says 100",
       page},
      {"deflated, shorter than recorded",
       {.name = "index.html", .data = page, .deflate = true, .size = 100},
       "写入 index.html 失败: zip: data is 18 bytes, the record says 100",
       page},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    std::string pkg = tmp / "p", stage = tmp / "s";
    MakeDirs(stage);
    WriteFile(pkg, MakeZip({c.item, {.name = "after.txt", .data = "x"}}));
    EXPECT_EQ(extract(pkg, PackageFormat::Zip(), stage).message(), c.want) << c.what;
    EXPECT_EQ(TreeListing(stage), "f index.html " + c.written + "\n") << c.what;
  }
}

// Bytes that deflate takes to about half: text with a random byte in every
// other word.
std::string halfCompressible(size_t n, uint32_t seed) {
  std::string out;
  out.reserve(n);
  while (out.size() < n) {
    seed = seed * 1103515245u + 12345u;
    out += (seed >> 16) % 2 == 0 ? "theme " : std::string(1, static_cast<char>(seed >> 24));
  }
  out.resize(n);
  return out;
}

// The archive is read in 64 KiB blocks, entries up to 256 KiB are
// decompressed whole and larger ones streamed, on several threads: entries
// of sizes around those bounds, stored and deflated, with and without zip64
// sizes, and runs of small entries whose headers and data cross the blocks,
// all come out byte for byte.
TEST_F(ZipPackageTest, EntriesAcrossReadBlocksUnpackByteForByte) {
  const size_t sizes[] = {0,      1,      700,    65535,  65536,  65537, 131072,
                          262143, 262144, 262145, 300000, 700000, 3};
  std::vector<ZipItem> items;
  std::vector<std::pair<std::string, std::string>> want;
  uint32_t seed = 1;
  for (int round = 0; round < 2; ++round) {
    for (size_t size : sizes) {
      std::string name = Sprintf("www/r%d/f%zu.bin", round, size);
      std::string data = halfCompressible(size, ++seed);
      items.push_back({.name = name, .data = data, .deflate = round == 0, .zip64 = size % 2 == 1});
      want.emplace_back(name, data);
    }
    for (int i = 0; i < 150; ++i) {
      std::string name = Sprintf("www/r%d/small/%03d.css", round, i);
      std::string data = halfCompressible(997 + 13 * i, ++seed);
      items.push_back({.name = name, .data = data, .deflate = i % 3 != 0});
      want.emplace_back(name, data);
    }
  }
  writePackage(items);
  ASSERT_EQ(extractError(), "");
  for (const auto& [name, data] : want) {
    EXPECT_TRUE(ReadFileOr(stage_ + "/" + name) == data) << name;
  }
}

// A bad entry late in a package of many, with later entries still being
// written on other threads when it fails: the outcome is that of unpacking
// in order. Its own failure is reported though a later entry is bad too,
// every entry before it has been written, and nothing after it stays.
TEST_F(ZipPackageTest, BadEntryLateInAManyEntryPackageEndsItAsInOrder) {
  auto page = [](int i) { return std::string(1500 + i, static_cast<char>('a' + i % 26)); };
  // Large enough to be streamed, and slow enough for the entries after it
  // to be written meanwhile.
  const std::string big = halfCompressible(8 << 20, 150);
  const struct {
    const char* what;
    ZipItem bad;
    std::string want;
    std::string left;  // what the bad entry leaves in the staging directory
  } cases[] = {
      {"wrong CRC",
       {.name = "f150", .data = page(150), .deflate = true, .crc = 1},
       "写入 f150 失败: zip: CRC-32 mismatch",
       "f f150 " + page(150) + "\n"},
      {"large, wrong CRC",
       {.name = "f150", .data = big, .deflate = true, .crc = 1},
       "写入 f150 失败: zip: CRC-32 mismatch",
       "f f150 " + big + "\n"},
      {"name leaving the root",
       {.name = "../f150", .data = "x"},
       "主题包内含越界路径，已拒绝: \"../f150\"",
       ""},
      {"unsupported method",
       {.name = "f150", .data = "x", .method_override = 12},
       "解压 f150 失败: zip: unsupported compression method 12",
       ""},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    std::string pkg = tmp / "p", stage = tmp / "s";
    MakeDirs(stage);
    std::vector<ZipItem> items;
    std::string before;
    for (int i = 0; i < 200; ++i) {
      if (i == 150) {
        items.push_back(c.bad);
      } else {
        items.push_back({.name = Sprintf("f%03d", i), .data = page(i), .deflate = i % 2 == 0});
      }
      if (i < 150) before += Sprintf("f f%03d ", i) + page(i) + "\n";
    }
    items[170].crc = 2;  // a second bad entry, later
    WriteFile(pkg, MakeZip(items));
    EXPECT_EQ(extract(pkg, PackageFormat::Zip(), stage).message(), c.want) << c.what;
    EXPECT_TRUE(TreeListing(stage) == before + c.left) << c.what;
  }
}

TEST_F(ZipPackageTest, EntryDataThatCannotBeOpened) {
  writePackage({{.name = "a/b.txt", .data = "abc", .method_override = 12}});
  EXPECT_EQ(extractError(), "解压 a/b.txt 失败: zip: unsupported compression method 12");
}

TEST_F(ZipPackageTest, NameLeavingTheRootStopsAtThatEntry) {
  writePackage({{.name = "first.txt", .data = "1"},
                {.name = "./a/../../escape.txt", .data = "evil"},
                {.name = "last.txt", .data = "3"}});
  auto m = measure(pkg_, PackageFormat::Zip());
  ASSERT_TRUE(m.ok()) << m.error().message();  // names are not looked at here
  EXPECT_EQ(extractError(), "主题包内含越界路径，已拒绝: \"./a/../../escape.txt\"");
  EXPECT_EQ(TreeListing(tmp_.path()),
            "f pkg.vtheme " + ReadFileOr(pkg_) + "\nd stage\nf stage/first.txt 1\n");
}

TEST_F(ZipPackageTest, NamesWithNulOrBackslashOrRootedAreRefused) {
  using namespace std::string_literals;
  const struct {
    std::string name, want;
  } cases[] = {
      {"a\0.txt"s, "主题包内含非法路径（空字节）: \"a\\x00.txt\""},
      {"www\\index.html", "主题包内含非法路径（反斜杠）: \"www\\\\index.html\""},
      {"/tmp/x", "主题包内含绝对路径，已拒绝: \"/tmp/x\""},
  };
  for (const auto& c : cases) {
    writePackage({{.name = c.name, .data = "x"}});
    EXPECT_EQ(extractError(), c.want);
  }
  EXPECT_EQ(TreeListing(stage_), "");
}

TEST_F(ZipPackageTest, LaterEntryOfTheSameNameWins) {
  writePackage({{.name = "a.txt", .data = "first, longer"}, {.name = "./a.txt", .data = "second"}});
  auto m = measure(pkg_, PackageFormat::Zip());
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->entries, 2);
  EXPECT_EQ(m->total, 13 + 6);
  ASSERT_EQ(extractError(), "");
  EXPECT_EQ(TreeListing(stage_), "f a.txt second\n");
}

// An archive without entries is its end record alone, with or without a
// comment: it measures nothing and unpacks nothing, and the package root is
// then missing. An end record whose comment length does not reach the end of
// the file, or that claims a central directory, is no archive.
TEST_F(ZipPackageTest, ArchiveWithoutEntries) {
  using namespace std::string_literals;
  const std::string end = MakeZip({});
  ASSERT_EQ(end.size(), 22u);
  std::string commented = end;
  commented[20] = 3;
  commented += "abc";
  for (const std::string& bytes : {end, commented}) {
    WriteFile(pkg_, bytes);
    auto m = measure(pkg_, PackageFormat::Zip());
    ASSERT_TRUE(m.ok()) << m.error().message();
    EXPECT_EQ(m->entries, 0);
    EXPECT_EQ(m->total, 0);
    EXPECT_EQ(extractError(), "");
    EXPECT_EQ(TreeListing(stage_), "");
    EXPECT_EQ(packageRoot(stage_, "theme.json").error().message(),
              "主题包内未找到 theme.json（应位于包根目录或唯一的顶层目录内）");
  }
  std::string short_comment = end;
  short_comment[20] = 1;
  std::string with_count = end;
  with_count[10] = 1;
  for (const std::string& bytes : {short_comment + "ab", with_count}) {
    WriteFile(pkg_, bytes);
    EXPECT_EQ(measure(pkg_, PackageFormat::Zip()).error().message(),
              "读取 zip 失败: zip: no valid central directory");
    EXPECT_EQ(extractError(), "读取 zip 失败: zip: no valid central directory");
  }
}

TEST_F(ZipPackageTest, UnknownFormatAndMissingFile) {
  writePackage({});
  PackageFormat rar("rar");
  auto m = measure(pkg_, rar);
  ASSERT_FALSE(m.ok());
  EXPECT_EQ(m.error().message(), "不支持的主题包格式: rar");
  EXPECT_EQ(extract(pkg_, rar, stage_).message(), "不支持的主题包格式: rar");
  const std::string missing = "open " + (tmp_ / "gone") + ": no such file or directory";
  EXPECT_EQ(measure(tmp_ / "gone", PackageFormat::Zip()).error().message(), missing);
  EXPECT_EQ(extract(tmp_ / "gone", PackageFormat::Zip(), stage_).message(), missing);
}

}  // namespace
}  // namespace vt::package
