// Recovery of interrupted changes. Every operation that changes the web root
// or the store first finishes or undoes, as its intent record says, the
// change of a process that died (a kill, a power cut), then removes the
// staging names of the store whose process is gone. A change that passed its
// commit is finished; any other is undone. In the web root it touches only
// the names the record gives, and takes out a live entry only when it can
// tell that the change put it there (the firmware may have rebuilt the web
// root since). Runs under the store lock.
#include "theme/recover.h"

#include <algorithm>

#include "theme/disk_names.h"
#include "theme/ensure.h"
#include "theme/files.h"
#include "theme/stock_ui.h"
#include "util/fs.h"
#include "util/path.h"
#include "util/text.h"

namespace vt::theme {

namespace {

constexpr char kFinished[] = "，已完成";
constexpr char kUndone[] = "，已撤销";

// The live entry is the one the change put in place: a copy of its source
// (for a directory, every name of each of its layers is there; the change
// may have added the firmware's entries or kept the live item's own), or a
// skin's entry page as the change composes it.
bool PutInPlaceBy(const WebChange& change, const WebEntry& e) {
  if (e.incoming.empty()) return false;
  const std::string live = change.web(e.item);
  if (change.composed(e) && e.item == kIndexFile) {
    auto want = change.composedPage();
    auto got = fs::ReadFile(live);
    return want.ok() && got.ok() && *want == *got;
  }
  const std::string src = change.source(e);
  if (fs::DirExists(src)) {
    auto got = relFileSet(live, {});
    if (!got.ok()) return false;
    for (const std::string& layer : change.layers(e)) {
      auto want = relFileSet(layer, {});
      if (!want.ok() || !std::includes(got->begin(), got->end(), want->begin(), want->end()))
        return false;
    }
    return true;
  }
  auto want = fs::ReadFile(src);
  auto got = fs::ReadFile(live);
  return want.ok() && got.ok() && *want == *got;
}

Result<std::string> RecoverWebChange(const ChangeEnv& env, const Intent& intent) {
  const Store& store = env.store;
  const WebChange change(env, intent);
  const bool to_theme = intent.op == IntentOp::kApply;
  const std::string what = to_theme ? "切换到主题 " + intent.target : "还原设备原始主题";
  if (intent.committed) {
    const bool dropped = change.Drop();
    Error err =
        to_theme ? store.finishApply(intent, digestUi(env.web_root)) : store.finishRestore();
    if (!err.ok()) return err;
    if (dropped) store.removeIntent().IgnoreError("a record left is settled by the next recovery");
    return what + kFinished;
  }
  const bool whole =
      change.Undo([&](const WebEntry& entry) { return PutInPlaceBy(change, entry); });
  env.reloadAfterUndo();
  if (!whole) return Error::New(what + "：未能放回原有文件");
  store.removeIntent().IgnoreError("a record left is settled by the next recovery");
  return what + kUndone;
}

Result<std::string> RecoverInstall(const Store& store, const Intent& intent) {
  const std::string replaced = store.dir(intent.staging);
  const std::string old_theme = path::Join({replaced, kReplacedTheme});
  const std::string target = store.dir(intent.target);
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
  fs::RemoveAll(replaced).IgnoreError("a scratch name: the next sweep removes what stays");
  store.removeIntent().IgnoreError("a record left is settled by the next recovery");
  return what + outcome;
}

Result<std::string> RecoverRemove(const Store& store, const Intent& intent) {
  fs::RemoveAll(store.dir(intent.staging))
      .IgnoreError("a scratch name: the next sweep removes what stays");
  const std::string what = "删除主题 " + intent.target;
  if (fs::Lstat(store.dir(intent.target)).ok()) {
    store.removeIntent().IgnoreError("a record left is settled by the next recovery");
    return what + kUndone;
  }
  if (store.lastTheme() == intent.target) {
    fs::Remove(store.lastPath()).IgnoreError("as in Remove");
  }
  store.removeIntent().IgnoreError("a record left is settled by the next recovery");
  return what + kFinished;
}

Result<std::string> RecoverChange(const ChangeEnv& env, const Intent& intent) {
  switch (intent.op) {
    case IntentOp::kApply:
    case IntentOp::kRestore:
      return RecoverWebChange(env, intent);
    case IntentOp::kInstall:
      return RecoverInstall(env.store, intent);
    case IntentOp::kRemove:
      break;
  }
  return RecoverRemove(env.store, intent);
}

}  // namespace

Error RecoverChanges(const ChangeEnv& env) {
  const Store& store = env.store;
  // A replacement of the stock backup comes first: a restore's recovery
  // copies from the backup, and the sweep below would take the aside.
  auto stock = RecoverStockBackup(store);
  if (!stock.ok()) return Error::Wrap("恢复中断的操作失败: ", stock.error());
  std::string done = *stock;
  auto intent = store.readIntent();
  if (!intent.ok()) {
    // Records are written whole; one that does not read back was cut short
    // by a power cut that also took the web root it describes (one in
    // memory), so there is nothing left to act on.
    store.removeIntent().IgnoreError("a record left is settled by the next recovery");
    done += (done.empty() ? "" : "；") + std::string("丢弃无法读取的变更记录（") +
            intent.error().message() + "）";
  } else if (intent->has_value()) {
    auto outcome = RecoverChange(env, **intent);
    if (!outcome.ok()) return Error::Wrap("恢复中断的操作失败: ", outcome.error());
    done += (done.empty() ? "" : "；") + *outcome;
  }
  const int swept = store.sweepStaging();
  if (done.empty() && swept > 0) done = Sprintf("清除残留临时项 %d 个", swept);
  if (!done.empty()) env.logf("恢复中断的操作: %s", done.c_str());
  return {};
}

}  // namespace vt::theme
