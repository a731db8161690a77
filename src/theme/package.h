// Package intake: recognising a theme package (a ZIP archive or a tar archive
// compressed with gzip), measuring what it declares, refusing entry kinds
// other than directories and regular files, unpacking it into a private
// staging directory with every name confined to that directory and the
// written bytes capped, and finding the directory that holds the manifest.
//
// Every function here works on a package file and a staging directory that
// belong to one install; nothing is shared, so any thread may call them. Each
// of sniffFormat, measure and extract opens the package file on its own and
// closes it, and any decompressor, on every exit; the file is never changed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "util/error.h"
#include "util/reader.h"
#include "util/result.h"

namespace vt::theme {

// The container of a package: "zip" or "tar.gz". Other values can be built
// (for callers that carry a format as text) and are refused by measure and
// extract.
class PackageFormat {
 public:
  static PackageFormat Zip() { return PackageFormat("zip"); }
  static PackageFormat TarGz() { return PackageFormat("tar.gz"); }
  explicit PackageFormat(std::string value) : value_(std::move(value)) {}

  const std::string& String() const { return value_; }
  bool operator==(const PackageFormat& other) const = default;

 private:
  std::string value_;
};

// The package file as uploaded.
inline constexpr int64_t maxUploadBytes = 67108864;  // 64 MiB
// The sum of the sizes the entries declare, and separately the bytes actually
// written while unpacking.
inline constexpr int64_t maxUnpackedBytes = 268435456;  // 256 MiB
// Entries of a package, directories included.
inline constexpr int64_t maxEntries = 20000;

// Said by sanitizeRel for an entry that names the package root itself; the
// entry is skipped. Compare with Error::Is; it is never reported.
extern const Error errSkipEntry;

// What an archive entry is, by the kind tables of the two containers.
enum class EntryKind { kDirectory, kRegular, kSymlink, kHardLink, kSpecial };

// One record of a ZIP archive's central directory, as far as intake needs it.
struct ZipEntry {
  std::string name;                // as stored; may hold any byte
  uint16_t version_made_by = 0;    // host system in the high byte
  uint32_t external_attrs = 0;     // Unix mode in the top 16 bits on Unix hosts
  uint64_t uncompressed_size = 0;  // zip64 size when the record has one
};

// One tar entry, with pax extended headers and GNU long-name and long-link
// records of the entries before it already applied.
struct TarHeader {
  std::string name;      // as stored (after the long-name records)
  std::string linkname;  // as stored
  char typeflag = '0';   // raw, never normalised
  int64_t size = 0;      // declared size
};

EntryKind zipEntryKind(const ZipEntry& entry);
EntryKind tarEntryKind(const TarHeader& header);

// The format from the first bytes of the file at `path`; its name plays no
// part.
Result<PackageFormat> sniffFormat(const std::string& path);

struct PackageSize {
  int64_t total = 0;    // declared unpacked bytes
  int64_t entries = 0;  // directories included
};
// Adds up what the package declares and refuses forbidden entry kinds before
// anything is unpacked.
Result<PackageSize> measure(const std::string& path, const PackageFormat& format);

// Unpacks the package into `staging`, an existing empty directory. On failure
// what was written stays for the caller to remove.
Error extract(const std::string& path, const PackageFormat& format, const std::string& staging);

// Streams `data` into a new or truncated file at `target` (0644), reading at
// most what keeps the running total one byte past maxUnpackedBytes. `written`
// is the running total before this entry; gives the new total.
Result<int64_t> writeEntry(const std::string& target, Reader& data, int64_t written);

// Nothing when the entry's kind is accepted, else the refusal.
Error checkZipEntry(const ZipEntry& entry);
Error checkTarEntry(const TarHeader& header);

// The cleaned relative path for an entry name as stored in the archive;
// errSkipEntry for the package root itself; an error for a name that is not
// a plain relative path inside the root.
Result<std::string> sanitizeRel(std::string_view name);
// root joined with rel, refused when it would leave root. A second guard
// behind sanitizeRel.
Result<std::string> under(const std::string& root, const std::string& rel);

// The directory inside `staging` that holds theme.json: staging itself, or
// its single top-level directory.
Result<std::string> packageRoot(const std::string& staging);

}  // namespace vt::theme
