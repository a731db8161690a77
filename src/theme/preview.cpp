// What the daemon's preview listener reads of a stored theme. Nothing here
// writes or locks: a theme replaced or removed while it is previewed answers
// from what is stored at each call.
#include <sys/stat.h>

#include "theme/engine.h"
#include "theme/reading.h"
#include "theme/store.h"
#include "util/path.h"

namespace vt::theme {

namespace {

// A theme directory stands in the store under its own name, not as a link.
bool StoredDir(const std::string& path) {
  auto st = fs::Lstat(path);
  return st.ok() && S_ISDIR(st->st_mode);
}

}  // namespace

Result<PreviewSource> Engine::Previewed(const std::string& name) const {
  if (name == kOfficial) {
    if (!StoredDir(store().officialDir()))
      return Error::New("尚无原始主题备份：当前界面即为设备原始界面");
    // The backup holds every overlay item any theme may have replaced.
    return PreviewSource{kStockLabel, store().overlayUnion()};
  }
  Error err = ValidateName(name);
  if (!err.ok()) return err;
  if (!StoredDir(store().dir(name))) return Error::New("主题不存在: " + name);
  auto theme = ReadTheme(store().dir(name), Rules::kListed);
  if (!theme.ok()) return theme.error();
  return PreviewSource{theme->manifest.DisplayName(), theme->items};
}

Result<fs::File> Engine::OpenPreviewFile(const std::string& name, std::string_view rel) const {
  if (name == kOfficial) return fs::OpenBeneath(ThemeRoot, name + "/" + std::string(rel));
  Error err = ValidateName(name);
  if (!err.ok()) return err;
  return fs::OpenBeneath(ThemeRoot, name + "/" + kThemeWww + "/" + std::string(rel));
}

Result<Thumbnail> Engine::ThumbnailOf(const std::string& name) const {
  Error err = ValidateName(name);
  if (!err.ok()) return err;
  return OpenThumbnail(ThemeRoot, name);
}

}  // namespace vt::theme
