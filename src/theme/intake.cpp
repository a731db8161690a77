#include "theme/intake.h"

#include "theme/disk_names.h"
#include "theme/thumbnail.h"
#include "util/fs.h"
#include "util/path.h"
#include "util/text.h"

namespace vt::theme {

namespace {

constexpr int64_t kMB = 1048576;

// An empty entry page would switch the router's UI to a blank page.
Error RequireEntryPage(const std::string& root) {
  auto st = fs::Stat(path::Join({root, kThemeWww, kIndexFile}));
  if (st.ok() && st->st_size == 0) return Error::New(Sprintf("%s/%s 为空", kThemeWww, kIndexFile));
  return {};
}

}  // namespace

Error CheckPackageBytes(int64_t bytes) {
  if (bytes > package::maxUploadBytes) {
    return Error::New(Sprintf("主题包过大（上限 %lld MB）",
                              static_cast<long long>(package::maxUploadBytes / kMB)));
  }
  if (bytes == 0) return Error::New("上传内容为空");
  return {};
}

Error CheckDeclared(const package::PackageSize& size) {
  if (size.total > package::maxUnpackedBytes) {
    return Error::New(Sprintf("主题包解压后过大（%lld MB，上限 %lld MB）",
                              static_cast<long long>(size.total / kMB),
                              static_cast<long long>(package::maxUnpackedBytes / kMB)));
  }
  if (size.entries > package::maxEntries) {
    return Error::New(Sprintf("主题包文件过多（%lld 个，上限 %lld）",
                              static_cast<long long>(size.entries),
                              static_cast<long long>(package::maxEntries)));
  }
  return {};
}

Result<MeasuredPackage> MeasurePackage(const std::string& pkg) {
  auto format = package::sniffFormat(pkg);
  if (!format.ok()) return format.error();
  auto declared = package::measure(pkg, *format);
  if (!declared.ok()) return declared.error();
  Error err = CheckDeclared(*declared);
  if (!err.ok()) return err;
  return MeasuredPackage{*format, *declared};
}

Result<Manifest> CheckPackageRoot(const std::string& root) {
  auto manifest = LoadManifest(root);
  if (!manifest.ok()) return manifest.error();
  Error err = manifest->ValidateText();
  if (!err.ok()) return err;
  err = ValidateLayout(root);
  if (!err.ok()) return err;
  err = RequireEntryPage(root);
  if (!err.ok()) return err;
  err = ValidateThumbnails(root);
  if (!err.ok()) return err;
  return manifest;
}

Error CheckStoreName(const std::string& name) {
  // A theme directory by these names would stand where the state files go.
  if (KindOfName(Place::kStore, name) == NameKind::kState) {
    return Error::New("保留名，不可用: " + name);
  }
  return {};
}

}  // namespace vt::theme
