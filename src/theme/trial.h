// The trial record: a theme applied on trial, the state to put back when
// the owner does not keep it, and the deadline. It lives in the store
// (kTrialFile), written whole through a temporary and a rename, and moves
// through three phases so that a kill at any step of a trial switch or of a
// revert leaves something the next recovery can finish or undo:
//
//   starting  written before the trial's switch begins; the recovery keeps
//             the trial only when the switch reached its end (the theme is
//             live and enabled), else puts back the trial it replaced, or
//             drops the record;
//   running   the switch is done; confirm removes the record, a revert or the
//             deadline starts ending it;
//   ending    written before the revert begins; the recovery finishes the
//             revert.
//
// Plain values and their JSON text; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/duration.h"
#include "util/result.h"

namespace vt::theme {

// The longest trial the engine starts (util/duration.h, where the settings
// read it too).
using vt::kMaxTrialSeconds;

enum class TrialPhase { kStarting, kRunning, kEnding };

// An overlay item that a trial switch replaces, as the web root had it
// before the first trial of a chain (index.html and static come back with
// the switch to the state before; overlay items a theme lays stay unless put
// back).
struct TrialItem {
  std::string item;               // relative to the web root
  bool existed = false;           // its copy waits under kTrialWebDir
  std::vector<std::string> made;  // its parents the web root lacked, outermost first
  // Where under kTrialWebDir the copy waits when not at `item`: an item
  // holding items an earlier trial of the chain saved is copied beside them
  // (item + kIncomingSuffix), so their copies stay whole. Empty: at item.
  std::string copy = "";

  const std::string& CopyName() const { return copy.empty() ? item : copy; }
};

struct Trial {
  TrialPhase phase = TrialPhase::kStarting;
  std::string theme;     // the theme on trial
  std::string previous;  // the theme live before, or kOfficial for the stock UI
  // The state records before the first trial of a chain ("" when absent).
  std::string previous_enabled;
  std::string previous_last;
  int64_t deadline = 0;  // Unix seconds
  // kStarting over a running trial: that trial's theme and deadline, which
  // stand again when the new switch does not happen.
  std::string replaces;
  int64_t replaces_deadline = 0;
  std::vector<TrialItem> items;
};

bool operator==(const TrialItem& a, const TrialItem& b);
bool operator==(const Trial& a, const Trial& b);

// The marker wrapped by the refusal of a record that reads but does not
// decode (Store::readTrial): not a read error, and not an absent record.
extern const Error errTrialInvalid;

std::string EncodeTrial(const Trial& trial);
// Fails on text that is not a record this system writes.
Result<Trial> DecodeTrial(std::string_view text);

// A trial's length from the duration text of the command line and the
// settings ("90s", "2m", a bare number of seconds): whole seconds from 1 to
// kMaxTrialSeconds, else the message saying what is accepted.
Result<int64_t> TrialSeconds(std::string_view text);

}  // namespace vt::theme
