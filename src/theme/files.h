// File-tree primitives of the engine: removal and copies of single files and
// whole trees (a tree's size is measured in tree_walk.h). They keep
// no state and never clean up after a failure; undoing is the callers'
// rollback. A path exists when fs::FileExists or fs::DirExists is true for it.
#pragma once

#include <cstdint>
#include <string>

#include "util/error.h"
#include "util/fs_dir.h"

namespace vt::theme {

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

// The same three copies into the entry `name` of an open directory, every
// entry of the copy reached below it without following a link: for writing
// into the router's web root. A link already at a name the copy writes is
// replaced, never written through; a source that is a link is copied as a
// link, as copyTree copies the links inside a tree.
Error copyAnyInto(const std::string& src, const fs::Dir& parent, const std::string& name);
Error copyFileInto(const std::string& src, const fs::Dir& parent, const std::string& name);
Error copyTreeInto(const std::string& src, const fs::Dir& parent, const std::string& name);

}  // namespace vt::theme
