// Recovery of interrupted changes. Every operation that changes the web root
// or the store first finishes or undoes, as its intent record says, the
// change of a process that died (a kill, a power cut), then removes the
// staging names of the store whose process is gone. A change that passed its
// commit is finished; any other is undone. In the web root it touches only
// the names the record gives, and takes out a live entry only when it can
// tell that the change put it there (the firmware may have rebuilt the web
// root since). Runs under the store lock.
#include <algorithm>

#include "theme/disk_names.h"
#include "theme/engine.h"
#include "theme/ensure.h"
#include "theme/files.h"
#include "theme/staging.h"
#include "theme/store_lock.h"
#include "theme/web_change.h"
#include "util/fs.h"
#include "util/path.h"
#include "util/text.h"

namespace vt::theme {

namespace {

constexpr char kFinished[] = "，已完成";
constexpr char kUndone[] = "，已撤销";

// The live entry is the one the change put in place: a copy of its source
// (for a directory, every name of the source is there; the change may have
// added the firmware's entries or kept the live item's own).
bool PutInPlaceBy(const WebChange& change, const WebEntry& e) {
  if (e.incoming.empty()) return false;
  const std::string src = change.source(e);
  const std::string live = change.web(e.item);
  if (fs::DirExists(src)) {
    auto want = relFileSet(src, {});
    auto got = relFileSet(live, {});
    return want.ok() && got.ok() &&
           std::includes(got->begin(), got->end(), want->begin(), want->end());
  }
  auto want = fs::ReadFile(src);
  auto got = fs::ReadFile(live);
  return want.ok() && got.ok() && *want == *got;
}

Result<std::string> RecoverWebChange(Engine& e, const Intent& intent) {
  const WebChange change(e, intent);
  const bool to_theme = intent.op == IntentOp::kSwitch;
  const std::string what = to_theme ? "切换到主题 " + intent.target : "还原设备原始主题";
  if (intent.committed) {
    const bool dropped = change.Drop();
    Error err = to_theme ? e.finishSwitch(intent) : e.finishRestore();
    if (!err.ok()) return err;
    if (dropped) e.removeIntent();
    return what + kFinished;
  }
  const bool whole =
      change.Undo([&](const WebEntry& entry) { return PutInPlaceBy(change, entry); });
  e.reloadAfterUndo();
  if (!whole) return Error::New(what + "：未能放回原有文件");
  e.removeIntent();
  return what + kUndone;
}

Result<std::string> RecoverInstall(Engine& e, const Intent& intent) {
  const std::string replaced = e.dir(intent.staging);
  const std::string old_theme = path::Join({replaced, kReplacedTheme});
  const std::string target = e.dir(intent.target);
  const std::string what = "安装主题 " + intent.target;
  std::string outcome = kFinished;
  if (fs::Lstat(old_theme).ok()) {
    if (!fs::Lstat(target).ok()) {
      // Moved aside, and the new version never came: the old one goes back.
      Error err = fs::Rename(old_theme, target);
      if (!err.ok()) return err;
      outcome = kUndone;
    }
  } else if (fs::Lstat(replaced).ok()) {
    outcome = kUndone;  // the old version was never moved aside
  }
  rmAll(replaced);
  e.removeIntent();
  return what + outcome;
}

Result<std::string> RecoverRemove(Engine& e, const Intent& intent) {
  rmAll(e.dir(intent.staging));
  const std::string what = "删除主题 " + intent.target;
  if (fs::Lstat(e.dir(intent.target)).ok()) {
    e.removeIntent();
    return what + kUndone;
  }
  if (e.LastTheme() == intent.target) fs::Remove(e.lastPath()).IgnoreError();  // as in Remove
  e.removeIntent();
  return what + kFinished;
}

Result<std::string> RecoverChange(Engine& e, const Intent& intent) {
  switch (intent.op) {
    case IntentOp::kSwitch:
    case IntentOp::kRestore:
      return RecoverWebChange(e, intent);
    case IntentOp::kInstall:
      return RecoverInstall(e, intent);
    case IntentOp::kRemove:
      break;
  }
  return RecoverRemove(e, intent);
}

// Removes the store's scratch names whose process is gone; returns how many.
int SweepStaging(const Engine& e) {
  auto entries = fs::ReadDir(e.ThemeRoot);
  if (!entries.ok()) return 0;
  int swept = 0;
  for (const fs::DirEntry& entry : *entries) {
    if (KindOfName(Place::kStore, entry.name) != NameKind::kScratch) continue;
    const std::string path = e.dir(entry.name);
    if (StagingInUse(path)) continue;
    rmAll(path);
    ++swept;
  }
  return swept;
}

}  // namespace

Error Engine::Recover() {
  auto lock = StoreLock::Take(ThemeRoot);
  if (!lock.ok()) return lock.error();
  return recover();
}

Error Engine::recover() {
  std::string done;
  auto intent = readIntent();
  if (!intent.ok()) {
    // Records are written whole; one that does not read back was cut short
    // by a power cut that also took the web root it describes (one in
    // memory), so there is nothing left to act on.
    removeIntent();
    done = "丢弃无法读取的变更记录（" + intent.error().message() + "）";
  } else if (intent->has_value()) {
    auto outcome = RecoverChange(*this, **intent);
    if (!outcome.ok()) return Error::Wrap("恢复中断的操作失败: ", outcome.error());
    done = *outcome;
  }
  const int swept = SweepStaging(*this);
  if (done.empty() && swept > 0) done = Sprintf("清除残留临时项 %d 个", swept);
  if (!done.empty()) logf("恢复中断的操作: %s", done.c_str());
  return settleTrial();
}

}  // namespace vt::theme
