// The name rule an install applies to a theme beyond the manifest's: the
// store keeps some names for its state files. Shared by the reading of a
// package root (reading.h) and by Install's publishing, which checks it
// again under the store lock. Functions only; any thread.
#pragma once

#include <string>

#include "util/error.h"

namespace vt::theme {

// Refuses a theme name the store keeps for its state files.
Error CheckStoreName(const std::string& name);

}  // namespace vt::theme
