#include "theme/engine.h"

#include <stdarg.h>

#include "cfg/config.h"
#include "theme/entry_page.h"
#include "theme/recover.h"
#include "theme/router_hooks.h"
#include "theme/store.h"
#include "theme/web_change.h"
#include "util/fs.h"

namespace vt::theme {

Engine New(std::string theme_root, std::string web_root) {
  Engine e;
  e.ThemeRoot = std::move(theme_root);
  e.WebRoot = std::move(web_root);
  e.Reload = [] { return reloadWith(SplitProgramList(cfg::kDefaultWebServers)); };
  e.Probe = [] { return probeURL(cfg::kDefaultProbeURL); };
  e.CheckEntry = [] { return verifyEntryPage(cfg::kDefaultProbeURL); };
  e.FreeKB = fs::FreeKBOn;
  e.Log = [](const std::string&) {};
  return e;
}

Store Engine::store() const { return Store(ThemeRoot); }

ChangeEnv Engine::env() const { return ChangeEnv{store(), WebRoot, Reload, Log}; }

std::string Engine::Current() const { return store().liveTheme(); }

std::string Engine::Desired() const { return store().chosenTheme(); }

std::string Engine::LastTheme() const { return store().lastTheme(); }

theme::Status Engine::Status() const {
  theme::Status s;
  if (ProbeAnswer) {
    const EntryAnswer answer = ProbeAnswer();
    s.EntryHTTP = answer.status;
    s.EntryHTTPStatus = answer.http;
  } else {
    s.EntryHTTP = Probe();
  }
  s.Current = Current();
  s.ThemeRoot = ThemeRoot;
  s.WebRoot = WebRoot;
  s.StockBackup = store().hasStockBackup();
  s.EntryOK = EntryHealthy(s.EntryHTTP);
  s.Enabled = !Desired().empty();
  s.Last = LastTheme();
  if (auto trial = RunningTrial())
    s.Trial = TrialStatus{trial->theme, trial->previous, trial->deadline};
  return s;
}

void Engine::logf(const char* format, ...) const {
  va_list args;
  va_start(args, format);
  LogTo(Log, format, args);
  va_end(args);
}

Error Engine::Recover() {
  auto lock = store().lock();
  if (!lock.ok()) return lock.error();
  return recover();
}

Error Engine::recover() {
  Error err = RecoverChanges(env());
  if (!err.ok()) return err;
  return settleTrial();
}

}  // namespace vt::theme
