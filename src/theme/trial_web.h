// The overlay items of a trial: saved from the web root before a trial
// switch replaces them, and put back when the trial ends, so that a revert
// leaves the web root as it was (the switch back to the theme or stock UI of
// before brings index.html and static; overlay items that only the trial's
// theme lays would otherwise stay). Called under the store lock.
#pragma once

#include <string>
#include <vector>

#include "theme/store.h"
#include "theme/trial.h"

namespace vt::theme {

// Adds to trial.items each of `overlays` it lacks, with a copy of the live
// item under kTrialWebDir when there is one.
Error saveTrialItems(const Store& store, const std::string& web_root, Trial& trial,
                     const std::vector<std::string>& overlays);
// Puts each saved item back in place of the live one (or removes the live
// one, and the parents made for it, when the web root had none); each is
// prepared beside the live one and renamed in, so a kill leaves a whole item.
// Without copies, only the items the web root had none of are taken out.
Error putBackTrialItems(const Store& store, const std::string& web_root, const Trial& trial,
                        bool with_copies = true);

}  // namespace vt::theme
