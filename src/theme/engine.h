// Engine is the single object through which the command line and the daemon
// act on themes. It holds two directories, the router it runs on
// (RouterPort, given to New) and two optional hooks, and nothing else: every
// piece of state lives in the theme store (ThemeRoot) and the router's live
// web root (WebRoot), and every operation reads them afresh.
//
// Any number of threads and processes may hold engines on one store. The
// operations that change the store or the web root serialise themselves
// through an exclusive lock on a file in the store, held for the whole
// operation, and first finish or undo whatever change a process that died
// left behind (Recover); readers take no lock and report what is live.
// Set Log and Now only before sharing an engine between threads.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "theme/disk_names.h"
#include "theme/manifest.h"
#include "theme/router_port.h"
#include "theme/space.h"
#include "theme/status.h"
#include "theme/thumbnail.h"
#include "theme/trial.h"
#include "theme/web_change.h"
#include "util/fs.h"
#include "util/reader.h"
#include "util/result.h"

namespace vt::theme {

class Store;
struct ChangeEnv;
struct Theme;

struct InstallResult {
  theme::Info Info;
  bool Applied = false;
  std::string ApplyErr;  // "apply_error"; omitted from JSON when empty
};
Json ToJson(const InstallResult& r);

// Install's refusal to replace a stored theme without the overwrite flag is
// "主题已存在: <name>" and this hint, which speaks of the page's check box;
// the refusal wraps errThemeExists (a marker with no text of its own), so a
// front end without that box can tell it and say its own.
inline constexpr char kTickOverwriteHint[] = "（如需替换请勾选覆盖）";
extern const Error errThemeExists;

// What the preview of a theme serves besides its www tree.
struct PreviewSource {
  std::string Label;                 // shown in the preview's banner
  std::vector<std::string> Overlay;  // items answered from the theme's copies
};

class Engine {
 public:
  std::string ThemeRoot;
  std::string WebRoot;
  // Writes one log line; optional.
  std::function<void(const std::string& line)> Log;
  // The time in Unix seconds, for trial deadlines; optional (absent: the
  // system clock). Tests set it.
  std::function<int64_t()> Now;

  // ---- State; these never fail ----
  // The live theme, or "official".
  std::string Current() const;
  // The chosen theme (the `enabled` file); empty when the add-on is off.
  std::string Desired() const;
  bool Enabled() const { return !Desired().empty(); }
  // The last theme (`last`), which Enable brings back; empty when none.
  std::string LastTheme() const;
  // Runs the entry probe first, so it can take seconds.
  theme::Status Status() const;

  // ---- Catalogue ----
  // The stock row, then one row per theme directory; nullopt (and no error)
  // when the store does not exist.
  Result<std::optional<std::vector<Info>>> List() const;
  // A digest of the content of the theme directory of that name (see
  // treeDigest in tree_walk.h); empty when there is none. Equal digests
  // before and after an install mean the stored theme did not change.
  std::string ThemeDigest(const std::string& name) const;

  // ---- Switching ----
  // Switches the named theme in; refuses the live theme while enabled.
  Result<Info> Apply(const std::string& name);
  // Puts the stock UI back and keeps the enabled state.
  Result<theme::Status> Restore();
  // Puts the stock UI back and disables the add-on.
  Result<theme::Status> Disable();
  // Applies the last theme again.
  Result<Info> Enable();
  // Re-applies the chosen theme when the web root no longer carries it;
  // true when it did.
  Result<bool> Ensure();

  // ---- Trial switches (trial.h, trial_apply.cpp) ----
  // Switches the named theme in as Apply does, on trial: unless confirmed
  // within `seconds` (1 to kMaxTrialSeconds), the state before comes back.
  // A trial started while one runs keeps that one's state before.
  Result<Trial> ApplyTrial(const std::string& name, int64_t seconds);
  // Keeps the running trial's theme; returns its name.
  Result<std::string> ConfirmTrial();
  // Ends the running trial at once by putting the state before back;
  // returns the trial ended.
  Result<Trial> RevertTrial();
  // Ends a trial whose deadline has passed (the daemon's timer); true when
  // one ended.
  Result<bool> ExpireTrial();
  // The trial that runs, read without the lock; nullopt when none does.
  std::optional<Trial> RunningTrial() const;
  // ExpireTrial has work: the trial record's deadline has passed, or the
  // record does not read back (the recovery drops it). Read without the
  // lock, for the daemon's timer.
  bool TrialDue() const;

  // ---- Packages ----
  // Stores the package read from `in` as a theme; re-applies it when it is
  // the chosen theme.
  Result<InstallResult> Install(Reader& in, bool overwrite);
  Error Remove(const std::string& name);

  // ---- Preview; reads only, takes no lock ----
  // The preview of a stored theme, or of kOfficial (the stock backup):
  // refuses a name that is not valid, a theme that is not stored (a link in
  // the store is none) and kOfficial before the first backup.
  Result<PreviewSource> Previewed(const std::string& name) const;
  // The regular file at rel (a "/"-separated path) of that theme's web tree
  // (www, or the whole backup for kOfficial), through no link.
  Result<fs::File> OpenPreviewFile(const std::string& name, std::string_view rel) const;
  // The theme's thumbnail (thumbnail.h); kOfficial has none.
  Result<theme::Thumbnail> ThumbnailOf(const std::string& name) const;

  // ---- Recovery ----
  // Finishes or undoes the change that a process left unfinished when it
  // died (a kill, a power cut), and removes the staging names of installs
  // whose process is gone; logs one line when there was anything to do.
  // Every operation above that changes something does this first; serve
  // does it at start-up.
  Error Recover();

 private:
  friend Engine New(std::string theme_root, std::string web_root,
                    std::shared_ptr<RouterPort> router);
  std::shared_ptr<RouterPort> router_;

  // The store at ThemeRoot, and the store, web root, router and log a
  // web-root change and the recovery work with.
  Store store() const;
  ChangeEnv env() const;
  // The router's free space, for the free-space checks (space.h).
  FreeKBFunc freeKB() const;
  int64_t now() const;
  void logf(const char* format, ...) const __attribute__((format(printf, 2, 3)));

  // `saved`: the items the end of a trial puts back, in the same change.
  Result<Info> apply(const std::string& name, bool force, const std::vector<SavedItem>& saved = {});
  // apply of a theme already read (reading.h), so that a caller that read
  // it for its own work switches in exactly what it read.
  Result<Info> applyTheme(const std::string& name, const Theme& theme, bool force,
                          const std::vector<SavedItem>& saved = {});
  Result<theme::Status> restore(bool clear_enabled, const std::vector<SavedItem>& saved = {});
  // Install's last stage, under the store lock: the installed theme's row,
  // and its re-apply when it is the chosen theme.
  InstallResult reapply(const Manifest& manifest);
  // Recover without taking the store lock, for the operations that hold it.
  Error recover();
  // The trial part of recover: settles a record that a process left
  // starting or ending, drops one whose trial no longer runs, and ends a
  // trial past its deadline.
  Error settleTrial();
  // recover, and the trial that it ended (nullopt when none).
  Result<std::optional<Trial>> recoverEndingTrial();
  // Puts the state before `trial` back and removes the record; then
  // trial.previous names what is live (kOfficial when the theme of before
  // failed its switch and the stock UI stands in).
  Error endTrial(Trial& trial);
  // Writes the trial record and reads it back: the record the recovery will
  // go by is the one meant.
  Error writeTrialChecked(const Trial& trial);
  // After a trial switch that did not start: the record of the trial it
  // would replace, or none, stands again.
  void putBackRecord(const std::optional<Trial>& running);
  // A trial switch failed with cause: when the switch left its intent
  // record (it may have passed its commit), the recovery finishes or undoes
  // it, and the trial runs when its theme is then live; else cause.
  Result<Trial> trialApplyFailed(const std::string& name, const std::optional<Trial>& running,
                                 const Error& cause);
  // The web root holds the theme `name` as a switch lays it (ensure.cpp).
  bool matchesTheme(const std::string& name) const;
  // The stock UI takes the skin at skin_dir (skin.h): its entry page has a
  // </head>, and the web root has room for the composed static tree.
  Error checkSkinBase(const std::string& skin_dir, const std::vector<std::string>& inject) const;
  // OpenPreviewFile of the skin `name` (preview.cpp).
  Result<fs::File> openSkinPreviewFile(const std::string& name, const Manifest& m,
                                       std::string_view rel) const;
};

// An engine over the two roots that reaches the router through `router`
// (never null), with no Log and the system clock. Touches nothing on disk.
Engine New(std::string theme_root, std::string web_root, std::shared_ptr<RouterPort> router);

}  // namespace vt::theme
