#include "theme/engine.h"

#include <stdarg.h>
#include <stdio.h>
#include <sys/stat.h>

#include "cfg/config.h"
#include "theme/entry_page.h"
#include "theme/router_hooks.h"
#include "util/fs.h"
#include "util/path.h"
#include "util/text.h"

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

std::string Engine::dir(std::string_view name) const { return path::Join({ThemeRoot, name}); }
std::string Engine::officialDir() const { return dir(kOfficial); }
std::string Engine::activePath() const { return dir(kActive); }
std::string Engine::enabledPath() const { return dir(kEnabled); }
std::string Engine::lastPath() const { return dir(kLast); }

bool Engine::hasStockBackup() const { return fs::DirExists(officialDir()); }

std::string Engine::readState(std::string_view name) const {
  auto data = fs::ReadFile(dir(name));
  return data.ok() ? *data : std::string();
}

Error Engine::writeState(std::string_view name, std::string_view value) const {
  Error err = fs::MkdirAll(ThemeRoot, 0755);
  if (!err.ok()) return err;
  // Replaced whole by a rename, so a power cut never leaves a state file
  // empty or half written.
  return fs::WriteFileAtomic(dir(name), std::string(value) + "\n", 0644, StateTempPrefix(name));
}

Error Engine::writeIntent(const Intent& intent, bool flush) const {
  return fs::WriteFileAtomic(dir(kIntentFile), EncodeIntent(intent), 0644,
                             StateTempPrefix(kIntentFile), flush);
}

Result<std::optional<Intent>> Engine::readIntent() const {
  const std::string file = dir(kIntentFile);
  if (!fs::Lstat(file).ok()) return std::optional<Intent>();
  auto text = fs::ReadFile(file);
  if (!text.ok()) return text.error();
  auto intent = DecodeIntent(*text);
  if (!intent.ok()) return intent.error();
  return std::optional<Intent>(std::move(*intent));
}

// A record left is settled by the next recovery.
void Engine::removeIntent() const { fs::Remove(dir(kIntentFile)).IgnoreError(); }

std::optional<std::vector<std::string>> Engine::readLaid() const {
  // Far more than any list of items a store can gather; a larger file is
  // not this system's and is not read.
  constexpr int64_t kMaxRecordBytes = 1 << 20;
  const std::string file = dir(kLaidFile);
  auto st = fs::Lstat(file);
  if (!st.ok() || !S_ISREG(st->st_mode) || st->st_size > kMaxRecordBytes) return std::nullopt;
  auto text = fs::ReadFile(file);
  if (!text.ok()) return std::nullopt;
  std::vector<std::string> items;
  try {
    items = Json::parse(*text).get<std::vector<std::string>>();
  } catch (const Json::exception&) {
    return std::nullopt;
  }
  for (const std::string& item : items) {
    if (!ValidateRelPath(item).ok()) return std::nullopt;
  }
  return items;
}

Error Engine::writeLaid(const std::vector<std::string>& items) const {
  return fs::WriteFileAtomic(dir(kLaidFile), EncodeJSON(Json(items), /*escape_html=*/false), 0644,
                             StateTempPrefix(kLaidFile));
}

std::vector<std::string> Engine::laidOverlays() const {
  auto laid = readLaid();
  return laid ? *laid : overlayUnion();
}

Error Engine::writeActive(const std::string& name) const {
  Error err = fs::MkdirAll(ThemeRoot, 0755);
  if (!err.ok()) return err;
  fs::Remove(activePath()).IgnoreError();  // the symlink below fails in its place if the name stays
  return fs::Symlink(dir(name), activePath());
}

std::string Engine::Current() const {
  auto target = fs::Readlink(activePath());
  if (!target.ok()) return kOfficial;
  std::string_view t = *target;
  while (!t.empty() && t.back() == '/') t.remove_suffix(1);
  size_t slash = t.rfind('/');
  if (slash != std::string_view::npos) t.remove_prefix(slash + 1);
  if (t.empty() || t == ".") return kOfficial;
  return std::string(t);
}

std::string Engine::Desired() const { return std::string(TrimSpace(readState(kEnabled))); }

std::string Engine::LastTheme() const { return std::string(TrimSpace(readState(kLast))); }

theme::Status Engine::Status() const {
  theme::Status s;
  s.EntryHTTP = Probe();
  s.Current = Current();
  s.ThemeRoot = ThemeRoot;
  s.WebRoot = WebRoot;
  s.StockBackup = hasStockBackup();
  s.EntryOK = EntryHealthy(s.EntryHTTP);
  s.Enabled = !Desired().empty();
  s.Last = LastTheme();
  if (auto trial = RunningTrial())
    s.Trial = TrialStatus{trial->theme, trial->previous, trial->deadline};
  return s;
}

void Engine::logf(const char* format, ...) const {
  if (!Log) return;
  va_list args;
  va_start(args, format);
  std::string line = VSprintf(format, args);
  va_end(args);
  Log(line);
}

}  // namespace vt::theme
