// Names in the router's web root reached through no link: every change that
// writes the web root (a switch, a restore, the put-back of a trial's saved
// items, the recovery) makes, moves and removes its names through these, so
// a link the firmware or a theme left in the web root is never written
// through. Paths are relative to the web root, "/"-separated. Any thread.
#pragma once

#include <string>
#include <utility>

#include "util/fs_dir.h"
#include "util/result.h"

namespace vt::theme {

// The directory holding rel, reached through no link.
Result<fs::Dir> ParentIn(const std::string& web_root, const std::string& rel);
// Anything at all is at rel, a dangling link included, reached through no
// link: what lies behind a link in the web root is never a change's.
bool LexistsIn(const std::string& web_root, const std::string& rel);
// Removes rel and everything below it, through no link. A name that cannot
// be reached so (a parent missing, a link or not a directory) is not there
// and its removal succeeds; any other failure, opening a parent included, is
// an error.
Error RemoveIn(const std::string& web_root, const std::string& rel);
// Removes the directory rel when it is empty; one that is not there (or not
// a directory, or behind a link) or holds something succeeds. An empty one
// that stays is an error.
Error RemoveEmptyDirIn(const std::string& web_root, const std::string& rel);
// Renames from to to, two names in one directory of the web root.
Error RenameIn(const std::string& web_root, const std::string& from, const std::string& to);
// Makes the directories that hold rel, each below the one before, through no
// link.
Error MakeParentsIn(const std::string& web_root, const std::string& rel);
// The first ancestor of rel that the web root holds as a link or as anything
// but a directory, with what it is; empty when there is none. Each element is
// looked at only once the ones above it are known to be directories, so no
// link on the way is followed.
std::pair<std::string, const char*> BlockedAncestor(const std::string& web_root,
                                                    const std::string& rel);

}  // namespace vt::theme
