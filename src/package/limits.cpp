// The package limits a package is held to before anything is unpacked: the
// upload's size, and the unpacked size and entry count it declares. The
// bytes actually written while unpacking are capped where they are written
// (write_entry.cpp).
#include "package/containers.h"
#include "package/package.h"
#include "util/text.h"

namespace vt::package {

namespace {

constexpr int64_t kMB = 1048576;

}  // namespace

Error CheckPackageBytes(int64_t bytes) {
  if (bytes > maxUploadBytes) {
    return Error::New(
        Sprintf("主题包过大（上限 %lld MB）", static_cast<long long>(maxUploadBytes / kMB)));
  }
  if (bytes == 0) return Error::New("上传内容为空");
  return {};
}

Result<int64_t> ReceivePackage(Reader& in, const WriteFunc& write) {
  // One byte past the cap is enough to refuse; the rest stays unread.
  auto copied = CopyAtMost(in, maxUploadBytes + 1, write);
  if (!copied.ok()) return Error::Wrap("读取上传内容失败: ", copied.error());
  Error err = CheckPackageBytes(*copied);
  if (!err.ok()) return err;
  return *copied;
}

Error CheckDeclared(const PackageSize& size) {
  if (size.total > maxUnpackedBytes) {
    return Error::New(Sprintf("主题包解压后过大（%lld MB，上限 %lld MB）",
                              static_cast<long long>(size.total / kMB),
                              static_cast<long long>(maxUnpackedBytes / kMB)));
  }
  if (size.entries > maxEntries) {
    return Error::New(Sprintf("主题包文件过多（%lld 个，上限 %lld）",
                              static_cast<long long>(size.entries),
                              static_cast<long long>(maxEntries)));
  }
  return {};
}

bool pastLimits(const PackageSize& size) {
  return size.total > maxUnpackedBytes || size.entries > maxEntries;
}

Result<MeasuredPackage> MeasurePackage(const std::string& pkg) {
  auto format = sniffFormat(pkg);
  if (!format.ok()) return format.error();
  auto declared = measure(pkg, *format);
  if (!declared.ok()) return declared.error();
  Error err = CheckDeclared(*declared);
  if (!err.ok()) return err;
  return MeasuredPackage{*format, *declared};
}

}  // namespace vt::package
