// Switching a stored theme into the live web root: checks, the first stock
// backup, the new entries prepared beside the live ones and renamed into
// place, the web server's reload, the entry probe, and then commit or undo.
#include <algorithm>

#include "theme/disk_names.h"
#include "theme/engine.h"
#include "theme/files.h"
#include "theme/reading.h"
#include "theme/skin.h"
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

// The messages of a switch's steps, as the command line and the daemon show
// them.
Error ApplyStepError(const WebEntry& e, WebStep step, const Error& cause) {
  const bool main_entry = e.item == kStaticDir || e.item == kIndexFile;
  switch (step) {
    case WebStep::kAdopt:
      return cause;
    case WebStep::kMakeParent:
      return Error::Wrap("创建 " + e.item + " 目录失败: ", cause);
    case WebStep::kMoveAside:
      if (main_entry) return Error::Wrap("移开 " + e.item + " 失败: ", cause);
      [[fallthrough]];
    case WebStep::kKeepLive:
      return Error::Wrap("备份 " + e.item + " 失败: ", cause);
    case WebStep::kFill:
    case WebStep::kMoveIn:
      break;
  }
  return Error::Wrap("写入 " + e.item + " 失败: ", cause);
}

// The first switch's copy of the web root, under a staging name, flushed,
// and renamed into place only when whole, so neither a failed copy nor a
// power cut can pass for the stock backup.
Error TakeStockBackup(const ChangeEnv& env) {
  const Store& store = env.store;
  env.logf("首次切换: 备份设备原始主题 -> %s", store.officialDir().c_str());
  Error err = fs::MkdirAll(store.root(), 0755);
  const std::string staging = store.dir(kStockBackupStagingPrefix + fs::RandomSuffix());
  // Nothing is laid over the web root being copied; from this backup on,
  // the overlay record says what is.
  if (err.ok()) err = store.writeLaid({});
  if (err.ok()) err = copyTree(env.web_root, staging);
  if (err.ok()) err = fs::SyncFS(staging);
  if (err.ok()) err = fs::Rename(staging, store.officialDir());
  if (err.ok()) err = fs::SyncDir(store.root());
  if (!err.ok()) {
    fs::RemoveAll(staging).IgnoreError("clean-up after the failure reported");
    return err;
  }
  // A cache (stock_ui.h): one that cannot be written is made when needed.
  if (auto taken = digestUi(store.officialDir())) {
    store.writeDigest(kStockDigestFile, *taken).IgnoreError("a cache: made when needed");
  }
  return err;
}

}  // namespace

// A skin is composed from the stock UI: the backup, or before the first
// backup the live web root it will be taken from. Its entry page must take
// the skin's elements, and the web root must have room for the stock tree
// and the skin's together; checked before anything changes.
Error Engine::checkSkinBase(const std::string& skin_dir,
                            const std::vector<std::string>& inject) const {
  const std::string stock = store().hasStockBackup() ? store().officialDir() : WebRoot;
  auto page = ComposePageFrom(path::Join({stock, kIndexFile}), inject);
  if (!page.ok()) return page.error();
  return RequireSpace(
      freeKB(), WebRoot,
      {path::Join({stock, kStaticDir}), path::Join({skin_dir, kThemeWww, kStaticDir})});
}

Result<Info> Engine::Apply(const std::string& name) {
  auto lock = store().lock();
  if (!lock.ok()) return lock.error();
  Error err = recover();
  if (!err.ok()) return err;
  return apply(name, /*force=*/false);
}

Result<Info> Engine::apply(const std::string& name, bool force,
                           const std::vector<SavedItem>& saved) {
  Error err = ValidateName(name);
  if (!err.ok()) return err;
  const std::string theme_dir = store().dir(name);
  if (!fs::DirExists(theme_dir)) return Error::New("主题不存在: " + name);
  auto theme = ReadTheme(theme_dir, Rules::kApplied);
  if (!theme.ok()) return theme.error();
  return applyTheme(name, *theme, force, saved);
}

Result<Info> Engine::applyTheme(const std::string& name, const Theme& theme, bool force,
                                const std::vector<SavedItem>& saved) {
  if (!force && Enabled() && Current() == name) {
    return Error::New("该主题已是当前主题: " + name);
  }
  const std::string theme_dir = store().dir(name);
  const std::vector<std::string>& overlays = theme.items;
  Error err = CheckOverlayParents(WebRoot, path::Join({theme_dir, kThemeWww}), overlays);
  if (!err.ok()) return err;
  std::optional<std::vector<std::string>> inject;
  if (theme.manifest.IsSkin()) {
    inject = InjectItems(theme.manifest);
    err = checkSkinBase(theme_dir, *inject);
  } else {
    err = RequireSpace(freeKB(), WebRoot, {path::Join({theme_dir, kThemeWww, kStaticDir})});
  }
  if (!err.ok()) return err;

  if (!store().hasStockBackup()) {
    err = TakeStockBackup(env());
    if (!err.ok()) return Error::Wrap("备份原始主题失败: ", err);
  } else {
    auto followed = FollowFirmware(env());
    if (!followed.ok()) return followed.error();
    // A skin is composed on the stock UI now in the backup.
    if (*followed && inject) {
      err = checkSkinBase(theme_dir, *inject);
      if (!err.ok()) return err;
    }
  }

  // A previous version of the engine kept the live item beside it under this
  // name between switches; any still there is stale, shipped item or not.
  for (const std::string& item : overlays)
    RemoveIn(WebRoot, item + kPrevSuffix)
        .IgnoreError("stale names: best effort; a name that stays is scratch");

  WebChange change = WebChange::Plan(env(), IntentOp::kApply, name, overlays, saved, inject);
  err = change.Begin();
  if (!err.ok()) return Error::Wrap("写入变更记录失败: ", err);
  err = change.Prepare(ApplyStepError);
  if (err.ok()) err = change.Swap(ApplyStepError);
  if (err.ok()) err = router_->Reload();
  if (!err.ok()) {
    change.Abandon();
    return err;
  }
  // The one probe of a switch: its code decides, and the log line after the
  // commit reports it.
  const int code = router_->Probe().status;
  if (!EntryHealthy(code)) {
    change.Abandon();
    return Error::New(Sprintf("切换后入口探测失败 HTTP %d，已回滚", code));
  }
  // A 302 is the login page's redirect, which shows nothing of the theme.
  if (code == 200) {
    err = router_->CheckEntry();
    if (!err.ok()) {
      change.Abandon();
      return Error::Wrap("切换后入口页面校验失败，已回滚: ", err);
    }
  }
  err = change.Commit();
  if (!err.ok()) {
    change.Abandon();
    return Error::Wrap("写入变更记录失败，已回滚: ", err);
  }

  // Whatever fails from here on keeps the record, so the next operation
  // finishes the switch.
  const bool dropped = change.Drop();
  err = store().finishApply(change.intent(), digestUi(WebRoot));
  if (!err.ok()) return err;
  if (dropped) store().removeIntent().IgnoreError("a record left is settled by the next recovery");
  logf("已切换到主题 %s (入口 HTTP %d)", name.c_str(), code);

  Info info = BriefInfo(name, theme.manifest);
  info.Current = true;
  return info;
}

}  // namespace vt::theme
