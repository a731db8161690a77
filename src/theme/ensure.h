// Comparing a theme's static tree with the live one by file names, for the
// boot-time check of whether the web root still carries the chosen theme.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "util/result.h"

namespace vt::theme {

// The "/"-separated relative paths of every non-directory entry under root,
// links not followed, skipping the excluded top-level entries and everything
// below them. Fails when the walk meets an error.
Result<std::set<std::string>> relFileSet(const std::string& root,
                                         const std::vector<std::string>& excluded);
// Both trees hold the same relative file set.
bool sameFileSet(const std::string& a, const std::string& b,
                 const std::vector<std::string>& excluded);

}  // namespace vt::theme
