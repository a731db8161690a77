/*
 * Each operation splits a relative path into its parent directory and its last name, opens the
 * parent below the web root, and acts on the bare name there. ParentIn is the shared first step.
 * Where it fails, the two removals ask WayIsOpen whether the way is missing or blocked, which
 * counts as nothing to remove, or open, which makes the failure worth reporting. BlockedAncestor
 * opens no directory and only inspects the ancestors with lstat.
 */
#include "theme/web_paths.h"

#include <sys/stat.h>

#include "util/fs.h"
#include "util/path.h"

namespace vt::theme {

namespace {

// Every directory on the way to rel is there and is a directory (the web
// root itself too): where opening the parent still fails, something went
// wrong that a retry may mend.
bool WayIsOpen(const std::string& web_root, const std::string& rel) {
  if (!fs::DirExists(web_root)) return false;
  // For "a/b/c" this looks at "a", then "a/b"; the last name is not judged, since only the way to
  // it matters.
  for (size_t slash = rel.find('/'); slash != std::string::npos; slash = rel.find('/', slash + 1)) {
    auto st = fs::Lstat(path::Join({web_root, rel.substr(0, slash)}));
    if (!st.ok() || !S_ISDIR(st->st_mode)) return false;
  }
  return true;
}

}  // namespace

Result<fs::Dir> ParentIn(const std::string& web_root, const std::string& rel) {
  const std::string parent = path::Dir(rel);
  // A name without a slash has the parent ".", which stands for the web root itself and is passed
  // as an empty path.
  return fs::Dir::OpenBeneath(web_root, parent == "." ? "" : parent);
}

bool LexistsIn(const std::string& web_root, const std::string& rel) {
  auto parent = ParentIn(web_root, rel);
  return parent.ok() && parent->Has(path::Base(rel));
}

Error RemoveIn(const std::string& web_root, const std::string& rel) {
  auto parent = ParentIn(web_root, rel);
  if (parent.ok()) return parent->RemoveAll(path::Base(rel));
  return WayIsOpen(web_root, rel) ? parent.error() : Error();
}

Error RemoveEmptyDirIn(const std::string& web_root, const std::string& rel) {
  auto parent = ParentIn(web_root, rel);
  if (!parent.ok()) return WayIsOpen(web_root, rel) ? parent.error() : Error();
  const std::string name = path::Base(rel);
  Error err = parent->Remove(name);
  if (err.ok()) return {};
  auto sub = parent->Sub(name);
  if (!sub.ok()) return {};  // gone, a link or not a directory
  auto entries = sub->Entries();
  // The directory opened although its removal failed. Entries inside explain that and count as
  // success; an empty one, or one that cannot be listed, reports the removal's error.
  return entries.ok() && !entries->empty() ? Error() : err;
}

Error RenameIn(const std::string& web_root, const std::string& from, const std::string& to) {
  auto parent = ParentIn(web_root, from);
  if (!parent.ok()) return parent.error();
  // Only the parent of `from` is opened and `to` gives just its last name, so both must name the
  // same directory.
  return parent->Rename(path::Base(from), *parent, path::Base(to));
}

Error MakeParentsIn(const std::string& web_root, const std::string& rel) {
  for (size_t slash = rel.find('/'); slash != std::string::npos; slash = rel.find('/', slash + 1)) {
    const std::string dir = rel.substr(0, slash);
    auto parent = ParentIn(web_root, dir);
    if (!parent.ok()) return parent.error();
    Error err = parent->Mkdir(path::Base(dir), 0755);
    if (!err.ok()) return err;
  }
  return {};
}

std::pair<std::string, const char*> BlockedAncestor(const std::string& web_root,
                                                    const std::string& rel) {
  for (size_t slash = rel.find('/'); slash != std::string::npos; slash = rel.find('/', slash + 1)) {
    std::string dir = rel.substr(0, slash);
    auto st = fs::Lstat(path::Join({web_root, dir}));
    if (!st.ok()) break;  // made by the change
    if (S_ISLNK(st->st_mode)) return {std::move(dir), "是符号链接"};
    if (!S_ISDIR(st->st_mode)) return {std::move(dir), "不是目录"};
  }
  return {};
}

}  // namespace vt::theme
