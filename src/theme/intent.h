// The intent record: what a change of the web root or the theme store is
// about to do. It is written to the store (kIntentFile) before the change
// touches anything, rewritten once when a switch or a restore commits, and
// removed when the change is finished or undone; the recovery of the next
// operation reads it to finish or undo a change whose process died. Plain
// values and their JSON text; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace vt::theme {

// One entry of the web root that a switch or a restore replaces or removes.
// Every path is relative to the web root.
struct WebEntry {
  std::string item;      // the live entry: kStaticDir, kIndexFile or an overlay item
  std::string aside;     // where the previous live entry waits until the commit
  std::string incoming;  // where the new entry is prepared; empty: the change removes item
  bool existed = false;  // a live entry was there when the change began
  // Parent directories of item that the change creates, outermost first.
  std::vector<std::string> made;
  // Where the new entry comes from when not from the change's target: a
  // saved copy under kTrialWebDir, relative to the store root (the end of a
  // trial puts back what the web root had before it).
  std::string source = "";
};

enum class IntentOp {
  kApply,    // apply of target
  kRestore,  // restore of the stock UI (target kOfficial)
  kInstall,  // the replacing step of an install of target
  kRemove,   // Remove of target
};

struct Intent {
  IntentOp op = IntentOp::kApply;
  std::string target;
  // kApply, kRestore: the new entries are live and verified; from here on
  // the change is finished, never undone.
  bool committed = false;
  std::vector<WebEntry> entries;  // kApply, kRestore
  // kApply to a skin: its static tree and entry page are composed from the
  // stock backup and the skin's files (skin.h), with these inject items
  // (cleaned paths under www); the recovery composes the same way.
  bool skin = false;
  std::vector<std::string> inject;
  // kInstall: the kReplacedPrefix directory holding the old theme;
  // kRemove: the kRemovedPrefix name the theme is renamed to.
  std::string staging;
};

std::string EncodeIntent(const Intent& intent);
// Fails on text that is not a record this system writes, names included: a
// record never makes recovery touch anything outside the engine's own names.
Result<Intent> DecodeIntent(std::string_view text);

}  // namespace vt::theme
