#include "theme/intake.h"

#include "theme/disk_names.h"
#include "theme/thumbnail.h"
#include "util/fs.h"
#include "util/path.h"
#include "util/text.h"

namespace vt::theme {

namespace {

// An empty entry page would switch the router's UI to a blank page.
Error RequireEntryPage(const std::string& root) {
  auto st = fs::Stat(path::Join({root, kThemeWww, kIndexFile}));
  if (st.ok() && st->st_size == 0) return Error::New(Sprintf("%s/%s 为空", kThemeWww, kIndexFile));
  return {};
}

}  // namespace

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
