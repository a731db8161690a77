// measure and extract over gzip-compressed tar packages built in the tests.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>

#include "package/archive_testutil.h"
#include "package/entry.h"
#include "package/package.h"
#include "package/tar_reader.h"
#include "util/tempdir_testutil.h"

namespace vt::package {
namespace {

using testing::Gzip;
using testing::MakeDirs;
using testing::MakeTar;
using testing::ModeOf;
using testing::PaxRecord;
using testing::ReadFileOr;
using testing::TarItem;
using testing::TempDir;
using testing::TreeListing;
using testing::WriteFile;

// Each test builds a tar in memory, compresses it into one package file and compares what measure
// and extract make of it, by counts, by exact error text and by a listing of the staging
// directory. The helpers turn a result into a string, empty on success, so a test can state the
// expected outcome as text. Extraction runs without a prior measure, so it must find every fault
// by itself, and it keeps writing into the same staging directory for the whole test.
class TarPackageTest : public ::testing::Test {
 protected:
  // Must stay the first member: the two paths below are built from it, and members are initialised
  // in the order of their declaration.
  TempDir tmp_;
  std::string pkg_ = tmp_ / "pkg.vtheme";
  std::string stage_ = tmp_ / "stage";

  void SetUp() override { MakeDirs(stage_); }
  // `members` is the number of gzip members the one tar stream is spread over.
  void writePackage(const std::vector<TarItem>& entries, int members = 1) {
    WriteFile(pkg_, Gzip(MakeTar(entries), members));
  }
  // Names the format outright, so sniffFormat plays no part in these tests.
  Result<PackageSize> measured() { return measure(pkg_, PackageFormat::TarGz()); }
  std::string measureError() {
    auto m = measured();
    return m.ok() ? "" : m.error().message();
  }
  // No PackageSize is passed, so there is no split plan and the package is unpacked as one stream
  // on the whole-file path.
  std::string extractError() { return extract(pkg_, PackageFormat::TarGz(), stage_).message(); }
};

TEST_F(TarPackageTest, MeasuresAndUnpacksEveryHeaderForm) {
  const std::string long_dir = "dark/www/static/" + std::string(120, 'd');
  const std::string gnu_name = long_dir + "/gnu-long-name.css";
  const std::string pax_name = long_dir + "/pax-long-name.js";
  // One entry for each way a header can carry its name, type or size. The "./" entry names the
  // root: measure counts it, while extract has nothing to create for it.
  writePackage({
      {.name = "", .data = PaxRecord("comment", "made by hand"), .typeflag = 'g'},
      {.name = "./", .typeflag = '5'},
      {.name = "dark/", .typeflag = '5', .mode = 0700},
      {.name = "dark/theme.json", .data = R"({"name":"dark"})", .mode = 04777},
      {.name = "dark/www/index.html", .data = "<html>", .typeflag = '\0'},
      {.name = "dark/www/static/", .typeflag = '\0'},  // old-style directory
      {.name = gnu_name, .data = "body{}", .gnu_long_name = true},
      {.name = "ignored-by-pax", .data = "js();", .pax = {{"path", pax_name}}},
      {.name = "dark/www/static/big.bin", .data = std::string(1000, 'b'), .base256_size = true},
      {.name = "dark/www/static/ok.txt", .data = "s"},
  });
  auto m = measured();
  ASSERT_TRUE(m.ok()) << m.error().message();
  EXPECT_EQ(m->entries, 9);  // the global header is not an entry
  // In archive order: theme.json, index.html, the GNU-named file, the pax-named file, big.bin and
  // ok.txt. Directories add nothing.
  EXPECT_EQ(m->total, 15 + 6 + 6 + 5 + 1000 + 1);

  ASSERT_EQ(extractError(), "");
  EXPECT_EQ(ReadFileOr(stage_ + "/" + gnu_name), "body{}");
  EXPECT_EQ(ReadFileOr(stage_ + "/" + pax_name), "js();");
  EXPECT_EQ(ReadFileOr(stage_ + "/dark/www/static/big.bin"), std::string(1000, 'b'));
  EXPECT_EQ(ReadFileOr(stage_ + "/dark/theme.json"), R"({"name":"dark"})");
  EXPECT_FALSE(testing::Exists(stage_ + "/ignored-by-pax"));
  // The archive's own modes, 0700 here and 04777 on theme.json, are not carried over to the disk.
  EXPECT_EQ(ModeOf(stage_ + "/dark"), 0755u);
  EXPECT_EQ(ModeOf(stage_ + "/dark/www/static"), 0755u);
  EXPECT_EQ(ModeOf(stage_ + "/dark/theme.json"), 0644u);
  auto root = packageRoot(stage_, "theme.json");
  ASSERT_TRUE(root.ok());
  EXPECT_EQ(*root, stage_ + "/dark");
}

TEST_F(TarPackageTest, UstarPrefixIsJoinedToTheName) {
  std::string tar = MakeTar({{.name = "index.html", .data = "<p>"}});
  // Put "www/deep" in the prefix field and fix the checksum.
  std::memcpy(&tar[345], "www/deep", 8);
  // A tar checksum is summed with its own eight-byte field read as spaces, so the old value has to
  // be blanked before the loop.
  std::memset(&tar[148], ' ', 8);
  unsigned sum = 0;
  for (int i = 0; i < 512; ++i) sum += static_cast<unsigned char>(tar[i]);
  // Writes six octal digits and a NUL, leaving the eighth byte a space. Six digits are enough: 512
  // bytes of 255 sum to 130560, which is 377000 in octal.
  std::snprintf(&tar[148], 8, "%06o", sum);
  WriteFile(pkg_, Gzip(tar));
  ASSERT_EQ(extractError(), "");
  // The archive holds a single file entry, so both directories were made on the way to the file.
  EXPECT_EQ(TreeListing(stage_), "d www\nd www/deep\nf www/deep/index.html <p>\n");
}

TEST_F(TarPackageTest, PaxSizeAndLinkpathApplyToTheNextEntryOnly) {
  writePackage({
      {.name = "a.txt", .data = "12345", .size = 999, .pax = {{"size", "5"}}},
      {.name = "b.txt", .data = "xy"},
  });
  auto m = measured();
  ASSERT_TRUE(m.ok()) << m.error().message();
  // 5 + 2: the pax size replaces the 999 in the header of a.txt, and b.txt is back to the size in
  // its own header.
  EXPECT_EQ(m->total, 7);
  ASSERT_EQ(extractError(), "");
  EXPECT_EQ(TreeListing(stage_), "f a.txt 12345\nf b.txt xy\n");

  // A pax link path does not make a link acceptable, and the refusal names
  // the pax path.
  writePackage({{.name = "short",
                 .typeflag = '2',
                 .pax = {{"path", "www/long-link"}, {"linkpath", "/etc/shadow"}}}});
  // Only measure runs on this second package; the staging directory still holds the files of the
  // first.
  EXPECT_EQ(measureError(), "主题包内含链接，已拒绝: www/long-link");
}

TEST_F(TarPackageTest, TwoGzipMembersReadAsOneStream) {
  // The 3000-byte file and the entries around it must come out whole wherever the member
  // boundaries fall in the tar.
  writePackage({{.name = "a/", .typeflag = '5'},
                {.name = "a/one.txt", .data = std::string(3000, '1')},
                {.name = "a/two.txt", .data = "2"}},
               3);
  auto m = measured();
  ASSERT_TRUE(m.ok()) << m.error().message();
  EXPECT_EQ(m->entries, 3);
  ASSERT_EQ(extractError(), "");
  EXPECT_EQ(ReadFileOr(stage_ + "/a/one.txt"), std::string(3000, '1'));
  EXPECT_EQ(ReadFileOr(stage_ + "/a/two.txt"), "2");
}

// The stream is inflated on its own thread into 64 KiB buffers: entries
// whose headers and data cross those buffers, in a package of two members,
// come out byte for byte.
TEST_F(TarPackageTest, EntriesAcrossInflateBuffersUnpackByteForByte) {
  std::vector<TarItem> items;
  uint32_t seed = 7;
  // The sizes sit on and around the buffer and block edges. The first file's 512-byte header and
  // 65024 bytes of data fill exactly 65536, so the second header starts right on a buffer edge;
  // 511 and 513 do the same for tar's 512-byte blocks, and 0 has no data block.
  for (size_t size : {65024, 65535, 65536, 65537, 1, 0, 200000, 511, 513, 131072, 3}) {
    std::string data(size, '\0');
    for (char& c : data) {
      // Unsigned arithmetic wraps at 32 bits, so the fixed seed gives the same bytes on every run.
      // The first step from 7 gives 3429651764.
      seed = seed * 1103515245u + 12345u;
      // Takes the top byte, 204 for the first step, because the low bits of such a generator
      // repeat after short periods.
      c = static_cast<char>(seed >> 24);
    }
    items.push_back({.name = "f" + std::to_string(items.size()), .data = data});
  }
  writePackage(items, 2);
  auto m = measured();
  ASSERT_TRUE(m.ok()) << m.error().message();
  EXPECT_EQ(m->entries, static_cast<int64_t>(items.size()));
  ASSERT_EQ(extractError(), "");
  for (const TarItem& item : items) {
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing up to 200000 bytes; the file
    // name is shown instead.
    EXPECT_TRUE(ReadFileOr(stage_ + "/" + item.name) == item.data) << item.name;
  }
}

TEST_F(TarPackageTest, LinksAndSpecialsAreRefusedBeforeAnythingIsWritten) {
  const struct {
    TarItem bad;
    std::string want;
  } cases[] = {
      {{.name = "www/hard", .typeflag = '1', .linkname = "www/index.html"},
       "主题包内含链接，已拒绝: www/hard"},
      {{.name = "www/soft", .typeflag = '2', .linkname = "/etc/passwd"},
       "主题包内含链接，已拒绝: www/soft"},
      {{.name = "www/fifo", .typeflag = '6'}, "主题包内含非常规条目（'6'），已拒绝: www/fifo"},
      {{.name = "www/sparse", .data = "x", .typeflag = 'S'},
       "主题包内含非常规条目（'S'），已拒绝: www/sparse"},
      {{.name = "www/vendor", .typeflag = 'Z'}, "主题包内含非常规条目（'Z'），已拒绝: www/vendor"},
      {{.name = std::string(150, 'l'),
        .typeflag = '2',
        .linkname = std::string(150, 't'),
        .gnu_long_name = true,
        .gnu_long_link = true},
       "主题包内含链接，已拒绝: " + std::string(150, 'l')},
  };
  for (const auto& c : cases) {
    // The good file comes first, so a refusal shows that reading went past an accepted entry.
    writePackage({{.name = "www/index.html", .data = "<html>"}, c.bad});
    EXPECT_EQ(measureError(), c.want);
    // extract checks each entry's kind itself and does not rely on measure having run, hence the
    // same message.
    EXPECT_EQ(extractError(), c.want);
  }
  // extract meets the refused entry after writing the one before it.
  EXPECT_EQ(TreeListing(stage_), "d www\nf www/index.html <html>\n");
}

// The prefix of a message tells when the fault was met. Only opening the gzip reader gives the
// gzip prefix; a fault found later, even a wrong CRC, surfaces while the tar reader asks for the
// next header and so carries the tar prefix.
TEST_F(TarPackageTest, ContainerFailures) {
  using namespace std::string_literals;
  // The cases below cut this by 512-byte blocks: the header is bytes 0 to 511 and the data starts
  // at 512, so keeping 512 + 3 bytes leaves three of the five in "hello".
  const std::string tar = MakeTar({{.name = "a.txt", .data = "hello"}});
  const std::string gz = Gzip(tar);
  std::string bad_trailer = gz;
  // A gzip trailer is four bytes of CRC and then four of length, so this flips a bit of the CRC
  // and leaves the length right.
  bad_trailer[bad_trailer.size() - 8] ^= 0x01;  // CRC-32 of the member
  const struct {
    const char* what;
    std::string bytes, want;
    std::string extract_want = "";  // when extract says something else
  } cases[] = {
      {"gzip of plain text", Gzip("this is not a tar archive, just some text\n"),
       "读取 tar 失败: tar: unexpected end of archive"},
      {"gzip of a non-tar block", Gzip(std::string(512, 'x')),
       "读取 tar 失败: tar: invalid header checksum"},
      {"bad header checksum", Gzip(MakeTar({{.name = "a", .bad_checksum = true}})),
       "读取 tar 失败: tar: invalid header checksum"},
      {"bad gzip method", "\x1f\x8b\x07\x00\x00\x00\x00\x00\x00\x03"s,
       "读取 gzip 失败: gzip: unknown compression method"},
      {"gzip header cut short", "\x1f\x8b\x08"s,
       "读取 gzip 失败: gzip: unexpected end of file in header"},
      {"compressed data cut short", gz.substr(0, gz.size() / 2),
       "读取 tar 失败: gzip: unexpected end of compressed data"},
      {"wrong member CRC", bad_trailer, "读取 tar 失败: gzip: incorrect data check"},
      {"garbage after a member", Gzip(tar.substr(0, 1024)) + "garbage",
       "读取 tar 失败: gzip: incorrect header check"},
      // The entry's data is read by writeEntry, which names the file.
      {"archive cut inside an entry", Gzip(tar.substr(0, 512 + 3)),
       "读取 tar 失败: tar: unexpected end of archive",
       "写入 a.txt 失败: tar: unexpected end of archive"},
      {"extended header with no entry after it",
       Gzip(MakeTar({{.name = "x", .pax = {{"path", "y"}}}}).substr(0, 1024)),
       "读取 tar 失败: tar: archive ends after an extended header"},
      {"bad pax record",
       Gzip(MakeTar({{.name = "x", .pax = {{"path", "y"}}}}).replace(512, 2, "99")),
       "读取 tar 失败: tar: invalid pax record"},
  };
  for (const auto& c : cases) {
    WriteFile(pkg_, c.bytes);
    EXPECT_EQ(measureError(), c.want) << c.what;
    EXPECT_EQ(extractError(), c.extract_want.empty() ? c.want : c.extract_want) << c.what;
  }
}

// measure stops at the header whose declared size or count passes a limit:
// nothing after it is inflated, so a stream cut short after that header, or a
// refused entry after it, is refused by the size instead. Faults before it
// keep their own messages.
TEST_F(TarPackageTest, MeasureStopsWhereALimitIsPassed) {
  // The first size that eleven octal digits cannot hold, since they end at 8 GiB - 1; the entry
  // therefore uses the base-256 form.
  constexpr int64_t k8GiB = int64_t{8} << 30;
  std::mt19937 random(7);
  std::string noise(1 << 20, '\0');
  // Random bytes hardly compress, so half of the compressed stream still reaches far beyond the
  // 512-byte header.
  for (char& c : noise) c = static_cast<char>(random());
  const TarItem huge{.name = "www/zeros.bin", .data = noise, .size = k8GiB, .base256_size = true};
  const TarItem link{.name = "www/soft", .typeflag = '2', .linkname = "/etc/passwd"};
  const std::string cut = Gzip(MakeTar({huge}, false));
  // Entry 20001 passes the limit of 20000, and the link comes after it as entry 20002, where it
  // must not be seen.
  std::vector<TarItem> many(maxEntries + 1, TarItem{.name = "www/", .typeflag = '5'});
  many.push_back(link);
  const std::string too_big = "主题包解压后过大（8192 MB，上限 256 MB）";
  const struct {
    const char* what;
    std::string bytes, want;
  } cases[] = {
      {"stream cut short after the header", cut.substr(0, cut.size() / 2), too_big},
      {"link after the header", Gzip(MakeTar({huge, link})), too_big},
      {"link before the header", Gzip(MakeTar({link, huge})), "主题包内含链接，已拒绝: www/soft"},
      {"broken header before it", Gzip(MakeTar({{.name = "a", .bad_checksum = true}, huge})),
       "读取 tar 失败: tar: invalid header checksum"},
      {"link after one entry too many", Gzip(MakeTar(many)),
       "主题包文件过多（20001 个，上限 20000）"},
  };
  for (const auto& c : cases) {
    WriteFile(pkg_, c.bytes);
    // measure alone returns such a size as a success; the refusals expected here need
    // MeasurePackage, which also applies the limits.
    auto m = MeasurePackage(pkg_);
    EXPECT_EQ(m.ok() ? "" : m.error().message(), c.want) << c.what;
  }

  // What measure gives there is the count up to that header, with no split.
  WriteFile(pkg_, cut.substr(0, cut.size() / 2));
  auto m = measured();
  ASSERT_TRUE(m.ok()) << m.error().message();
  EXPECT_EQ(m->total, k8GiB);
  EXPECT_EQ(m->entries, 1);
  EXPECT_EQ(m->split, nullptr);
}

// A stream that stops on a block boundary is a normal end, with or without zero blocks, and so is
// one with no bytes at all. Compare the plain text in ContainerFailures, which stops inside its
// first block and is an error.
TEST_F(TarPackageTest, EndOfArchive) {
  const std::string one = MakeTar({{.name = "a.txt", .data = "A"}}, false);
  const struct {
    const char* what;
    std::string tar;
    int64_t entries;
  } cases[] = {
      {"empty tar", MakeTar({}), 0},
      {"no data at all", "", 0},
      {"clean end without zero blocks", one, 1},
      {"one zero block", one + std::string(512, '\0'), 1},
      {"a zero block ends it, whatever follows", one + std::string(512, '\0') + "junk", 1},
  };
  for (const auto& c : cases) {
    WriteFile(pkg_, Gzip(c.tar));
    auto m = measured();
    ASSERT_TRUE(m.ok()) << c.what << ": " << m.error().message();
    EXPECT_EQ(m->entries, c.entries) << c.what;
    // The cases share the staging directory, so a.txt is unpacked over its earlier copy and that
    // must succeed too.
    EXPECT_EQ(extractError(), "") << c.what;
  }
}

TEST_F(TarPackageTest, EmptyArchiveUnpacksNothingAndHasNoRoot) {
  writePackage({});
  auto m = measured();
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->total, 0);
  EXPECT_EQ(m->entries, 0);
  ASSERT_EQ(extractError(), "");
  EXPECT_EQ(TreeListing(stage_), "");
  // Unpacking nothing is not an error in itself; an empty package is turned down only when the
  // manifest is looked for.
  EXPECT_EQ(packageRoot(stage_, "theme.json").error().message(),
            "主题包内未找到 theme.json（应位于包根目录或唯一的顶层目录内）");
}

// The header's size decides where an entry's data ends: bytes past it are
// never written, and when they spill into the next block the archive is
// corrupt.
TEST_F(TarPackageTest, DataLongerThanDeclared) {
  // Five bytes are taken and the rest of that 512-byte block is passed over as padding. The other
  // 88 of the 600 bytes lie where the next header should be, and their checksum does not match.
  writePackage({{.name = "a.txt", .data = std::string(600, 'a'), .size = 5},
                {.name = "b.txt", .data = "b"}});
  EXPECT_EQ(measureError(), "读取 tar 失败: tar: invalid header checksum");
  EXPECT_EQ(extractError(), "读取 tar 失败: tar: invalid header checksum");
  // The first entry was complete by its declared size before the fault was met, so it stays on
  // disk.
  EXPECT_EQ(TreeListing(stage_), "f a.txt aaaaa\n");
}

TEST_F(TarPackageTest, NamesAreConfinedAndSkippedAsTheRootWhenTheyNameIt) {
  writePackage({{.name = ".", .typeflag = '5'},
                {.name = "a/../b.txt", .data = "b"},
                {.name = "./x/../../../etc/passwd", .data = "evil"},
                {.name = "never.txt", .data = "n"}});
  // Passes although one name climbs out of the root: names are checked by extract, while measure
  // looks at kinds, sizes and counts.
  auto m = measured();
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->entries, 4);  // the root entry counts
  EXPECT_EQ(extractError(), "主题包内含越界路径，已拒绝: \"./x/../../../etc/passwd\"");
  EXPECT_EQ(TreeListing(tmp_.path()).find("passwd"), std::string::npos);
  // "a/../b.txt" resolves to b.txt inside the root and is written under that name. Unpacking ends
  // at the third entry, so never.txt does not appear.
  EXPECT_EQ(TreeListing(stage_), "f b.txt b\n");
}

TEST_F(TarPackageTest, LaterEntryOfTheSameNameWins) {
  writePackage({{.name = "a.txt", .data = "first, longer"}, {.name = "a.txt", .data = "second"}});
  auto m = measured();
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->entries, 2);
  // 13 + 6: both entries count towards the limits, although only one file remains.
  EXPECT_EQ(m->total, 19);
  ASSERT_EQ(extractError(), "");
  // The second content is the shorter one, so a file overwritten without being truncated would
  // show up as "second longer".
  EXPECT_EQ(TreeListing(stage_), "f a.txt second\n");
}

TEST_F(TarPackageTest, FileWhereADirectoryIsNeeded) {
  writePackage({{.name = "a", .data = "file"}, {.name = "a/b.txt", .data = "b"}});
  // The file "a" is already written when "a/b.txt" needs a directory of that name; it is not
  // replaced, and the error names it.
  EXPECT_EQ(extractError(), "mkdir " + stage_ + "/a: not a directory");
}

TEST(ParseTarNumberTest, Table) {
  using namespace std::string_literals;
  // Text fields are octal, so 17 is 15, and a field that is empty or all NUL is 0. A first byte
  // with its high bit set marks a big-endian binary number instead: the bytes 01 00 at the end
  // give 256. The s suffix keeps the NULs inside the literals, which would otherwise end the
  // string.
  const struct {
    std::string field;
    int64_t want;  // -1: an error
  } cases[] = {
      {"00000000017\0"s, 15},
      {"     17 \0"s, 15},
      {"\0\0\0\0"s, 0},
      {"", 0},
      {"0000008\0"s, -1},
      {"12 34\0"s, -1},
      {"\x80\0\0\0\0\0\0\0\0\0\x01\x00"s, 256},
      {"\x80\x7f\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff"s, -1},  // more than 63 bits
      {"\x80\0\0\0\x7f\xff\xff\xff\xff\xff\xff\xff"s, INT64_MAX},
      {"\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff"s, -1},  // negative
      {"777777777777777777777777"s, -1},                          // too big for 64 bits
  };
  for (const auto& c : cases) {
    auto got = parseTarNumber(c.field);
    // For the refused fields only the failure is checked, not the message.
    if (c.want < 0) {
      EXPECT_FALSE(got.ok()) << ::testing::PrintToString(c.field);
    } else {
      ASSERT_TRUE(got.ok()) << got.error().message();
      EXPECT_EQ(*got, c.want) << ::testing::PrintToString(c.field);
    }
  }
}

}  // namespace
}  // namespace vt::package
