#include "theme/theme_check.h"

#include <stdlib.h>

#include "package/package.h"
#include "theme/disk_names.h"
#include "theme/intake.h"
#include "theme/reading.h"
#include "theme/staging.h"
#include "util/path.h"
#include "util/text.h"

namespace vt::theme {

namespace {

// The checks of an unpacked package root, or of a directory to be packed:
// the reading an install makes of it, with every refusal and warning.
void CheckRoot(const std::string& root, CheckReport& r) {
  ThemeFindings f = InspectTheme(root, Rules::kInstalled);
  for (const Error& err : f.errors) r.errors.push_back(err.message());
  if (f.theme) {
    r.name = f.theme->manifest.Name;
    r.label = f.theme->manifest.DisplayName();
    // Install refuses these names under the store lock, where the store's
    // own files are; a check has no store, so it refuses them always.
    Error err = CheckStoreName(r.name);
    if (!err.ok()) r.errors.push_back(err.message());
  }
  r.warnings = std::move(f.warnings);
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
