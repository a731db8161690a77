// Package intake: recognising a theme package (a ZIP archive or a tar archive
// compressed with gzip), measuring what it declares, refusing entry kinds
// other than directories and regular files, unpacking it into a private
// staging directory with every name confined to that directory and the
// written bytes capped, and finding the directory that holds the manifest.
// This is the library's whole public face; Install is its caller.
//
// Every function here works on a package file and a staging directory that
// belong to one install, and any thread may call them. Each of sniffFormat,
// measure and extract opens the package file on its own and closes it, and
// any decompressor, on every exit; the file is never changed. measure of a
// large tar.gz also says where its stream may be split (tar_split.h), for
// the extract of the same file to unpack both halves at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "util/error.h"
#include "util/reader.h"
#include "util/result.h"

namespace vt::package {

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

// ---- The limits, checked before anything is unpacked (limits.cpp) ----
// Refuses a package of `bytes` bytes: empty, or over maxUploadBytes.
Error CheckPackageBytes(int64_t bytes);
// Copies a package from `in` through `write`, reading at most one byte past
// maxUploadBytes: the bytes copied, or the refusal (a read that failed, an
// empty package, one over the limit).
Result<int64_t> ReceivePackage(Reader& in, const WriteFunc& write);

// The format from the first bytes of the file at `path`; its name plays no
// part.
Result<PackageFormat> sniffFormat(const std::string& path);

struct TarSplitPlan;

struct PackageSize {
  int64_t total = 0;    // declared unpacked bytes
  int64_t entries = 0;  // directories included
  // Where a tar.gz of 4 MiB or more may be unpacked in two halves at once;
  // null for the rest. Only the extract of the file measured may use it.
  std::shared_ptr<const TarSplitPlan> split;
};
// Adds up what the package declares and refuses forbidden entry kinds before
// anything is unpacked. Reading stops at the entry whose declared size or
// count passes a limit: the size then is what was counted up to it (no
// split), which CheckDeclared refuses, and nothing after it is read, so a
// fault further on is never seen.
Result<PackageSize> measure(const std::string& path, const PackageFormat& format);

// Refuses a declared (or walked) size over maxUnpackedBytes or maxEntries.
Error CheckDeclared(const PackageSize& size);

struct MeasuredPackage {
  PackageFormat format = PackageFormat::Zip();
  PackageSize size;
};
// The format and declared size of the package file at `pkg`, refused when
// either is not accepted or the declared size breaks the limits.
Result<MeasuredPackage> MeasurePackage(const std::string& pkg);

// Unpacks the package into `staging`, an existing empty directory, with
// `measured` the measure of the same file (for its split); on failure what
// was written stays for the caller to remove.
Error extract(const std::string& path, const PackageFormat& format, const std::string& staging,
              const PackageSize& measured = {});

// The directory inside `staging` that holds the manifest file named
// `manifest`: staging itself, or its single top-level directory.
Result<std::string> packageRoot(const std::string& staging, std::string_view manifest);

}  // namespace vt::package
