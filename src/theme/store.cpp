/*
 * Reads and writes the theme store's records through paths joined to root_, the one member, so
 * nothing is cached between calls. State values are single trimmed names, the overlay record is a
 * JSON list, and the intent and trial records go through their own encoders. A switch ends in
 * finishApply and a restore in finishRestore; both update several records in a fixed order and
 * stop at the first failure.
 */
#include "theme/store.h"

#include <sys/stat.h>

#include <algorithm>

#include "theme/disk_names.h"
#include "theme/files.h"
#include "theme/reading.h"
#include "util/fs.h"
#include "util/json.h"
#include "util/path.h"
#include "util/text.h"

namespace vt::theme {

std::string Store::dir(std::string_view name) const { return path::Join({root_, name}); }
std::string Store::officialDir() const { return dir(kOfficial); }
std::string Store::activePath() const { return dir(kActive); }
std::string Store::enabledPath() const { return dir(kEnabled); }
std::string Store::lastPath() const { return dir(kLast); }

bool Store::hasStockBackup() const { return fs::DirExists(officialDir()); }

namespace {

// The theme the target of the `active` link names, or kOfficial.
std::string LinkedTheme(std::string_view t) {
  while (!t.empty() && t.back() == '/') t.remove_suffix(1);
  // The last component is the name: "/x/dark/" has lost its end slash above and gives "dark",
  // while "/" is empty by now and gives kOfficial.
  size_t slash = t.rfind('/');
  if (slash != std::string_view::npos) t.remove_prefix(slash + 1);
  if (t.empty() || t == ".") return kOfficial;
  return std::string(t);
}

}  // namespace

std::string Store::liveTheme() const {
  auto target = fs::Readlink(activePath());
  return target.ok() ? LinkedTheme(*target) : kOfficial;
}

Result<std::string> Store::loadLive() const {
  auto target = fs::Readlink(activePath());
  if (target.ok()) return LinkedTheme(*target);
  // With no name there the stock UI is live. A name that is there but cannot be read as a link, a
  // plain file for example, is an error here, where liveTheme answers kOfficial.
  if (!fs::Lstat(activePath()).ok()) return std::string(kOfficial);
  return target.error();
}

std::string Store::chosenTheme() const { return std::string(TrimSpace(readState(kEnabled))); }

std::string Store::lastTheme() const { return std::string(TrimSpace(readState(kLast))); }

Result<std::string> Store::loadState(std::string_view name) const {
  auto data = fs::ReadFileIfAny(dir(name));
  if (!data.ok()) return data.error();
  return std::string(TrimSpace(data->value_or("")));
}

std::string Store::readState(std::string_view name) const {
  auto data = fs::ReadFile(dir(name));
  return data.ok() ? *data : std::string();
}

Error Store::writeState(std::string_view name, std::string_view value) const {
  Error err = fs::MkdirAll(root_, 0755);
  if (!err.ok()) return err;
  // Replaced whole by a rename, so a power cut never leaves a state file
  // empty or half written.
  return fs::WriteFileAtomic(dir(name), std::string(value) + "\n", 0644, StateTempPrefix(name));
}

Error Store::putState(std::string_view name, const std::string& value) const {
  if (!value.empty()) return writeState(name, value);
  const std::string path = dir(name);
  Error err = fs::Remove(path);
  // Removing a name that was not there is no failure: the error counts when Lstat still finds the
  // name.
  if (!err.ok() && fs::Lstat(path).ok()) return err;
  return {};
}

Error Store::writeActive(const std::string& name) const {
  Error err = fs::MkdirAll(root_, 0755);
  if (!err.ok()) return err;
  fs::Remove(activePath()).IgnoreError("the symlink below fails in its place if the name stays");
  return fs::Symlink(dir(name), activePath());
}

std::optional<std::vector<std::string>> Store::readLaid() const {
  // Far more than any list of items a store can gather; a larger file is
  // not this system's and is not read.
  constexpr int64_t kMaxRecordBytes = 1 << 20;
  const std::string file = dir(kLaidFile);
  auto st = fs::Lstat(file);
  // Lstat does not follow a link, so a link in the record's place is refused here like a
  // directory, and the size is checked before the text is read.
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
    // One item that is no valid relative path discards the whole list, and laidOverlays then falls
    // back to overlayUnion.
    if (!ValidateRelPath(item).ok()) return std::nullopt;
  }
  return items;
}

Error Store::writeLaid(const std::vector<std::string>& items) const {
  return fs::WriteFileAtomic(dir(kLaidFile), EncodeJSON(Json(items), /*escape_html=*/false), 0644,
                             StateTempPrefix(kLaidFile));
}

std::vector<std::string> Store::laidOverlays() const {
  auto laid = readLaid();
  // An empty list is a record too and is returned as it is: it says that nothing is laid. The
  // fallback is for nullopt.
  return laid ? *laid : overlayUnion();
}

std::vector<std::string> Store::overlayUnion() const {
  std::vector<std::string> items = defaultOverlays;
  auto entries = fs::ReadDir(root_);
  if (entries.ok()) {
    for (const fs::DirEntry& e : *entries) {
      if (!e.IsDir() || e.name == kOfficial) continue;
      auto theme = ReadTheme(dir(e.name), Rules::kListed);
      // A theme that cannot be read adds nothing and does not stop the gathering.
      if (!theme.ok()) continue;
      for (const std::string& item : theme->items) {
        if (std::find(items.begin(), items.end(), item) == items.end()) items.push_back(item);
      }
    }
  }
  std::sort(items.begin(), items.end());
  return items;
}

std::optional<UiDigest> Store::readDigest(std::string_view name) const {
  // Two digests of 40 hex digits and a space, with room to spare; a larger
  // file is not this system's.
  constexpr int64_t kMaxRecordBytes = 256;
  const std::string file = dir(name);
  auto st = fs::Lstat(file);
  if (!st.ok() || !S_ISREG(st->st_mode) || st->st_size > kMaxRecordBytes) return std::nullopt;
  const std::string text(TrimSpace(readState(name)));
  const size_t space = text.find(' ');
  // "ab cd" gives entry "ab" and statics "cd"; "ab" alone has no space and is no record. A full
  // one is 40 + 1 + 40 = 81 bytes and a newline.
  if (space == std::string::npos || space == 0 || space + 1 == text.size()) return std::nullopt;
  return UiDigest{text.substr(0, space), text.substr(space + 1)};
}

Error Store::writeDigest(std::string_view name, const UiDigest& digest) const {
  return writeState(name, digest.entry + " " + digest.statics);
}

// The overlay list goes first so that, if a later step fails, a restore already knows which items
// to put back. A failure returns at once and the records after it keep their old values, so
// `enabled` takes the new name after the others are in place.
Error Store::finishApply(const Intent& change, const std::optional<UiDigest>& laid) const {
  // The items this switch laid join those laid before it and not yet put
  // back; a store without a record gathers what any theme may have laid.
  std::vector<std::string> items = laidOverlays();
  for (const WebEntry& e : change.entries) {
    // The static directory and the index page are kept out of the overlay list, and an entry with
    // nothing incoming laid no item. With "a" on record and "b" incoming the list becomes "a",
    // "b".
    if (e.item == kStaticDir || e.item == kIndexFile || e.incoming.empty()) continue;
    if (std::find(items.begin(), items.end(), e.item) == items.end()) items.push_back(e.item);
  }
  std::sort(items.begin(), items.end());
  Error err = writeLaid(items);
  if (!err.ok()) return Error::Wrap("记录覆盖项失败: ", err);
  // Without a digest nothing of the web root counts as laid by us; an
  // older one would count what is no longer there.
  err = laid ? writeDigest(kWebDigestFile, *laid) : putState(kWebDigestFile, "");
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

Error Store::finishRestore() const {
  // An empty list is written instead of removing the file, since without a record laidOverlays
  // would gather overlayUnion again. `enabled` and `last` are left alone, so the chosen theme can
  // still be read afterwards.
  Error err = writeLaid({});
  if (!err.ok()) return Error::Wrap("记录覆盖项失败: ", err);
  err = fs::Remove(activePath());
  if (!err.ok() && fs::Lstat(activePath()).ok()) return err;
  return putState(kWebDigestFile, "");
}

Error Store::writeIntent(const Intent& intent, bool flush) const {
  return fs::WriteFileAtomic(dir(kIntentFile), EncodeIntent(intent), 0644,
                             StateTempPrefix(kIntentFile), flush);
}

Result<std::optional<Intent>> Store::readIntent() const {
  const std::string file = dir(kIntentFile);
  if (!fs::Lstat(file).ok()) return std::optional<Intent>();
  auto text = fs::ReadFile(file);
  if (!text.ok()) return text.error();
  auto intent = DecodeIntent(*text);
  // A record that does not decode is an error, distinct from the empty optional for no file, so a
  // caller can tell damage from absence.
  if (!intent.ok()) return intent.error();
  return std::optional<Intent>(std::move(*intent));
}

Error Store::removeIntent() const { return fs::Remove(dir(kIntentFile)); }

Error Store::writeTrial(const Trial& trial) const {
  Error err = fs::MkdirAll(root_, 0755);
  if (!err.ok()) return err;
  return fs::WriteFileAtomic(dir(kTrialFile), EncodeTrial(trial), 0644,
                             StateTempPrefix(kTrialFile));
}

Result<std::optional<Trial>> Store::readTrial() const {
  auto text = fs::ReadFileIfAny(dir(kTrialFile));
  if (!text.ok()) return text.error();
  if (!*text) return std::optional<Trial>();
  auto trial = DecodeTrial(**text);
  // The decoder's message wraps errTrialInvalid, which sets a record with bad content apart from
  // one that could not be read.
  if (!trial.ok()) return Error::Wrap(trial.error().message(), errTrialInvalid);
  return std::optional<Trial>(std::move(*trial));
}

Error Store::removeTrial() const {
  Error err = fs::Remove(dir(kTrialFile));
  // While the record is still in place the saved items stay too, so it is not left without them.
  if (!err.ok() && fs::Lstat(dir(kTrialFile)).ok()) return err;
  // A power cut must not bring back a trial that was kept or ended.
  err = fs::SyncDir(root_);
  fs::RemoveAll(dir(kTrialWebDir))
      .IgnoreError("without a record it is nobody's; the next recovery removes what stays");
  return err;
}

Result<StoreLock> Store::lock() const { return StoreLock::Take(root_); }

Result<Staged> Store::makeHeldStaging(const char* prefix, fs::File* file) const {
  return MakeHeldStaging(root_, prefix, file);
}

int Store::sweepStaging() const {
  auto entries = fs::ReadDir(root_);
  if (!entries.ok()) return 0;
  int swept = 0;
  for (const fs::DirEntry& entry : *entries) {
    if (KindOfName(Place::kStore, entry.name) != NameKind::kScratch) continue;
    const std::string path = dir(entry.name);
    // An entry in use belongs to a running install and stays for a later sweep; one that cannot be
    // removed stays too and is not counted.
    if (StagingInUse(path)) continue;
    if (!fs::RemoveAll(path).ok()) continue;
    ++swept;
  }
  return swept;
}

}  // namespace vt::theme
