// The stock backup following the firmware: the look for a new stock UI in
// the web root, the crash-safe replacement of the backup, and the recovery's
// part of it.
#include "theme/stock_ui.h"

#include <sys/stat.h>

#include <algorithm>

#include "theme/disk_names.h"
#include "theme/ensure.h"
#include "theme/files.h"
#include "theme/tree_walk.h"
#include "util/fs.h"
#include "util/path.h"

namespace vt::theme {

namespace {

// The backup's digest: the cached one, else read from the backup and cached.
std::optional<UiDigest> StockDigest(const Store& store) {
  if (auto cached = store.readDigest(kStockDigestFile)) return cached;
  auto digest = digestUi(store.officialDir());
  if (digest)
    store.writeDigest(kStockDigestFile, *digest).IgnoreError("a cache: read again next time");
  return digest;
}

// The regular file at path holds exactly `bytes`; its size is looked at
// first, so a large file is not read for nothing.
bool FileHolds(const std::string& path, const std::string& bytes) {
  auto st = fs::Lstat(path);
  if (!st.ok() || !S_ISREG(st->st_mode) || st->st_size != static_cast<off_t>(bytes.size()))
    return false;
  auto data = fs::ReadFile(path);
  return data.ok() && *data == bytes;
}

// The web root's entry page is a stored theme's, or its static tree holds
// every file name of the static tree of a stored theme that ships an entry
// page (the firmware may have written its files over the theme's). A theme
// without one (a skin) lays its files over the stock tree's own names, so a
// stock tree holding them says nothing. True when the web root cannot be
// read: what is not known is never taken for the stock UI.
bool HoldsAStoredTheme(const Store& store, const std::string& web_root) {
  auto live_entry = fs::ReadFile(path::Join({web_root, kIndexFile}));
  auto live_names = relFileSet(path::Join({web_root, kStaticDir}), firmwareOwned);
  auto names = fs::ReadDir(store.root());
  if (!live_entry.ok() || !live_names.ok() || !names.ok()) return true;
  for (const fs::DirEntry& e : *names) {
    if (!e.IsDir() || KindOfName(Place::kStore, e.name) != NameKind::kOther) continue;
    const std::string www = path::Join({store.dir(e.name), kThemeWww});
    const std::string entry = path::Join({www, kIndexFile});
    if (FileHolds(entry, *live_entry)) return true;
    if (!fs::FileExists(entry)) continue;
    auto theme_names = relFileSet(path::Join({www, kStaticDir}), firmwareOwned);
    if (theme_names.ok() && !theme_names->empty() &&
        std::includes(live_names->begin(), live_names->end(), theme_names->begin(),
                      theme_names->end())) {
      return true;
    }
  }
  return false;
}

// The web root copied whole and flushed under a staging name, the backup
// renamed aside, the copy renamed into its place, the aside removed. The
// cache of the backup's digest goes before the backup does, and names the
// new one once it is in place.
Error ReplaceBackup(const ChangeEnv& env, const UiDigest& live) {
  const Store& store = env.store;
  const std::string staging = store.dir(kStockBackupStagingPrefix + fs::RandomSuffix());
  const std::string aside = store.dir(kStockBackupAside);
  Error err = copyTree(env.web_root, staging);
  if (err.ok()) err = fs::SyncFS(staging);
  if (err.ok()) err = store.putState(kStockDigestFile, "");
  if (err.ok()) err = fs::Rename(store.officialDir(), aside);
  if (!err.ok()) {
    fs::RemoveAll(staging).IgnoreError("clean-up after the failure reported");
    return err;
  }
  err = fs::Rename(staging, store.officialDir());
  if (!err.ok()) {
    fs::Rename(aside, store.officialDir()).IgnoreError("the next recovery puts the aside back");
    fs::RemoveAll(staging).IgnoreError("clean-up after the failure reported");
    return err;
  }
  // Until the renames reach the disk, a power cut may bring either back;
  // the aside stays for the recovery when they may not have.
  err = fs::SyncDir(store.root());
  if (!err.ok()) return err;
  store.writeDigest(kStockDigestFile, live).IgnoreError("a cache: read again when next needed");
  fs::RemoveAll(aside).IgnoreError("a scratch name: the next recovery removes what stays");
  return {};
}

}  // namespace

Result<bool> FollowFirmware(const ChangeEnv& env) {
  const Store& store = env.store;
  if (!store.hasStockBackup()) return false;
  const std::optional<UiDigest> live = digestUi(env.web_root);
  if (!live) return false;
  // Both parts new: a web root with the backup's entry page or static tree
  // is the old UI, rebuilt in part, never a new one.
  const std::optional<UiDigest> stock = StockDigest(store);
  if (stock && (stock->entry == live->entry || stock->statics == live->statics)) return false;
  const std::optional<UiDigest> laid = store.readDigest(kWebDigestFile);
  if (laid && (laid->entry == live->entry || laid->statics == live->statics)) return false;
  if (HoldsAStoredTheme(store, env.web_root)) return false;
  env.logf("固件已更新设备原始主题，更新原始主题备份");
  Error err = ReplaceBackup(env, *live);
  if (!err.ok()) return Error::Wrap("更新原始主题备份失败: ", err);
  return true;
}

Result<std::string> RecoverStockBackup(const Store& store) {
  const std::string aside = store.dir(kStockBackupAside);
  if (!fs::Lstat(aside).ok()) return std::string();
  if (fs::Lstat(store.officialDir()).ok()) {
    fs::RemoveAll(aside).IgnoreError("a scratch name: the next recovery removes what stays");
    return std::string("更新原始主题备份，已完成");
  }
  Error err = fs::Rename(aside, store.officialDir());
  if (!err.ok()) return err;
  return std::string("更新原始主题备份，已撤销");
}

}  // namespace vt::theme
