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
#include <optional>
#include <string>
#include <vector>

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
// The top-level entries named in left_out play no part either.
std::string treeDigest(const std::string& path, const std::vector<std::string>& left_out = {});

// What a web tree shows (the router's web root, the stock backup, a theme's
// www): digests of its entry page's bytes and of its static tree, the
// firmware's own entries of the static tree (firmwareOwned) left out, since
// they survive every switch. Both parts are compared on their own: a web
// root may carry the firmware's entry page over a theme's static tree.
struct UiDigest {
  std::string entry;
  std::string statics;
  bool operator==(const UiDigest&) const = default;
};
// nullopt when root has no regular kIndexFile or no kStaticDir directory
// (reached through no link): such a tree is no UI.
std::optional<UiDigest> digestUi(const std::string& root);

}  // namespace vt::theme
