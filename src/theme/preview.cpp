// What the daemon's preview listener reads of a stored theme. Nothing here
// writes or locks: a theme replaced or removed while it is previewed answers
// from what is stored at each call.
#include <errno.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "theme/engine.h"
#include "theme/reading.h"
#include "theme/skin.h"
#include "theme/store.h"
#include "util/path.h"

namespace vt::theme {

namespace {

// A theme directory stands in the store under its own name, not as a link.
bool StoredDir(const std::string& path) {
  auto st = fs::Lstat(path);
  return st.ok() && S_ISDIR(st->st_mode);
}

// A composed page as a file of its own, in memory: the preview sends files.
Result<fs::File> PageFile(const std::string& page) {
  const int fd = ::memfd_create("preview-index.html", MFD_CLOEXEC);
  if (fd < 0) return Error::New(std::string("memfd_create: ") + std::strerror(errno));
  fs::File file(fd, kIndexFile);
  Error err = file.Write(page.data(), page.size());
  if (!err.ok()) return err;
  if (::lseek(fd, 0, SEEK_SET) != 0)
    return Error::New(std::string("lseek: ") + std::strerror(errno));
  return file;
}

}  // namespace

// A skin is previewed on the stock UI it restyles: the stock backup (before
// the first backup, the live web root, which is then the stock UI) with the
// skin's files over it and the entry page as a switch composes it.
Result<fs::File> Engine::openSkinPreviewFile(const std::string& name, const Manifest& m,
                                             std::string_view rel) const {
  const bool backup = store().hasStockBackup();
  const std::string stock_root = backup ? ThemeRoot : WebRoot;
  const std::string stock_rel = (backup ? std::string(kOfficial) + "/" : "") + std::string(rel);
  if (rel == kIndexFile) {
    auto page = ComposePageFrom(path::Join({stock_root, stock_rel}), InjectItems(m));
    if (!page.ok()) return page.error();
    return PageFile(*page);
  }
  auto own = fs::OpenBeneath(ThemeRoot, name + "/" + kThemeWww + "/" + std::string(rel));
  if (own.ok()) return own;
  return fs::OpenBeneath(stock_root, stock_rel);
}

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
  auto m = LoadManifest(store().dir(name));
  if (m.ok() && m->IsSkin()) return openSkinPreviewFile(name, *m, rel);
  return fs::OpenBeneath(ThemeRoot, name + "/" + kThemeWww + "/" + std::string(rel));
}

Result<Thumbnail> Engine::ThumbnailOf(const std::string& name) const {
  Error err = ValidateName(name);
  if (!err.ok()) return err;
  return OpenThumbnail(ThemeRoot, name);
}

}  // namespace vt::theme
