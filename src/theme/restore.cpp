// Putting the stock UI back from the stock backup, with its own undo,
// and the add-on operations built on it and on apply: Restore, Disable, Enable.
#include <algorithm>

#include "theme/disk_names.h"
#include "theme/engine.h"
#include "theme/files.h"
#include "theme/store_lock.h"
#include "util/fs.h"
#include "util/path.h"
#include "util/text.h"

namespace vt::theme {

Result<theme::Status> Engine::Restore() {
  StoreLock lock(ThemeRoot);
  return restore(/*clear_enabled=*/false);
}

Result<theme::Status> Engine::Disable() {
  StoreLock lock(ThemeRoot);
  if (Current() != kOfficial || Enabled()) return restore(/*clear_enabled=*/true);
  return Status();
}

Result<Info> Engine::Enable() {
  StoreLock lock(ThemeRoot);
  const std::string name = LastTheme();
  if (name.empty()) return Error::New("尚未选择过主题，请先选择要使用的主题");
  return apply(name, /*force=*/true);
}

Result<theme::Status> Engine::restore(bool clear_enabled) {
  if (!hasStockBackup()) return Error::New("没有原始主题备份可回滚");
  const std::string stock_static = path::Join({officialDir(), kStaticDir});
  Error err = requireSpace(WebRoot, {stock_static});
  if (!err.ok()) return err;
  if (clear_enabled) fs::Remove(enabledPath());
  logf("回滚到设备原始主题");

  const std::string live_static = path::Join({WebRoot, kStaticDir});
  const std::string live_index = path::Join({WebRoot, kIndexFile});
  const std::string failed_static = live_static + kFailedSuffix;
  const std::string failed_index = live_index + kFailedSuffix;
  rmAll(failed_static);
  rmAll(failed_index);
  // A move that fails leaves its live entry where it is, for the undo to keep.
  const bool static_aside = moveAside(live_static, failed_static).ok();
  const bool index_aside = moveAside(live_index, failed_index).ok();

  // Brings back the previous static and index.html; a live entry is removed
  // only when the previous one waits at its kFailedSuffix name or there was none.
  auto undo = [&] {
    if (static_aside) putBack(failed_static, live_static);
    if (index_aside) putBack(failed_index, live_index);
    reloadAfterUndo();
  };

  err = copyTree(stock_static, live_static);
  if (!err.ok()) {
    undo();
    return Error::Wrap(Sprintf("恢复 %s 失败，已还原: ", kStaticDir), err);
  }
  err = copyFile(path::Join({officialDir(), kIndexFile}), live_index);
  if (!err.ok()) {
    undo();
    return Error::Wrap(Sprintf("恢复 %s 失败，已还原: ", kIndexFile), err);
  }
  err = adoptFirmwareOwned({failed_static, stock_static});
  if (!err.ok()) {
    undo();
    return err;
  }
  for (const std::string& item : overlayUnion()) {
    const std::string stock = path::Join({officialDir(), item});
    const std::string live = path::Join({WebRoot, item});
    if (fs::Exists(stock)) {
      err = copyAny(stock, live);
      if (!err.ok()) {
        undo();
        return Error::Wrap("恢复 " + item + " 失败，已还原: ", err);
      }
    } else {
      rmAll(live);
    }
    rmAll(live + kPrevSuffix);
    rmAll(live + kOrigSuffix);
  }
  err = Reload();
  if (!err.ok()) {
    undo();
    return Error::Wrap("回滚后 web 服务重载失败，已还原: ", err);
  }

  rmAll(failed_static);
  rmAll(failed_index);
  fs::Remove(activePath());
  theme::Status st = Status();
  logf("已回滚到设备原始主题 (入口 HTTP %d)", st.EntryHTTP);
  return st;
}

std::vector<std::string> Engine::overlayUnion() const {
  std::vector<std::string> items = defaultOverlays;
  auto entries = fs::ReadDir(ThemeRoot);
  if (entries.ok()) {
    for (const fs::DirEntry& e : *entries) {
      if (!e.IsDir() || e.name == kOfficial) continue;
      auto m = LoadManifest(dir(e.name));
      if (!m.ok()) continue;
      for (const std::string& item : m->Overlay) {
        if (std::find(items.begin(), items.end(), item) == items.end()) items.push_back(item);
      }
    }
  }
  std::sort(items.begin(), items.end());
  return items;
}

}  // namespace vt::theme
