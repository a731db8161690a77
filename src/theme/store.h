// Store is the theme store (ThemeRoot) as the engine keeps it: where each of
// its names lies (disk_names.h spells them), the state records (the `active`
// link, `enabled`, `last`), the overlay record (.laid), the intent record
// (.intent), the trial record (.trial and the items saved in .trial-web), the
// staging entries of installs, and the store lock. It holds nothing but the
// store's path: every call reads or writes the disk afresh, so any number of
// Stores over one directory agree. What each record means and when it is
// written is in HACKING.md ("On disk").
//
// The readers take no lock and never see a record half written (each is
// replaced whole through a temporary and a rename); the writers run under
// the store lock (lock) or, for staging entries, under their own. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "theme/intent.h"
#include "theme/staging.h"
#include "theme/store_lock.h"
#include "theme/tree_walk.h"
#include "theme/trial.h"
#include "util/fs.h"
#include "util/result.h"

namespace vt::theme {

class Store {
 public:
  explicit Store(std::string root) : root_(std::move(root)) {}
  const std::string& root() const { return root_; }

  // ---- Paths ----
  // The path of a name directly in the store: a theme, a record, a
  // staging entry.
  std::string dir(std::string_view name) const;
  std::string officialDir() const;
  std::string activePath() const;
  std::string enabledPath() const;
  std::string lastPath() const;
  bool hasStockBackup() const;

  // ---- State records; the readers never fail ----
  // The live theme (the name the `active` link ends in), or kOfficial.
  std::string liveTheme() const;
  // The same, failing when the link is there but cannot be read.
  Result<std::string> loadLive() const;
  // The chosen theme (`enabled`), the last theme (`last`); empty when
  // absent.
  std::string chosenTheme() const;
  std::string lastTheme() const;
  // A state file's text as it is; empty when it cannot be read.
  std::string readState(std::string_view name) const;
  // A state record's theme name; empty when the record is absent, an error
  // when it cannot be read (never taken for an absent record).
  Result<std::string> loadState(std::string_view name) const;
  // Writes "<value>\n", making the store when it is missing.
  Error writeState(std::string_view name, std::string_view value) const;
  // A state record as it was before a change: written back, or removed when
  // it was absent (empty).
  Error putState(std::string_view name, const std::string& value) const;
  // Points `active` at the theme of that name.
  Error writeActive(const std::string& name) const;

  // ---- The overlay record (kLaidFile) ----
  // The items laid since the stock UI was last put back; nullopt when there
  // is none or it does not read back.
  std::optional<std::vector<std::string>> readLaid() const;
  Error writeLaid(const std::vector<std::string>& items) const;
  // The overlay items a restore puts back: the record's, else overlayUnion.
  std::vector<std::string> laidOverlays() const;
  // The default overlay items and every stored theme's, sorted, each once.
  std::vector<std::string> overlayUnion() const;

  // ---- The digests (kWebDigestFile, kStockDigestFile) ----
  // nullopt when the record is absent or is not one this system writes.
  std::optional<UiDigest> readDigest(std::string_view name) const;
  Error writeDigest(std::string_view name, const UiDigest& digest) const;

  // ---- The store's part of a commit ----
  // A switch's: the overlay record gains the items the change laid, the
  // digest of what it laid (`laid`, the web root's digestUi; nullopt: the
  // record goes) is written, then active, last and enabled.
  Error finishApply(const Intent& change, const std::optional<UiDigest>& laid) const;
  // A restore's: the overlay record is emptied, and active and the digest
  // of what the last switch laid go.
  Error finishRestore() const;

  // ---- The intent record (kIntentFile) ----
  // Written whole (flushed to disk with flush); read back as nullopt when
  // there is none; removed, failures ignored.
  Error writeIntent(const Intent& intent, bool flush) const;
  Result<std::optional<Intent>> readIntent() const;
  Error removeIntent() const;

  // ---- The trial record (kTrialFile), as the intent record ----
  Error writeTrial(const Trial& trial) const;
  // nullopt when there is no record; an error when it cannot be read, which
  // wraps errTrialInvalid when it was read but is not a record this system
  // writes.
  Result<std::optional<Trial>> readTrial() const;
  // Removes the record (flushing the store) and then the saved items.
  Error removeTrial() const;

  // ---- Staging entries and the lock ----
  // The store lock (store_lock.h), held while the object lives.
  Result<StoreLock> lock() const;
  // A staging entry of an install, with its own lock held (staging.h).
  Result<Staged> makeHeldStaging(const char* prefix, fs::File* file) const;
  // Removes the staging entries whose process is gone; returns how many.
  int sweepStaging() const;

 private:
  std::string root_;
};

}  // namespace vt::theme
