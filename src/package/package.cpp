// Recognising a package and choosing the container's reader.
#include "package/package.h"

#include <fcntl.h>

#include <limits>

#include "package/containers.h"

namespace vt::package {

namespace {

// Sniffing, measuring and extracting each open the package by path, and the last two pass the open
// file to the zip or tar.gz reader that matches the format they are given. A PackageFormat can be
// built from arbitrary text, so any other value ends here, quoted in the message.
Error unsupported(const PackageFormat& format) {
  return Error::New("不支持的主题包格式: " + format.String());
}

}  // namespace

int64_t addSize(int64_t total, uint64_t n) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  // Compares with the room left instead of adding first, so the check cannot overflow. With a
  // total of 10, an n above INT64_MAX - 10 gives INT64_MAX. The total must not be negative.
  if (n > static_cast<uint64_t>(kMax - total)) return kMax;
  return total + static_cast<int64_t>(n);
}

Result<PackageFormat> sniffFormat(const std::string& path) {
  auto file = fs::File::Open(path, O_RDONLY);
  if (!file.ok()) return file.error();
  unsigned char head[4];
  size_t have = 0;
  // A read may return fewer bytes than asked for, so this loops until all four are in.
  while (have < sizeof head) {
    auto got = file->Read(head + have, sizeof head - have);
    // A failed read gives the same message as a file that ends early.
    if (!got.ok() || *got == 0) return Error::New("无法识别主题包格式（内容过短）");
    have += *got;
  }
  // Two bytes decide the format, although a file shorter than four is already refused.
  if (head[0] == 0x50 && head[1] == 0x4B) return PackageFormat::Zip();
  if (head[0] == 0x1F && head[1] == 0x8B) return PackageFormat::TarGz();
  return Error::New("无法识别主题包格式：需要 zip 或 tar.gz（.vtheme）");
}

Result<PackageSize> measure(const std::string& path, const PackageFormat& format) {
  auto file = fs::File::Open(path, O_RDONLY);
  if (!file.ok()) return file.error();
  if (format == PackageFormat::Zip()) return measureZip(*file);
  if (format == PackageFormat::TarGz()) return measureTarGz(*file);
  return unsupported(format);
}

Error extract(const std::string& path, const PackageFormat& format, const std::string& staging,
              const PackageSize& measured) {
  auto file = fs::File::Open(path, O_RDONLY);
  if (!file.ok()) return file.error();
  if (format == PackageFormat::Zip()) return extractZip(*file, staging);
  if (format == PackageFormat::TarGz()) return extractTarGz(*file, staging, measured.split.get());
  return unsupported(format);
}

}  // namespace vt::package
