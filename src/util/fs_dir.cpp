/*
 * Works on a directory tree through held directory descriptors rather than full paths. A Dir wraps
 * one open directory; its methods take a single name, which IsElement checks, and pass it to an
 * *at call on that descriptor, so renaming a parent or swapping it for a link does not redirect
 * them. Deeper levels are reached one Sub at a time, and the joined path text serves only error
 * messages. Operations that the fault seam counts ask Due after the name check and before their
 * system call, so an injected failure leaves the entry untouched.
 */
#include "util/fs_dir.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "util/fs_seam.h"

namespace vt::fs {

namespace {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// One element of a path: not empty, no separator, not "." or "..".
bool IsElement(std::string_view name) {
  // A slash would let one name cross several levels, links included, and a NUL would cut the name
  // short in c_str().
  return !name.empty() && name != "." && name != ".." && name.find('/') == name.npos &&
         !HasNul(name);
}

// The names in the directory open at fd (which stays open), with their
// stored types.
Result<std::vector<DirEntry>> List(int fd, const std::string& shown) {
  // closedir also closes the descriptor given to fdopendir, so the stream gets a duplicate. Both
  // share one read position, hence the rewind: without it a second listing would start where the
  // last one ended.
  int dup = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (dup < 0) return PathError("open", shown, errno);
  DIR* dir = ::fdopendir(dup);
  if (dir == nullptr) {
    const int e = errno;
    ::close(dup);
    return PathError("open", shown, e);
  }
  ::rewinddir(dir);
  std::vector<DirEntry> out;
  for (;;) {
    // readdir returns null both at the end and on failure; only an errno cleared beforehand tells
    // them apart.
    errno = 0;
    struct dirent* de = ::readdir(dir);
    if (de == nullptr) break;
    const std::string name = de->d_name;
    if (name == "." || name == "..") continue;
    mode_t type = DTTOIF(de->d_type);
    if (de->d_type == DT_UNKNOWN) {
      struct stat st;
      // If the lookup fails the type is 0, so IsDir, IsLink and IsRegular are all false.
      type = ::fstatat(fd, de->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 ? st.st_mode & S_IFMT : 0;
    }
    out.push_back({name, type});
  }
  const int e = errno;
  ::closedir(dir);
  if (e != 0) return PathError("readdirent", shown, e);
  return out;
}

}  // namespace

// Returns -1 with errno set on failure, so callers must read errno before another call changes it.
int OpenAt(int dir, const std::string& name, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::openat(dir, name.c_str(), flags | O_CLOEXEC | O_NOCTTY, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

std::string Dir::PathOf(std::string_view name) const { return path() + "/" + std::string(name); }

Result<Dir> Dir::Open(const std::string& path) {
  if (HasNul(path)) return PathError("open", path, EINVAL);
  const int fd = OpenAt(AT_FDCWD, path, kDirFlags);
  if (fd < 0) return PathError("open", path, errno);
  return Dir(File(fd, path));
}

// Links in root are followed, those in rel are not. For "a/b" the loop opens "a", leaves "b",
// opens that and ends with rel empty. An empty rel or "." gives root itself and "a/" gives "a",
// while "a//b" fails with EINVAL on its empty element.
Result<Dir> Dir::OpenBeneath(const std::string& root, std::string_view rel) {
  auto dir = Open(root);
  if (!dir.ok()) return dir;
  while (!rel.empty() && rel != ".") {
    const size_t slash = rel.find('/');
    auto sub = dir->Sub(rel.substr(0, slash));
    if (!sub.ok()) return sub;
    dir = std::move(sub);
    rel.remove_prefix(slash == rel.npos ? rel.size() : slash + 1);
  }
  return dir;
}

Result<Dir> Dir::Sub(std::string_view name) const {
  const std::string shown = PathOf(name);
  if (!IsElement(name)) return PathError("open", shown, EINVAL);
  const int fd = OpenAt(file_.fd(), std::string(name), kDirFlags | O_NOFOLLOW);
  if (fd < 0) return PathError("open", shown, errno);
  return Dir(File(fd, shown));
}

Result<struct stat> Dir::Lstat(std::string_view name) const {
  if (!IsElement(name)) return PathError("lstat", PathOf(name), EINVAL);
  struct stat st;
  if (::fstatat(file_.fd(), std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return PathError("lstat", PathOf(name), errno);
  }
  return st;
}

Result<std::vector<DirEntry>> Dir::Entries() const {
  if (Due()) return Injected("open", path());
  auto entries = List(file_.fd(), path());
  if (!entries.ok()) return entries;
  std::sort(entries->begin(), entries->end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return entries;
}

Error Dir::Mkdir(std::string_view name, mode_t mode) const {
  if (!IsElement(name)) return PathError("mkdir", PathOf(name), EINVAL);
  if (Due()) return Injected("mkdir", PathOf(name));
  if (::mkdirat(file_.fd(), std::string(name).c_str(), mode) == 0) return {};
  // Saved first, as Lstat may overwrite errno. An existing directory counts as success and keeps
  // its mode; a link to a directory does not.
  const int e = errno;
  auto st = Lstat(name);
  if (e == EEXIST && st.ok() && S_ISDIR(st->st_mode)) return {};
  return PathError("mkdir", PathOf(name), e);
}

Result<File> Dir::Create(std::string_view name, mode_t mode) const {
  const std::string shown = PathOf(name);
  if (!IsElement(name)) return PathError("open", shown, EINVAL);
  if (Due()) return Injected("open", shown);
  const std::string n(name);
  // O_NOFOLLOW makes a link at the name fail with ELOOP instead of truncating its target. An
  // existing regular file is emptied and keeps its old mode.
  constexpr int kFlags = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW;
  int fd = OpenAt(file_.fd(), n, kFlags, mode);
  if (fd < 0 && errno == ELOOP) {
    // A link at the name: it goes, and a file takes its place.
    if (::unlinkat(file_.fd(), n.c_str(), 0) != 0) return PathError("remove", shown, errno);
    fd = OpenAt(file_.fd(), n, kFlags, mode);
  }
  if (fd < 0) return PathError("open", shown, errno);
  return File(fd, shown);
}

Error Dir::Symlink(const std::string& target, std::string_view name) const {
  if (!IsElement(name) || HasNul(target)) {
    return LinkError("symlink", target, PathOf(name), EINVAL);
  }
  if (Due()) return Error::New("symlink " + target + " " + PathOf(name) + ": injected fault");
  // symlinkat fails with EEXIST on a taken name, so the old entry goes first. Remove asks Due
  // again, so a replacement counts as two operations, and a non-empty directory there ends in an
  // error.
  if (Has(name)) {
    Error err = Remove(name);
    if (!err.ok()) return err;
  }
  int rc;
  do {
    rc = ::symlinkat(target.c_str(), file_.fd(), std::string(name).c_str());
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return LinkError("symlink", target, PathOf(name), errno);
  return {};
}

Error Dir::Remove(std::string_view name) const {
  if (!IsElement(name)) return PathError("remove", PathOf(name), EINVAL);
  if (Due()) return Injected("remove", PathOf(name));
  const std::string n(name);
  if (::unlinkat(file_.fd(), n.c_str(), 0) == 0) return {};
  // For a non-empty directory rmdir's ENOTEMPTY replaces unlink's reason; for a file rmdir says
  // ENOTDIR, so unlink's reason stays.
  int e = errno;
  if (::unlinkat(file_.fd(), n.c_str(), AT_REMOVEDIR) == 0) return {};
  // Report what fits the entry: rmdir's reason for directories.
  if (errno != ENOTDIR) e = errno;
  return PathError("remove", PathOf(name), e);
}

Error Dir::RemoveAll(std::string_view name) const {
  if (!IsElement(name)) return PathError("RemoveAll", PathOf(name), EINVAL);
  struct stat st;
  if (::fstatat(file_.fd(), std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};
    return PathError("lstat", PathOf(name), errno);
  }
  if (S_ISDIR(st.st_mode)) {
    auto sub = Sub(name);
    if (!sub.ok()) return sub.error();
    if (Due()) return Injected("open", sub->path());
    // The names are all read before any is removed, so the removals cannot disturb the listing.
    // Each level of the recursion keeps its directory open.
    auto entries = List(sub->file_.fd(), sub->path());
    if (!entries.ok()) return entries.error();
    Error first;
    for (const DirEntry& e : *entries) {
      Error err = sub->RemoveAll(e.name);
      // The remaining entries are still tried after a failure; the first error is returned and the
      // directory itself stays.
      if (!err.ok() && first.ok()) first = err;
    }
    if (!first.ok()) return first;
  }
  Error err = Remove(name);
  // An entry that something else removed in the meantime counts as success, like one absent from
  // the start.
  if (!err.ok() && !Has(name)) return {};
  return err;
}

Error Dir::Rename(std::string_view name, const Dir& to, std::string_view to_name) const {
  if (!IsElement(name) || !IsElement(to_name)) {
    return LinkError("rename", PathOf(name), to.PathOf(to_name), EINVAL);
  }
  if (Due()) {
    return Error::New("rename " + PathOf(name) + " " + to.PathOf(to_name) + ": injected fault");
  }
  // Each name is resolved in its own directory. An existing file at to_name is replaced in one
  // step; a move to another file system fails with EXDEV, with no fallback to copying.
  if (::renameat(file_.fd(), std::string(name).c_str(), to.file_.fd(),
                 std::string(to_name).c_str()) != 0) {
    return LinkError("rename", PathOf(name), to.PathOf(to_name), errno);
  }
  return {};
}

}  // namespace vt::fs
