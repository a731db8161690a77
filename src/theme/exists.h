// Existence tests and the free-space query that the whole engine uses.
// Throughout the engine a path exists when fileExists or dirExists is true for
// it; a dangling link, for one, counts as absent.
#pragma once

#include <cstdint>
#include <string>

#include "util/result.h"

namespace vt::theme {

// The path, links followed, exists and is not a directory.
bool fileExists(const std::string& path);
// The path, links followed, exists and is a directory.
bool dirExists(const std::string& path);
inline bool exists(const std::string& path) { return fileExists(path) || dirExists(path); }

// KB (1024 bytes) available to unprivileged users on the file system that
// holds path.
Result<int64_t> freeKBOn(const std::string& path);

}  // namespace vt::theme
