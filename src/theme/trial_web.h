// The overlay items of a trial: saved from the web root before a trial
// switch replaces them, and put back when the trial ends, so that a revert
// leaves the web root as it was (the switch back to the theme or stock UI of
// before brings index.html and static; overlay items that only the trial's
// theme lays would otherwise stay): the put-back is part of that switch's
// change, so recovery finishes or undoes both whole. Called under the store
// lock.
#pragma once

#include <string>
#include <vector>

#include "theme/store.h"
#include "theme/trial.h"
#include "theme/web_change.h"

namespace vt::theme {

// Adds to trial.items each of `overlays` it lacks, with a copy of the live
// item under kTrialWebDir when there is one.
Error saveTrialItems(const Store& store, const std::string& web_root, Trial& trial,
                     const std::vector<std::string>& overlays);
// The saved items as the change that ends the trial puts them back: each
// from its copy, or taken out when the web root had none. Without copies,
// only the items the web root had none of are taken out.
std::vector<SavedItem> SavedItems(const Trial& trial, bool with_copies);
// Removes the parents made for the items the web root had none of that are
// still there and empty (the change takes them out with their item when it
// can tell they hold nothing else).
Error RemoveTrialParents(const std::string& web_root, const Trial& trial);

}  // namespace vt::theme
