/*
 * Sorts one path element into the engine's own names or everything else, with separate rules for
 * the store and the web root. StateTempPrefix is the shared spelling of temporaries, so a name
 * built from it is recognised here as scratch.
 */
#include "theme/disk_names.h"

namespace vt::theme {

namespace {

// The files written whole through a temporary; kLockFile holds nothing.
constexpr std::string_view kStateFiles[] = {kEnabled,   kLast,          kIntentFile,     kLaidFile,
                                            kTrialFile, kWebDigestFile, kStockDigestFile};

// name is prefix followed by at least one character.
bool ExtendsPrefix(std::string_view name, std::string_view prefix) {
  // A bare prefix does not count: ".install-" alone is kOther, ".install-abc" is scratch.
  return name.size() > prefix.size() && name.starts_with(prefix);
}

// name is at least one character followed by suffix.
bool ExtendsSuffix(std::string_view name, std::string_view suffix) {
  return name.size() > suffix.size() && name.ends_with(suffix);
}

NameKind KindInStore(std::string_view name) {
  if (name == kOfficial || name == kActive) return NameKind::kReserved;
  if (name == kEnabled || name == kLast || name == kLockFile || name == kIntentFile ||
      name == kLaidFile || name == kTrialFile || name == kTrialWebDir || name == kWebDigestFile ||
      name == kStockDigestFile) {
    return NameKind::kState;
  }
  if (name == kStockBackupAside) return NameKind::kScratch;
  for (std::string_view prefix : {kStockBackupStagingPrefix, kUploadPrefix, kInstallPrefix,
                                  kReplacedPrefix, kRemovedPrefix}) {
    if (ExtendsPrefix(name, prefix)) return NameKind::kScratch;
  }
  // Catches names such as ".enabled.tmp-x1".
  for (std::string_view state : kStateFiles) {
    if (ExtendsPrefix(name, StateTempPrefix(state))) return NameKind::kScratch;
  }
  return NameKind::kOther;
}

NameKind KindInWebRoot(std::string_view name) {
  // These two suffixes count only after the two exact live names, so "app.js.rollback" is kOther;
  // the two suffixes further down may follow any name.
  for (std::string_view live : {kIndexFile, kStaticDir}) {
    for (std::string_view suffix : {kRollbackSuffix, kFailedSuffix}) {
      if (name == std::string(live) + std::string(suffix)) return NameKind::kScratch;
    }
  }
  if (ExtendsSuffix(name, kPrevSuffix) || ExtendsSuffix(name, kIncomingSuffix)) {
    return NameKind::kScratch;
  }
  return NameKind::kOther;
}

}  // namespace

std::string StateTempPrefix(std::string_view state_file) {
  // A name that is already hidden gets no second dot.
  const std::string hidden = state_file.starts_with('.') ? "" : ".";
  return hidden + std::string(state_file) + kStateTempInfix;
}

NameKind KindOfName(Place place, std::string_view name) {
  return place == Place::kStore ? KindInStore(name) : KindInWebRoot(name);
}

bool InWebScratch(std::string_view rel) {
  while (!rel.empty()) {
    const size_t slash = rel.find('/');
    // For the last element slash is npos, and substr then takes the rest. In
    // "json/menu.json.theme-prev", "json" passes and the second element returns true; an empty
    // path returns false.
    if (KindInWebRoot(rel.substr(0, slash)) == NameKind::kScratch) return true;
    rel.remove_prefix(slash == std::string_view::npos ? rel.size() : slash + 1);
  }
  return false;
}

}  // namespace vt::theme
