#include "theme/theme_check.h"

#include <fcntl.h>
#include <stdlib.h>

#include <set>

#include "package/package.h"
#include "theme/disk_names.h"
#include "theme/intake.h"
#include "theme/page_check.h"
#include "theme/staging.h"
#include "theme/thumbnail.h"
#include "util/path.h"
#include "util/text.h"

namespace vt::theme {

namespace {

bool Within(std::string_view p, std::string_view dir) {
  return p == dir || (p.starts_with(dir) && p.size() > dir.size() && p[dir.size()] == '/');
}

bool HasThumbnail(const std::string& root) {
  for (const ThumbnailKind& kind : kThumbnailKinds) {
    if (fs::FileExists(path::Join({root, std::string(kind.file)}))) return true;
  }
  return false;
}

// The overlay items a switch would leave out or take with another entry.
void CheckOverlays(const std::string& www, const Manifest& m, CheckReport& r) {
  for (const std::string& raw : m.Overlay) {
    const std::string item = path::Clean(raw);
    const std::string q = Quote(raw);
    if (InWebScratch(item)) {
      r.warnings.push_back("overlay " + q + " 是切换器自用的名字，切换时不会放置");
    } else if (Within(item, kStaticDir) || Within(item, kIndexFile)) {
      r.warnings.push_back("overlay " + q +
                           " 位于 static 或 index.html 之内，随它们一起替换，无需列出");
    } else if (!fs::Exists(path::Join({www, item}))) {
      r.warnings.push_back("overlay " + q + ": 主题未提供 www/" + item +
                           "，切换时保留设备原有的文件");
    }
  }
  for (const std::string& owned : firmwareOwned) {
    if (fs::Exists(path::Join({www, kStaticDir, owned}))) {
      r.warnings.push_back(
          Sprintf("主题自带 www/%s/%s，切换后将代替固件的同名目录", kStaticDir, owned.c_str()));
    }
  }
}

// The checks of an unpacked package root, or of a directory to be packed.
void CheckRoot(const std::string& root, CheckReport& r) {
  auto manifest = LoadManifest(root);
  if (!manifest.ok()) r.errors.push_back(manifest.error().message());
  Error layout = ValidateLayout(root);
  if (!layout.ok()) r.errors.push_back(layout.message());
  Error thumbs = ValidateThumbnails(root);
  if (!thumbs.ok()) r.errors.push_back(thumbs.message());
  if (!HasThumbnail(root)) {
    r.warnings.push_back(
        "没有预览图（preview.png、preview.jpg 或 preview.webp），列表中不显示缩略图");
  }
  const std::string www = path::Join({root, kThemeWww});
  if (manifest.ok()) {
    r.name = manifest->Name;
    r.label = manifest->DisplayName();
    Error err = CheckStoreName(manifest->Name);
    if (!err.ok()) r.errors.push_back(err.message());
    if (manifest->Label.empty()) {
      r.warnings.push_back("未设置 label，列表中将显示主题名 " + manifest->Name);
    }
    CheckOverlays(www, *manifest, r);
  }
  if (fs::FileExists(path::Join({www, kIndexFile}))) CheckPageReferences(www, r.errors, r.warnings);
}

std::string ScratchParent() {
  const char* tmp = ::getenv("TMPDIR");
  return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

}  // namespace

Json ToJson(const CheckReport& r) {
  Json j = Json::object();
  j["ok"] = r.ok();
  j["name"] = r.name.empty() ? Json() : Json(r.name);
  if (!r.label.empty()) j["label"] = r.label;
  j["errors"] = r.errors;
  j["warnings"] = r.warnings;
  return j;
}

CheckReport CheckPackageFile(const std::string& pkg) {
  CheckReport r;
  auto refuse = [&](const Error& err) {
    r.errors.push_back(err.message());
    return r;
  };
  auto st = fs::Stat(pkg);
  if (!st.ok()) return refuse(st.error());
  if (!S_ISREG(st->st_mode)) return refuse(Error::New("不是常规文件: " + pkg));
  Error err = package::CheckPackageBytes(st->st_size);
  if (!err.ok()) return refuse(err);
  auto measured = package::MeasurePackage(pkg);
  if (!measured.ok()) return refuse(measured.error());

  auto made = fs::MkdirTemp(ScratchParent(), "vorel-check-", 0700);
  if (!made.ok()) return refuse(Error::Wrap("无法创建临时目录: ", made.error()));
  Staged scratch(*made);
  err = package::extract(pkg, measured->format, scratch.path(), measured->size);
  if (!err.ok()) return refuse(err);
  auto root = package::packageRoot(scratch.path(), kManifestFile);
  if (!root.ok()) return refuse(root.error());
  CheckRoot(*root, r);
  return r;
}

CheckReport CheckThemeDirectory(const std::string& dir, std::vector<package::PackEntry>* entries) {
  CheckReport r;
  auto refuse = [&](const Error& err) {
    r.errors.push_back(err.message());
    return r;
  };
  auto st = fs::Stat(dir);
  if (!st.ok()) return refuse(st.error());
  if (!S_ISDIR(st->st_mode)) return refuse(Error::New("不是目录: " + dir));
  auto listed = package::PackEntries(dir);
  if (!listed.ok()) return refuse(listed.error());
  package::PackageSize size;
  for (const package::PackEntry& e : *listed) {
    size.entries++;
    size.total += e.size;
  }
  Error err = package::CheckDeclared(size);
  if (!err.ok()) return refuse(err);
  // The package's own size, measured by deflating it into nothing.
  auto zipped = package::WriteZip(dir, *listed, nullptr);
  if (!zipped.ok()) return refuse(zipped.error());
  err = package::CheckPackageBytes(*zipped);
  if (!err.ok()) return refuse(err);
  // The package holds the directory's entries at its top, so the intake
  // finds the manifest where it would find it here.
  auto root = package::packageRoot(dir, kManifestFile);
  if (!root.ok()) return refuse(root.error());
  CheckRoot(*root, r);
  if (entries != nullptr) *entries = std::move(*listed);
  return r;
}

}  // namespace vt::theme
