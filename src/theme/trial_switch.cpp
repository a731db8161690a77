// Trial switches: a switch that stays only when the owner keeps it. The
// trial record (trial.h) says what to put back; confirm removes it, a revert
// or the deadline puts the state before back. Every changing operation
// settles the record after its recovery (settleTrial), so an expired trial
// ends at the next command even when no daemon runs, and a record that a
// killed process left starting or ending is finished or undone.
#include <time.h>

#include "theme/disk_names.h"
#include "theme/engine.h"
#include "theme/files.h"
#include "theme/store.h"
#include "theme/trial_web.h"
#include "util/fs.h"
#include "util/text.h"

namespace vt::theme {

namespace {

// The record shows a trial that runs: the switch is done and its theme is
// still the enabled one (choosing another theme or turning the add-on off
// ends a trial without a revert); or a revert has begun.
bool Runs(const Trial& t, const Engine& e) {
  return t.phase == TrialPhase::kEnding ||
         (t.phase == TrialPhase::kRunning && e.Desired() == t.theme);
}

}  // namespace

int64_t Engine::now() const { return Now ? Now() : static_cast<int64_t>(::time(nullptr)); }

std::optional<Trial> Engine::RunningTrial() const {
  auto trial = store().readTrial();
  if (!trial.ok() || !*trial || !Runs(**trial, *this)) return std::nullopt;
  return **trial;
}

bool Engine::TrialDue() const {
  auto record = store().readTrial();
  // Nothing to do before the deadline; a record that does not read is
  // dropped by the recovery.
  return !record.ok() || (*record && now() >= (*record)->deadline);
}

Result<Trial> Engine::ApplyTrial(const std::string& name, int64_t seconds) {
  if (seconds < 1 || seconds > kMaxTrialSeconds) {
    return Error::New(Sprintf("试用时长无效: %lld 秒（应为 1 到 %lld 秒）",
                              static_cast<long long>(seconds),
                              static_cast<long long>(kMaxTrialSeconds)));
  }
  auto lock = store().lock();
  if (!lock.ok()) return lock.error();
  Error err = recover();
  if (!err.ok()) return err;
  err = ValidateName(name);
  if (!err.ok()) return err;

  auto running = store().readTrial();
  Trial trial;
  if (running.ok() && *running) {
    // The state before the first trial of a chain is what comes back.
    trial = **running;
    trial.replaces = trial.theme;
    trial.replaces_deadline = trial.deadline;
  } else {
    rmAll(store().dir(kTrialWebDir));
    trial.previous = Current();
    trial.previous_enabled = Desired();
    trial.previous_last = LastTheme();
  }
  trial.phase = TrialPhase::kStarting;
  trial.theme = name;
  trial.deadline = now() + seconds;
  // The overlay items the switch will replace are saved before the record
  // names them; a manifest that does not load fails the switch below.
  if (auto manifest = LoadManifest(store().dir(name)); manifest.ok()) {
    err = saveTrialItems(store(), WebRoot, trial,
                         manifest->Overlay.empty() ? defaultOverlays : manifest->Overlay);
  }
  if (err.ok()) err = store().writeTrial(trial);
  if (!err.ok()) {
    if (!running.ok() || !*running) rmAll(store().dir(kTrialWebDir));
    return Error::Wrap("写入试用记录失败: ", err);
  }

  auto info = apply(name, /*force=*/false);
  if (!info.ok()) {
    // The switch did not happen: the trial it would replace runs on.
    if (running.ok() && *running) {
      // else the recovery settles the record left starting
      store().writeTrial(**running).IgnoreError();
    } else {
      store().removeTrial().IgnoreError();  // as above
    }
    return info.error();
  }
  trial.phase = TrialPhase::kRunning;
  trial.replaces.clear();
  trial.replaces_deadline = 0;
  // Should this fail, the next recovery finds the starting record with the
  // theme live and lets the trial run.
  err = store().writeTrial(trial);
  if (!err.ok()) return Error::Wrap("写入试用记录失败: ", err);
  logf("开始试用主题 %s，未保留则于 %lld 恢复 %s", name.c_str(),
       static_cast<long long>(trial.deadline), trial.previous.c_str());
  return trial;
}

Result<std::string> Engine::ConfirmTrial() {
  auto lock = store().lock();
  if (!lock.ok()) return lock.error();
  auto ended = recoverEndingTrial();
  if (!ended.ok()) return ended.error();
  if (*ended) {
    return Error::New("试用已到期，已恢复为 " + (*ended)->previous + "，无法保留主题 " +
                      (*ended)->theme);
  }
  auto trial = store().readTrial();
  if (!trial.ok()) return trial.error();
  if (!*trial) return Error::New("当前没有正在进行的试用");
  Error err = store().removeTrial();
  if (!err.ok()) return Error::Wrap("删除试用记录失败: ", err);
  logf("已保留试用主题 %s", (*trial)->theme.c_str());
  return (*trial)->theme;
}

Result<Trial> Engine::RevertTrial() {
  auto lock = store().lock();
  if (!lock.ok()) return lock.error();
  auto ended = recoverEndingTrial();
  if (!ended.ok()) return ended.error();
  if (*ended) return **ended;  // the deadline passed: already put back
  auto trial = store().readTrial();
  if (!trial.ok()) return trial.error();
  if (!*trial) return Error::New("当前没有正在进行的试用");
  logf("撤销试用主题 %s", (*trial)->theme.c_str());
  Error err = endTrial(**trial);
  if (!err.ok()) return err;
  return **trial;
}

Result<bool> Engine::ExpireTrial() {
  auto lock = store().lock();
  if (!lock.ok()) return lock.error();
  auto ended = recoverEndingTrial();
  if (!ended.ok()) return ended.error();
  return ended->has_value();
}

Result<std::optional<Trial>> Engine::recoverEndingTrial() {
  auto before = store().readTrial();
  std::optional<Trial> ran;
  if (before.ok() && *before && Runs(**before, *this)) ran = **before;
  Error err = recover();
  if (!err.ok()) return err;
  if (!ran) return std::optional<Trial>();
  auto after = store().readTrial();
  if (after.ok() && *after) return std::optional<Trial>();
  return ran;
}

Error Engine::settleTrial() {
  auto record = store().readTrial();
  if (!record.ok()) {
    // Written whole through a rename: one that does not read was not
    // written by this system, and tells nothing that could be put back.
    logf("丢弃无法读取的试用记录（%s）", record.error().message().c_str());
    return store().removeTrial();
  }
  if (!*record) {
    if (fs::Lstat(store().dir(kTrialWebDir)).ok()) rmAll(store().dir(kTrialWebDir));
    return {};
  }
  Trial trial = **record;
  if (trial.phase == TrialPhase::kEnding) {
    logf("继续撤销试用主题 %s", trial.theme.c_str());
    return endTrial(trial);
  }
  if (trial.phase == TrialPhase::kStarting) {
    // A trial switch whose process died: it happened when its theme is
    // live and enabled; otherwise the trial it would replace runs on.
    if (Current() != trial.theme || Desired() != trial.theme) {
      if (trial.replaces.empty()) return store().removeTrial();
      trial.theme = trial.replaces;
      trial.deadline = trial.replaces_deadline;
    }
    trial.phase = TrialPhase::kRunning;
    trial.replaces.clear();
    trial.replaces_deadline = 0;
    Error err = store().writeTrial(trial);
    if (!err.ok()) return err;
  }
  if (!Runs(trial, *this)) {
    logf("试用主题 %s 已被其他选择取代，试用记录作废", trial.theme.c_str());
    return store().removeTrial();
  }
  if (now() < trial.deadline) return {};
  logf("试用主题 %s 已到期，未被保留", trial.theme.c_str());
  return endTrial(trial);
}

Error Engine::endTrial(Trial trial) {
  trial.phase = TrialPhase::kEnding;
  Error err = store().writeTrial(trial);
  if (!err.ok()) return Error::Wrap("写入试用记录失败: ", err);
  bool stock = trial.previous == kOfficial;
  if (!stock && !fs::DirExists(store().dir(trial.previous))) {
    logf("试用前的主题 %s 已不存在，改为还原设备原始主题", trial.previous.c_str());
    stock = true;
  }
  if (!stock) {
    auto back = apply(trial.previous, /*force=*/true);
    if (!back.ok()) {
      // The owner needs a UI that works: the stock one when the theme of
      // before no longer passes the switch's checks.
      logf("恢复主题 %s 失败（%s），改为还原设备原始主题", trial.previous.c_str(),
           back.error().message().c_str());
      stock = true;
    }
  }
  if (stock) {
    auto back = restore(/*clear_enabled=*/false);
    if (!back.ok()) return Error::Wrap("撤销试用失败: ", back.error());
  }
  // The overlay items come back with the UI they belonged to: not over the
  // stock UI that stands in for a theme that failed.
  if (!stock || trial.previous == kOfficial) err = putBackTrialItems(store(), WebRoot, trial);
  if (err.ok()) err = store().putState(kEnabled, trial.previous_enabled);
  if (err.ok()) err = store().putState(kLast, trial.previous_last);
  if (err.ok()) err = store().removeTrial();
  if (!err.ok()) return Error::Wrap("撤销试用失败: ", err);
  logf("已撤销试用主题 %s，恢复为 %s", trial.theme.c_str(), trial.previous.c_str());
  return {};
}

}  // namespace vt::theme
