// Dir is an open directory whose entries are reached by name, relative to
// its descriptor, never through a link: for changing a tree (the router's
// web root) that may hold links the firmware made, without ever acting on
// what they point at. A directory below another is opened with O_NOFOLLOW,
// so a link where a directory is expected fails (ELOOP or ENOTDIR) instead
// of being followed, and a name holding "/" is refused. Errors read as those
// of util/fs ("<op> <path>: <reason>", the path as the directory's path and
// the name), and every call that reads or changes the tree passes through
// the same fault and crash seams. A Dir may be used from one thread at a
// time; distinct Dirs from any.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>
#include <vector>

#include "util/fs.h"
#include "util/result.h"

namespace vt::fs {

class Dir {
 public:
  Dir() = default;
  Dir(Dir&&) noexcept = default;
  Dir& operator=(Dir&&) noexcept = default;

  // The directory at path, links in it followed (for a root given by its
  // owner).
  static Result<Dir> Open(const std::string& path);
  // The directory at rel, a "/"-separated path below root ("" or "." is
  // root itself): root is opened as given, then each element below the one
  // before without following a link. An empty (but for rel itself), "." or
  // ".." element fails with EINVAL.
  static Result<Dir> OpenBeneath(const std::string& root, std::string_view rel);

  const std::string& path() const { return file_.path(); }
  // The path of an entry, for messages.
  std::string PathOf(std::string_view name) const;

  // The directory entry `name` below this one, not through a link.
  Result<Dir> Sub(std::string_view name) const;
  // The entry itself, a link not followed. Not counted by the seams: a
  // question, not an operation on the tree.
  Result<struct stat> Lstat(std::string_view name) const;
  bool Has(std::string_view name) const { return Lstat(name).ok(); }
  // The entries but "." and "..", read from the descriptor and sorted by
  // name in byte order, as ReadDir gives them.
  Result<std::vector<DirEntry>> Entries() const;

  // Creates the directory `name`; one already there (not a link) is success.
  Error Mkdir(std::string_view name, mode_t mode) const;
  // Opens `name` for writing, created with mode or truncated; a link at the
  // name is replaced by a new file, never written through.
  Result<File> Create(std::string_view name, mode_t mode) const;
  // Creates the link `name` -> target, replacing a file, link or empty
  // directory there.
  Error Symlink(const std::string& target, std::string_view name) const;
  // Removes the file, link or empty directory `name`.
  Error Remove(std::string_view name) const;
  // Removes `name` and everything below it; an absent name is success.
  Error RemoveAll(std::string_view name) const;
  // Renames `name` to to_name in the directory `to` (this one or another).
  Error Rename(std::string_view name, const Dir& to, std::string_view to_name) const;

 private:
  explicit Dir(File file) : file_(std::move(file)) {}
  File file_;
};

}  // namespace vt::fs
