// Walks of a stored tree through directory descriptors: each directory is
// opened below its parent's descriptor (openat) and read in one getdents
// pass, and its entries are looked at relative to it (fstatat, openat,
// readlinkat), so no path is resolved from the root again. Links are never
// followed. A walk keeps one descriptor open per level of the tree and
// nothing between calls: every call reads the file system afresh. Any thread
// may call them; neither ever fails, since what cannot be read is counted
// as absent.
#pragma once

#include <cstdint>
#include <string>

namespace vt::theme {

// Total bytes of the regular files in the tree at path (path itself when it
// is a regular file); links are not followed and unreadable parts count
// nothing.
int64_t dirSize(const std::string& path);

// A digest (40 hex digits) of the content of the directory at path: the
// relative name, kind and permission bits of every entry below it, the bytes
// of every regular file and the text of every link, in byte order of names.
// Two trees with equal digests hold the same content; times, owners and the
// top directory's own mode play no part. Empty when path is no directory.
std::string treeDigest(const std::string& path);

}  // namespace vt::theme
