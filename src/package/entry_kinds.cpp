// Entry kinds: which ZIP and tar entries a package may hold. Only directories
// and regular files are accepted; links and every special kind refuse the
// whole package.
#include <sys/stat.h>

#include "package/entry.h"
#include "util/text.h"

namespace vt::package {

namespace {

// Host systems in the high byte of a ZIP entry's version-made-by.
constexpr unsigned kHostMsDos = 0, kHostUnix = 3, kHostNtfs = 11, kHostVfat = 14, kHostOsx = 19;
constexpr uint32_t kDosDirectoryBit = 0x10;

}  // namespace

EntryKind zipEntryKind(const ZipEntry& entry) {
  if (!entry.name.empty() && entry.name.back() == '/') return EntryKind::kDirectory;
  const unsigned host = entry.version_made_by >> 8;
  if (host == kHostUnix || host == kHostOsx) {
    switch ((entry.external_attrs >> 16) & S_IFMT) {
      case S_IFDIR:
        return EntryKind::kDirectory;
      case S_IFLNK:
        return EntryKind::kSymlink;
      case S_IFBLK:
      case S_IFCHR:
      case S_IFIFO:
      case S_IFSOCK:
        return EntryKind::kSpecial;
      default:
        return EntryKind::kRegular;
    }
  }
  if ((host == kHostMsDos || host == kHostNtfs || host == kHostVfat) &&
      (entry.external_attrs & kDosDirectoryBit) != 0) {
    return EntryKind::kDirectory;
  }
  return EntryKind::kRegular;
}

EntryKind tarEntryKind(const TarHeader& header) {
  switch (header.typeflag) {
    case '\0':
      // Old archives mark directories by the trailing slash alone.
      if (!header.name.empty() && header.name.back() == '/') return EntryKind::kDirectory;
      return EntryKind::kRegular;
    case '0':
      return EntryKind::kRegular;
    case '5':
      return EntryKind::kDirectory;
    case '1':
      return EntryKind::kHardLink;
    case '2':
      return EntryKind::kSymlink;
    default:
      return EntryKind::kSpecial;
  }
}

Error checkZipEntry(const ZipEntry& entry) {
  switch (zipEntryKind(entry)) {
    case EntryKind::kDirectory:
    case EntryKind::kRegular:
      return {};
    case EntryKind::kSymlink:
      return Error::New("主题包内含符号链接，已拒绝: " + entry.name);
    default:
      return Error::New("主题包内含非常规文件，已拒绝: " + entry.name);
  }
}

Error checkTarEntry(const TarHeader& header) {
  switch (tarEntryKind(header)) {
    case EntryKind::kDirectory:
    case EntryKind::kRegular:
      return {};
    case EntryKind::kHardLink:
    case EntryKind::kSymlink:
      return Error::New("主题包内含链接，已拒绝: " + header.name);
    default:
      return Error::New("主题包内含非常规条目（" +
                        QuoteRune(static_cast<unsigned char>(header.typeflag)) +
                        "），已拒绝: " + header.name);
  }
}

}  // namespace vt::package
