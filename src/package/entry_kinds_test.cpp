#include <gtest/gtest.h>

#include "package/archive_testutil.h"
#include "package/entry.h"

namespace vt::package {
namespace {

using testing::UnixAttrs;
using testing::ZipHost;

char kindLetter(EntryKind k) {
  switch (k) {
    case EntryKind::kDirectory:
      return 'D';
    case EntryKind::kRegular:
      return 'R';
    case EntryKind::kSymlink:
      return 'L';
    case EntryKind::kHardLink:
      return 'H';
    case EntryKind::kSpecial:
      return 'S';
  }
  return '?';
}

// Attribute kinds, in the order of the letters in the table below.
const uint32_t kAttrs[] = {
    UnixAttrs(0040755),         // Unix directory
    UnixAttrs(0120777),         // Unix symbolic link
    UnixAttrs(0010644),         // FIFO
    UnixAttrs(0020644),         // character device
    UnixAttrs(0060644),         // block device
    UnixAttrs(0140755),         // socket
    UnixAttrs(0100644),         // regular file
    0,                          // nothing set
    0x10,                       // MS-DOS directory bit
    UnixAttrs(0100644) | 0x10,  // Unix regular file with the DOS bit
    UnixAttrs(0170000),         // unknown Unix file type
};

TEST(ZipEntryKindTest, HostByAttributeTable) {
  const struct {
    unsigned host;
    const char* kinds;  // one letter per attribute kind above
  } cases[] = {
      {0, "RRRRRRRRDDR"},  {3, "DLSSSSRRRRR"},  {10, "RRRRRRRRRRR"},
      {11, "RRRRRRRRDDR"}, {14, "RRRRRRRRDDR"}, {19, "DLSSSSRRRRR"},
  };
  for (const auto& c : cases) {
    std::string got, got_slash;
    for (uint32_t attrs : kAttrs) {
      got += kindLetter(zipEntryKind({"a", ZipHost(c.host), attrs, 0}));
      got_slash += kindLetter(zipEntryKind({"a/", ZipHost(c.host), attrs, 0}));
    }
    EXPECT_EQ(got, c.kinds) << "host " << c.host;
    // A trailing slash makes a directory of everything, links included.
    EXPECT_EQ(got_slash, std::string(std::size(kAttrs), 'D')) << "host " << c.host;
  }
}

TEST(CheckZipEntryTest, Messages) {
  const struct {
    ZipEntry entry;
    std::string want;
  } cases[] = {
      {{"www/", ZipHost(3), UnixAttrs(0120777), 0}, ""},
      {{"www/index.html", ZipHost(3), UnixAttrs(0100644), 5}, ""},
      {{"www/static", ZipHost(19), UnixAttrs(0040755), 0}, ""},
      {{"www/link", ZipHost(3), UnixAttrs(0120777), 5}, "主题包内含符号链接，已拒绝: www/link"},
      {{"www/pipe", ZipHost(19), UnixAttrs(0010644), 0}, "主题包内含非常规文件，已拒绝: www/pipe"},
      {{"dev/sda", ZipHost(3), UnixAttrs(0060600), 0}, "主题包内含非常规文件，已拒绝: dev/sda"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(checkZipEntry(c.entry).message(), c.want) << c.entry.name;
  }
}

TEST(CheckTarEntryTest, FlagTable) {
  const struct {
    char flag;
    std::string name;
    char kind;
    std::string want;
  } cases[] = {
      {'0', "a.txt", 'R', ""},
      {'\0', "a.txt", 'R', ""},
      {'\0', "dir/", 'D', ""},
      {'5', "dir", 'D', ""},
      {'1', "hard", 'H', "主题包内含链接，已拒绝: hard"},
      {'2', "soft", 'L', "主题包内含链接，已拒绝: soft"},
      {'3', "tty", 'S', "主题包内含非常规条目（'3'），已拒绝: tty"},
      {'4', "sda", 'S', "主题包内含非常规条目（'4'），已拒绝: sda"},
      {'6', "fifo", 'S', "主题包内含非常规条目（'6'），已拒绝: fifo"},
      {'7', "contig", 'S', "主题包内含非常规条目（'7'），已拒绝: contig"},
      {'S', "sparse", 'S', "主题包内含非常规条目（'S'），已拒绝: sparse"},
      {'D', "dumpdir/", 'S', "主题包内含非常规条目（'D'），已拒绝: dumpdir/"},
      {'A', "vendor", 'S', "主题包内含非常规条目（'A'），已拒绝: vendor"},
      {'\x01', "odd", 'S', "主题包内含非常规条目（'\\x01'），已拒绝: odd"},
  };
  for (const auto& c : cases) {
    TarHeader h{c.name, "", c.flag, 0};
    EXPECT_EQ(kindLetter(tarEntryKind(h)), c.kind) << c.name;
    EXPECT_EQ(checkTarEntry(h).message(), c.want) << c.name;
  }
}

}  // namespace
}  // namespace vt::package
