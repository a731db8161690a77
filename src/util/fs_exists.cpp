// The questions of fs.h (existence, free space, whether a file system lives in
// memory): plain stat calls, outside the seams.
#include <errno.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include "util/fs.h"

namespace vt::fs {

namespace {

// The C calls would stop reading a path at its first NUL and test another
// file than the one named.
bool HasNul(const std::string& path) { return path.find('\0') != std::string::npos; }

}  // namespace

bool FileExists(const std::string& path) {
  struct stat st;
  return !HasNul(path) && ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirExists(const std::string& path) {
  struct stat st;
  return !HasNul(path) && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Result<int64_t> FreeKBOn(const std::string& path) {
  if (HasNul(path)) return PathError("statfs", path, EINVAL);
  struct statfs st;
  if (::statfs(path.c_str(), &st) != 0) return PathError("statfs", path, errno);
  return static_cast<int64_t>(st.f_bavail) * static_cast<int64_t>(st.f_bsize) / 1024;
}

bool InMemory(const std::string& path) {
  struct statfs st;
  if (HasNul(path) || ::statfs(path.c_str(), &st) != 0) return false;
  return st.f_type == TMPFS_MAGIC || st.f_type == RAMFS_MAGIC;
}

}  // namespace vt::fs
