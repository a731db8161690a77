// Switching a stored theme into the live web root: checks, the first stock
// backup, the swap with rollback copies, the web server's reload, the entry
// probe, and then commit or rollback.
#include <algorithm>

#include "theme/disk_names.h"
#include "theme/engine.h"
#include "theme/files.h"
#include "theme/store_lock.h"
#include "util/fs.h"
#include "util/path.h"
#include "util/text.h"

namespace vt::theme {

namespace {

// The overlay items in order, each once: a second copy of an item would take
// its rollback copy from the theme's version and lose the live original.
std::vector<std::string> OverlaysOf(const Manifest& m) {
  if (m.Overlay.empty()) return defaultOverlays;
  std::vector<std::string> out;
  for (const std::string& item : m.Overlay) {
    if (std::find(out.begin(), out.end(), item) == out.end()) out.push_back(item);
  }
  return out;
}

}  // namespace

Result<Info> Engine::Apply(const std::string& name) {
  StoreLock lock(ThemeRoot);
  return apply(name, /*force=*/false);
}

Result<Info> Engine::apply(const std::string& name, bool force) {
  Error err = ValidateName(name);
  if (!err.ok()) return err;
  const std::string theme_dir = dir(name);
  if (!fs::DirExists(theme_dir)) return Error::New("主题不存在: " + name);
  auto manifest = LoadManifest(theme_dir);
  if (!manifest.ok()) return manifest.error();
  err = ValidateLayout(theme_dir);
  if (!err.ok()) return err;
  if (!force && Enabled() && Current() == name) {
    return Error::New("该主题已是当前主题: " + name);
  }
  const std::vector<std::string> overlays = OverlaysOf(*manifest);

  err = requireSpace(WebRoot, {path::Join({theme_dir, kThemeWww, kStaticDir})});
  if (!err.ok()) return err;

  if (!hasStockBackup()) {
    logf("首次切换: 备份设备原始主题 -> %s", officialDir().c_str());
    // Copied under a staging name and renamed into place only when whole, so
    // a failed copy can never pass for the stock backup.
    err = fs::MkdirAll(ThemeRoot, 0755);
    const std::string staging = dir(kOfficialStagingPrefix + fs::RandomSuffix());
    if (err.ok()) err = copyTree(WebRoot, staging);
    if (err.ok()) err = fs::Rename(staging, officialDir());
    if (!err.ok()) {
      rmAll(staging);
      return Error::Wrap("备份原始主题失败: ", err);
    }
  }

  SwapProgress progress;
  err = swapIn(theme_dir, overlays, progress);
  if (!err.ok()) {
    swapBack(overlays, progress);
    return err;
  }
  const int code = Probe();
  if (!EntryHealthy(code)) {
    swapBack(overlays, progress);
    return Error::New(Sprintf("切换后入口探测失败 HTTP %d，已回滚", code));
  }

  rmAll(path::Join({WebRoot, kStaticDir}) + kRollbackSuffix);
  rmAll(path::Join({WebRoot, kIndexFile}) + kRollbackSuffix);
  for (const std::string& item : overlays) rmAll(path::Join({WebRoot, item}) + kPrevSuffix);

  err = writeActive(name);
  if (!err.ok()) return Error::Wrap(Sprintf("写入 %s 指针失败: ", kActive), err);
  err = writeState(kLast, name);
  if (!err.ok()) return Error::Wrap("记录所选主题失败: ", err);
  err = writeState(kEnabled, name);
  if (!err.ok()) return Error::Wrap("写入启用标记失败: ", err);

  logf("已切换到主题 %s (入口 HTTP %d)", name.c_str(), Probe());

  Info info = BriefInfo(name, *manifest);
  info.Current = true;
  return info;
}

Error Engine::swapIn(const std::string& theme_dir, const std::vector<std::string>& overlays,
                     SwapProgress& progress) {
  const std::string www = path::Join({theme_dir, kThemeWww});
  const std::string live_static = path::Join({WebRoot, kStaticDir});
  const std::string live_index = path::Join({WebRoot, kIndexFile});
  const std::string saved_static = live_static + kRollbackSuffix;
  const std::string saved_index = live_index + kRollbackSuffix;
  rmAll(saved_static);
  rmAll(saved_index);

  Error err = moveAside(live_static, saved_static);
  if (!err.ok()) return Error::Wrap(Sprintf("移开 %s 失败: ", kStaticDir), err);
  progress.static_moved = true;
  err = moveAside(live_index, saved_index);
  if (!err.ok()) return Error::Wrap(Sprintf("移开 %s 失败: ", kIndexFile), err);
  progress.index_moved = true;

  err = copyTree(path::Join({www, kStaticDir}), live_static);
  if (!err.ok()) return Error::Wrap(Sprintf("写入 %s 失败: ", kStaticDir), err);
  err = copyFile(path::Join({www, kIndexFile}), live_index);
  if (!err.ok()) return Error::Wrap(Sprintf("写入 %s 失败: ", kIndexFile), err);
  err = adoptFirmwareOwned({saved_static, path::Join({officialDir(), kStaticDir})});
  if (!err.ok()) return err;

  for (const std::string& item : overlays) {
    const std::string src = path::Join({www, item});
    if (!fs::Exists(src)) continue;
    const std::string live = path::Join({WebRoot, item});
    const std::string prev = live + kPrevSuffix;
    rmAll(prev);
    if (fs::Exists(live)) {
      err = copyAny(live, prev);
      if (!err.ok()) return Error::Wrap("备份 " + item + " 失败: ", err);
    }
    err = fs::MkdirAll(path::Dir(live), 0755);
    if (!err.ok()) return Error::Wrap("创建 " + item + " 目录失败: ", err);
    progress.overlays_begun.push_back(item);
    err = copyAny(src, live);
    if (!err.ok()) return Error::Wrap("写入 " + item + " 失败: ", err);
  }
  return Reload();
}

void Engine::swapBack(const std::vector<std::string>& overlays, const SwapProgress& progress) {
  const std::string live_static = path::Join({WebRoot, kStaticDir});
  const std::string live_index = path::Join({WebRoot, kIndexFile});
  if (progress.static_moved) putBack(live_static + kRollbackSuffix, live_static);
  if (progress.index_moved) putBack(live_index + kRollbackSuffix, live_index);
  // Undone last to first, so an item nested in an earlier one (a file inside
  // an overlay directory) is put back before its parent is.
  for (auto it = overlays.rbegin(); it != overlays.rend(); ++it) {
    const std::string live = path::Join({WebRoot, *it});
    const std::string prev = live + kPrevSuffix;
    const auto& begun = progress.overlays_begun;
    if (std::find(begun.begin(), begun.end(), *it) == begun.end()) {
      rmAll(prev);
      continue;
    }
    putBack(prev, live);  // prev is absent when the switch created the item
  }
  reloadAfterUndo();
}

void Engine::reloadAfterUndo() {
  Error err = Reload();
  // The caller reports the failure that made it undo; this one would be lost.
  if (!err.ok()) logf("回滚时 web 服务重载失败: %s", err.message().c_str());
}

Error Engine::adoptFirmwareOwned(const std::vector<std::string>& sources) {
  const std::string live_static = path::Join({WebRoot, kStaticDir});
  for (const std::string& entry : firmwareOwned) {
    const std::string live = path::Join({live_static, entry});
    if (fs::Exists(live)) continue;
    for (const std::string& src : sources) {
      const std::string from = path::Join({src, entry});
      if (!fs::Exists(from)) continue;
      Error err = copyAny(from, live);
      if (!err.ok()) return Error::Wrap("保留固件目录 " + entry + " 失败: ", err);
      break;
    }
  }
  return {};
}

}  // namespace vt::theme
