// Putting the stock UI back from the stock backup, undone as a whole when a
// step fails, and the add-on operations built on it and on apply: Restore,
// Disable, Enable.
#include <algorithm>

#include "theme/disk_names.h"
#include "theme/engine.h"
#include "theme/files.h"
#include "theme/space.h"
#include "theme/stock_ui.h"
#include "theme/store.h"
#include "theme/web_change.h"
#include "theme/web_paths.h"
#include "util/fs.h"
#include "util/path.h"
#include "util/text.h"

namespace vt::theme {

namespace {

// Every failing step of an entry names the entry and says it was undone; the
// firmware entries' own message stands as it is.
Error RestoreStepError(const WebEntry& e, WebStep step, const Error& cause) {
  if (step == WebStep::kAdopt) return cause;
  return Error::Wrap("恢复 " + e.item + " 失败，已还原: ", cause);
}

}  // namespace

Result<theme::Status> Engine::Restore() {
  auto lock = store().lock();
  if (!lock.ok()) return lock.error();
  Error err = recover();
  if (!err.ok()) return err;
  return restore(/*clear_enabled=*/false);
}

Result<theme::Status> Engine::Disable() {
  auto lock = store().lock();
  if (!lock.ok()) return lock.error();
  Error err = recover();
  if (!err.ok()) return err;
  if (Current() != kOfficial || Enabled()) return restore(/*clear_enabled=*/true);
  return Status();
}

Result<Info> Engine::Enable() {
  auto lock = store().lock();
  if (!lock.ok()) return lock.error();
  Error err = recover();
  if (!err.ok()) return err;
  const std::string name = LastTheme();
  if (name.empty()) return Error::New("尚未选择过主题，请先选择要使用的主题");
  return apply(name, /*force=*/true);
}

Result<theme::Status> Engine::restore(bool clear_enabled, const std::vector<SavedItem>& saved) {
  if (!store().hasStockBackup()) return Error::New("没有原始主题备份可回滚");
  // After a firmware upgrade the UI to bring back is the firmware's.
  auto followed = FollowFirmware(env());
  if (!followed.ok()) return followed.error();
  Error err = RequireSpace(freeKB(), WebRoot, {path::Join({store().officialDir(), kStaticDir})});
  if (!err.ok()) return err;
  if (clear_enabled) {
    // A failed removal would leave the add-on enabled behind a restore that
    // reports it disabled, and the next boot would switch the theme in again.
    Error removed = fs::Remove(store().enabledPath());
    if (!removed.ok() && fs::Lstat(store().enabledPath()).ok()) {
      return Error::Wrap("清除启用标记失败: ", removed);
    }
  }
  logf("回滚到设备原始主题");

  // Only the items switches laid: an item that only a theme never switched
  // in names is the firmware's, and stays as it is.
  const std::vector<std::string> items = store().laidOverlays();
  for (const std::string& raw : items) {
    const std::string item = path::Clean(raw);
    if (InWebScratch(item)) continue;
    RemoveIn(WebRoot, item + kPrevSuffix)
        .IgnoreError("stale names: best effort; a name that stays is scratch");
  }
  WebChange change = WebChange::Plan(env(), IntentOp::kRestore, kOfficial, items, saved);
  err = change.Begin();
  if (!err.ok()) return Error::Wrap("写入变更记录失败: ", err);
  err = change.Prepare(RestoreStepError);
  if (err.ok()) err = change.Swap(RestoreStepError);
  if (!err.ok()) {
    change.Abandon();
    return err;
  }
  err = router_->Reload();
  if (!err.ok()) {
    change.Abandon();
    return Error::Wrap("回滚后 web 服务重载失败，已还原: ", err);
  }
  err = change.Commit();
  if (!err.ok()) {
    change.Abandon();
    return Error::Wrap("写入变更记录失败，已还原: ", err);
  }
  // The restore has succeeded; what cannot be finished now keeps the record,
  // so the next operation finishes it.
  const bool dropped = change.Drop();
  if (store().finishRestore().ok() && dropped)
    store().removeIntent().IgnoreError("a record left is settled by the next recovery");

  theme::Status st = Status();
  logf("已回滚到设备原始主题 (入口 HTTP %d)", st.EntryHTTP);
  return st;
}

}  // namespace vt::theme
