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
#include "theme/reading.h"
#include "theme/recover.h"
#include "theme/store.h"
#include "theme/trial_web.h"
#include "util/fs.h"
#include "util/text.h"

namespace vt::theme {

namespace {

// The record shows a trial that runs: the switch is done and its theme is
// still the chosen one (choosing another theme or turning the add-on off
// ends a trial without a revert), or done but not yet marked so (its theme
// live and chosen: the next recovery marks it); or a revert has begun.
bool Runs(const Trial& t, const std::string& chosen, const std::string& live) {
  switch (t.phase) {
    case TrialPhase::kEnding:
      return true;
    case TrialPhase::kRunning:
      return chosen == t.theme;
    case TrialPhase::kStarting:
      return chosen == t.theme && live == t.theme;
  }
  return false;
}

Error ReadError(const Error& err) { return Error::Wrap("读取试用记录失败: ", err); }

}  // namespace

int64_t Engine::now() const { return Now ? Now() : static_cast<int64_t>(::time(nullptr)); }

std::optional<Trial> Engine::RunningTrial() const {
  auto trial = store().readTrial();
  if (!trial.ok() || !*trial || !Runs(**trial, Desired(), Current())) return std::nullopt;
  return **trial;
}

bool Engine::TrialDue() const {
  auto record = store().readTrial();
  // Nothing to do before the deadline; a record that does not read is for
  // the recovery to settle (or to report, when reading fails).
  return !record.ok() || (*record && now() >= (*record)->deadline);
}

Error Engine::writeTrialChecked(const Trial& trial) {
  Error err = store().writeTrial(trial);
  if (!err.ok()) return err;
  // What the recovery will go by is what reads back, not what was meant.
  auto back = store().readTrial();
  if (!back.ok()) return back.error();
  if (!*back || !(**back == trial)) return Error::New("试用记录读回与写入不符");
  return {};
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
  const std::string theme_dir = store().dir(name);
  if (!fs::DirExists(theme_dir)) return Error::New("主题不存在: " + name);
  // Read once: the items saved, the record and the switch all go by this.
  auto theme = ReadTheme(theme_dir, Rules::kApplied);
  if (!theme.ok()) return theme.error();

  auto running = store().readTrial();
  if (!running.ok()) return ReadError(running.error());
  Trial trial;
  if (*running) {
    // The state before the first trial of a chain is what comes back.
    trial = **running;
    trial.replaces = trial.theme;
    trial.replaces_deadline = trial.deadline;
  } else {
    // Copies of a trial whose record is gone; the ones saved below replace them.
    err = fs::RemoveAll(store().dir(kTrialWebDir));
    if (!err.ok()) return Error::Wrap("清除试用副本失败: ", err);
    auto live = store().loadLive();
    auto chosen = store().loadState(kEnabled);
    auto last = store().loadState(kLast);
    for (const auto* state : {&live, &chosen, &last}) {
      if (!state->ok()) return Error::Wrap("读取当前状态失败: ", state->error());
    }
    trial.previous = *live;
    trial.previous_enabled = *chosen;
    trial.previous_last = *last;
  }
  trial.phase = TrialPhase::kStarting;
  trial.theme = name;
  trial.deadline = now() + seconds;
  // The overlay items the switch will replace are saved before the record
  // names them.
  err = saveTrialItems(store(), WebRoot, trial, theme->items);
  if (err.ok()) err = writeTrialChecked(trial);
  if (!err.ok()) {
    putBackRecord(*running);
    return Error::Wrap("写入试用记录失败: ", err);
  }

  auto info = applyTheme(name, *theme, /*force=*/false);
  if (!info.ok()) return trialApplyFailed(name, *running, info.error());
  trial.phase = TrialPhase::kRunning;
  trial.replaces.clear();
  trial.replaces_deadline = 0;
  // The trial runs either way: a starting record whose theme is live and
  // chosen is marked running by the next recovery.
  store().writeTrial(trial).IgnoreError("the trial runs either way");
  logf("开始试用主题 %s，未保留则于 %lld 恢复 %s", name.c_str(),
       static_cast<long long>(trial.deadline), trial.previous.c_str());
  return trial;
}

void Engine::putBackRecord(const std::optional<Trial>& running) {
  // Should either fail, the recovery settles the record left starting:
  // its theme is not live, so the trial it replaces runs on, or none.
  if (running) {
    store().writeTrial(*running).IgnoreError("the recovery settles a record left starting");
  } else {
    store().removeTrial().IgnoreError("the recovery settles a record left starting");
  }
}

Result<Trial> Engine::trialApplyFailed(const std::string& name, const std::optional<Trial>& running,
                                       const Error& cause) {
  auto intent = store().readIntent();
  if (intent.ok() && !*intent) {
    // Undone whole: the trial it would replace runs on.
    putBackRecord(running);
    return cause;
  }
  // The switch left its record: it may have passed its point of no return.
  // The recovery finishes or undoes it and settles the trial record by what
  // is then live, so the answer says what happened.
  if (!recover().ok()) return cause;  // both records stay for the next command
  auto trial = store().readTrial();
  if (!trial.ok() || !*trial || (*trial)->theme != name || Current() != name) return cause;
  logf("开始试用主题 %s，未保留则于 %lld 恢复 %s", name.c_str(),
       static_cast<long long>((*trial)->deadline), (*trial)->previous.c_str());
  return **trial;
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
  if (!trial.ok()) return ReadError(trial.error());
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
  if (!trial.ok()) return ReadError(trial.error());
  if (!*trial) return Error::New("当前没有正在进行的试用");
  logf("撤销试用主题 %s", (*trial)->theme.c_str());
  Trial ending = **trial;
  Error err = endTrial(ending);
  if (!err.ok()) return err;
  return ending;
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
  // A record that reads but does not decode is the recovery's to settle.
  if (!before.ok() && !before.error().Is(errTrialInvalid)) return ReadError(before.error());
  std::optional<Trial> ran;
  if (before.ok() && *before) {
    auto chosen = store().loadState(kEnabled);
    if (!chosen.ok()) return Error::Wrap("读取启用标记失败: ", chosen.error());
    if (Runs(**before, *chosen, Current())) ran = **before;
  }
  Error err = recover();
  if (!err.ok()) return err;
  if (!ran) return std::optional<Trial>();
  auto after = store().readTrial();
  if (!after.ok()) return ReadError(after.error());
  if (*after) return std::optional<Trial>();
  // Ended: what it put back is what is live now.
  ran->previous = Current();
  return ran;
}

Error Engine::settleTrial() {
  auto record = store().readTrial();
  if (!record.ok()) {
    // A read that fails tells nothing: the record stays, and so does
    // everything it would decide, until it reads.
    if (!record.error().Is(errTrialInvalid)) return ReadError(record.error());
    // Written whole through a rename and read back, so a record that does
    // not decode was not left by this system and says nothing of what was
    // before. The stock UI is the one known to work, and the add-on goes
    // off so that no ensure brings the trial's theme back.
    logf("试用记录无法读取（%s），还原设备原始主题", record.error().message().c_str());
    auto back = restore(/*clear_enabled=*/true);
    if (!back.ok()) return Error::Wrap("撤销试用失败: ", back.error());
    return store().removeTrial();
  }
  if (!*record) {
    // Without a record the copies are nobody's.
    return fs::RemoveAll(store().dir(kTrialWebDir));
  }
  Trial trial = **record;
  if (trial.phase == TrialPhase::kEnding) {
    logf("继续撤销试用主题 %s", trial.theme.c_str());
    return endTrial(trial);
  }
  auto chosen = store().loadState(kEnabled);
  if (!chosen.ok()) return Error::Wrap("读取启用标记失败: ", chosen.error());
  if (trial.phase == TrialPhase::kStarting) {
    // A trial switch whose process died: it happened when its theme is
    // live and chosen; otherwise the trial it would replace runs on.
    auto live = store().loadLive();
    if (!live.ok()) return Error::Wrap("读取当前主题失败: ", live.error());
    if (*live != trial.theme || *chosen != trial.theme) {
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
  if (!Runs(trial, *chosen, Current())) {
    logf("试用主题 %s 已被其他选择取代，试用记录作废", trial.theme.c_str());
    return store().removeTrial();
  }
  if (now() < trial.deadline) return {};
  logf("试用主题 %s 已到期，未被保留", trial.theme.c_str());
  return endTrial(trial);
}

Error Engine::endTrial(Trial& trial) {
  trial.phase = TrialPhase::kEnding;
  Error err = store().writeTrial(trial);
  if (!err.ok()) return Error::Wrap("写入试用记录失败: ", err);
  bool stock = trial.previous == kOfficial;
  if (!stock && !fs::DirExists(store().dir(trial.previous))) {
    logf("试用前的主题 %s 已不存在，改为还原设备原始主题", trial.previous.c_str());
    stock = true;
  }
  // The overlay items come back with the UI they belonged to, in its
  // switch: not over the stock UI that stands in for a theme that failed;
  // what the trial's theme added (and the directories made for it) goes
  // either way.
  if (!stock) {
    auto back = apply(trial.previous, /*force=*/true, SavedItems(trial, /*with_copies=*/true));
    if (!back.ok()) {
      // The owner needs a UI that works: the stock one when the theme of
      // before no longer passes the switch's checks.
      logf("恢复主题 %s 失败（%s），改为还原设备原始主题", trial.previous.c_str(),
           back.error().message().c_str());
      stock = true;
    }
  }
  if (stock) {
    const bool with_copies = trial.previous == kOfficial;
    auto back = restore(/*clear_enabled=*/false, SavedItems(trial, with_copies));
    if (!back.ok()) return Error::Wrap("撤销试用失败: ", back.error());
  }
  err = RemoveTrialParents(WebRoot, trial);
  if (err.ok()) err = store().putState(kEnabled, trial.previous_enabled);
  if (err.ok()) err = store().putState(kLast, trial.previous_last);
  if (err.ok()) err = store().removeTrial();
  if (!err.ok()) return Error::Wrap("撤销试用失败: ", err);
  // The answer names what is live, not what was meant.
  if (stock) trial.previous = kOfficial;
  logf("已撤销试用主题 %s，恢复为 %s", trial.theme.c_str(), trial.previous.c_str());
  return {};
}

}  // namespace vt::theme
