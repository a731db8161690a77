/*
 * Builds an engine and answers its state queries, making a new Store from ThemeRoot for each
 * question so that no earlier answer is reused. Recover takes the store lock and hands over to
 * recover, which deals with changes before trials.
 */
#include "theme/engine.h"

#include <stdarg.h>

#include "theme/recover.h"
#include "theme/store.h"
#include "theme/web_change.h"

namespace vt::theme {

Engine New(std::string theme_root, std::string web_root, std::shared_ptr<RouterPort> router) {
  Engine e;
  e.ThemeRoot = std::move(theme_root);
  e.WebRoot = std::move(web_root);
  e.router_ = std::move(router);
  return e;
}

Store Engine::store() const { return Store(ThemeRoot); }

ChangeEnv Engine::env() const { return ChangeEnv{store(), WebRoot, router_, Log}; }

FreeKBFunc Engine::freeKB() const {
  // Captures the router by value: the shared pointer keeps it alive even if the returned function
  // outlives the engine.
  return [router = router_](const std::string& path) { return router->FreeKB(path); };
}

std::string Engine::Current() const { return store().liveTheme(); }

std::string Engine::Desired() const { return store().chosenTheme(); }

std::string Engine::LastTheme() const { return store().lastTheme(); }

theme::Status Engine::Status() const {
  theme::Status s;
  const EntryAnswer answer = router_->Probe();
  s.EntryHTTP = answer.status;
  s.EntryHTTPStatus = answer.http;
  // Each state is read on its own, without the lock, so a switch made meanwhile may show only in
  // the later fields.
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
  // A failure here returns before settleTrial, which must not judge a trial over a half-made
  // change.
  Error err = RecoverChanges(env());
  if (!err.ok()) return err;
  return settleTrial();
}

}  // namespace vt::theme
