// The free-space checks: a switch, a restore or an install is refused before
// it touches anything when the target file system is short of room. Any
// thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "util/result.h"

namespace vt::theme {

// Free KB on the file system holding a path (Engine::FreeKB).
using FreeKBFunc = std::function<Result<int64_t>(const std::string& path)>;

// Nothing when target's file system has need_kb and a margin free, or when
// that cannot be measured (no free_kb, or it fails): never block on it.
Error RequireSpaceKB(const FreeKBFunc& free_kb, const std::string& target, int64_t need_kb);
// RequireSpaceKB for the sizes of sources added up, each in whole KB.
Error RequireSpace(const FreeKBFunc& free_kb, const std::string& target,
                   const std::vector<std::string>& sources);

}  // namespace vt::theme
