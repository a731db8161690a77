// The catalogue's row of one stored theme, as Engine::List gives it: what
// its manifest says, whether it ships a menu, whether it is live, and the
// size of its directory. Reads only; any thread.
#pragma once

#include <string>

#include "theme/manifest.h"
#include "theme/store.h"
#include "util/result.h"

namespace vt::theme {

// The row of the theme directory `name` (the name as passed, whatever the
// manifest's own); fails when its manifest does not load.
Result<Info> StoredInfo(const Store& store, const std::string& name);

}  // namespace vt::theme
