// Switching a stored theme into the live web root: checks, the first stock
// backup, the new entries prepared beside the live ones and renamed into
// place, the web server's reload, the entry probe, and then commit or undo.
#include <algorithm>

#include "theme/disk_names.h"
#include "theme/engine.h"
#include "theme/files.h"
#include "theme/store_lock.h"
#include "theme/web_change.h"
#include "util/fs.h"
#include "util/path.h"
#include "util/text.h"

namespace vt::theme {

namespace {

std::vector<std::string> OverlaysOf(const Manifest& m) {
  return m.Overlay.empty() ? defaultOverlays : m.Overlay;
}

// The messages of a switch's steps, as the command line and the daemon show
// them.
Error SwitchStepError(const WebEntry& e, WebStep step, const Error& cause) {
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
Error TakeStockBackup(const Engine& e) {
  e.logf("首次切换: 备份设备原始主题 -> %s", e.officialDir().c_str());
  Error err = fs::MkdirAll(e.ThemeRoot, 0755);
  const std::string staging = e.dir(kOfficialStagingPrefix + fs::RandomSuffix());
  // Nothing is laid over the web root being copied; from this backup on,
  // the overlay record says what is.
  if (err.ok()) err = e.writeLaid({});
  if (err.ok()) err = copyTree(e.WebRoot, staging);
  if (err.ok()) err = fs::SyncFS(staging);
  if (err.ok()) err = fs::Rename(staging, e.officialDir());
  if (err.ok()) err = fs::SyncDir(e.ThemeRoot);
  if (!err.ok()) rmAll(staging);
  return err;
}

}  // namespace

Result<Info> Engine::Apply(const std::string& name) {
  auto lock = StoreLock::Take(ThemeRoot);
  if (!lock.ok()) return lock.error();
  Error err = recover();
  if (!err.ok()) return err;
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
  err = CheckOverlayParents(WebRoot, path::Join({theme_dir, kThemeWww}), overlays);
  if (!err.ok()) return err;
  err = requireSpace(WebRoot, {path::Join({theme_dir, kThemeWww, kStaticDir})});
  if (!err.ok()) return err;

  if (!hasStockBackup()) {
    err = TakeStockBackup(*this);
    if (!err.ok()) return Error::Wrap("备份原始主题失败: ", err);
  }

  // A previous version of the engine kept the live item beside it under this
  // name between switches; any still there is stale, shipped item or not.
  for (const std::string& item : overlays) {
    if (!InWebScratch(path::Clean(item))) RemoveInWebRoot(WebRoot, path::Clean(item) + kPrevSuffix);
  }

  WebChange change = WebChange::Plan(*this, IntentOp::kSwitch, name, overlays);
  err = change.Begin();
  if (!err.ok()) return Error::Wrap("写入变更记录失败: ", err);
  err = change.Prepare(SwitchStepError);
  if (err.ok()) err = change.Swap(SwitchStepError);
  if (err.ok()) err = Reload();
  if (!err.ok()) {
    change.Abandon();
    return err;
  }
  const int code = Probe();
  if (!EntryHealthy(code)) {
    change.Abandon();
    return Error::New(Sprintf("切换后入口探测失败 HTTP %d，已回滚", code));
  }
  // A 302 is the login page's redirect, which shows nothing of the theme.
  if (code == 200 && CheckEntry) {
    err = CheckEntry();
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
  err = finishSwitch(change.intent());
  if (!err.ok()) return err;
  if (dropped) removeIntent();
  logf("已切换到主题 %s (入口 HTTP %d)", name.c_str(), Probe());

  Info info = BriefInfo(name, *manifest);
  info.Current = true;
  return info;
}

Error Engine::finishSwitch(const Intent& change) const {
  // The items this switch laid join those laid before it and not yet put
  // back; a store without a record gathers what any theme may have laid.
  std::vector<std::string> laid = laidOverlays();
  for (const WebEntry& e : change.entries) {
    if (e.item == kStaticDir || e.item == kIndexFile || e.incoming.empty()) continue;
    if (std::find(laid.begin(), laid.end(), e.item) == laid.end()) laid.push_back(e.item);
  }
  std::sort(laid.begin(), laid.end());
  Error err = writeLaid(laid);
  if (!err.ok()) return Error::Wrap("记录覆盖项失败: ", err);
  const std::string& name = change.target;
  err = writeActive(name);
  if (!err.ok()) return Error::Wrap(Sprintf("写入 %s 指针失败: ", kActive), err);
  err = writeState(kLast, name);
  if (!err.ok()) return Error::Wrap("记录所选主题失败: ", err);
  err = writeState(kEnabled, name);
  if (!err.ok()) return Error::Wrap("写入启用标记失败: ", err);
  return {};
}

void Engine::reloadAfterUndo() {
  Error err = Reload();
  // The caller reports the failure that made it undo; this one would be lost.
  if (!err.ok()) logf("回滚时 web 服务重载失败: %s", err.message().c_str());
}

Error Engine::adoptFirmwareOwned(const fs::Dir& static_dir,
                                 const std::vector<std::string>& sources) const {
  for (const std::string& entry : firmwareOwned) {
    if (static_dir.Has(entry)) continue;
    for (const std::string& src : sources) {
      const std::string from = path::Join({src, entry});
      if (!fs::Exists(from)) continue;
      Error err = copyAnyInto(from, static_dir, entry);
      if (!err.ok()) return Error::Wrap("保留固件目录 " + entry + " 失败: ", err);
      break;
    }
  }
  return {};
}

}  // namespace vt::theme
