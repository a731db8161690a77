// The theme rules an install applies to an unpacked package root and to the
// theme's name, in the order it applies them and with its messages, shared
// by Install and by the author's check (theme_check.h), which runs them
// without a store. The package's own limits (its size, the size and entry
// count it declares) are package.h's. Functions of the file system only; any
// thread.
#pragma once

#include <string>

#include "theme/manifest.h"
#include "util/result.h"

namespace vt::theme {

// The manifest of an unpacked package root, after the manifest (its text
// fields too), layout, entry page and thumbnail rules.
Result<Manifest> CheckPackageRoot(const std::string& root);

// Refuses a theme name the store keeps for its state files.
Error CheckStoreName(const std::string& name);

}  // namespace vt::theme
