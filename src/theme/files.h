// File-tree primitives of the engine: moves that replace their target, copies
// of single files and whole trees, and the size of a tree. They keep no state
// and never clean up after a failure; undoing is the callers' rollback. A path
// exists when fs::FileExists or fs::DirExists is true for it.
#pragma once

#include <cstdint>
#include <string>

#include "util/error.h"

namespace vt::theme {

// Removes path and everything below it, links not followed; failures ignored.
void rmAll(const std::string& path);
// When src exists: removes dst recursively, then renames src to dst.
// Failures are ignored; an absent src leaves dst alone.
void moveIfExists(const std::string& src, const std::string& dst);
// As moveIfExists, but a failed removal or rename is returned.
Error moveIfExistsErr(const std::string& src, const std::string& dst);
// copyTree when src is a directory, else copyFile.
Error copyAny(const std::string& src, const std::string& dst);
// Streams src's bytes into dst, creating dst's parents (0755) and dst with
// src's nine permission bits; an existing dst keeps its mode and is written
// through.
Error copyFile(const std::string& src, const std::string& dst);
// Copies the tree at src into dst, merging into an existing dst. Links are
// re-created with the same text, never followed; devices, pipes and sockets
// are skipped (never opened, so a copy cannot block on one).
Error copyTree(const std::string& src, const std::string& dst);
// Total bytes of the regular files in the tree; links are not followed and
// unreadable parts count nothing. Never fails.
int64_t dirSize(const std::string& path);

}  // namespace vt::theme
