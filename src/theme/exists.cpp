/*
 * Answers with one stat or statfs call each; both existence tests turn any stat failure, not just
 * a missing path, into false.
 */
#include "theme/exists.h"

#include <errno.h>
#include <sys/stat.h>
#include <sys/statfs.h>

namespace vt::theme {

bool fileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool dirExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Result<int64_t> freeKBOn(const std::string& path) {
  struct statfs st;
  if (::statfs(path.c_str(), &st) != 0) return PathError("statfs", path, errno);
  // Widened before multiplying: 1048576 blocks of 4096 bytes overflow 32 bits but give 4194304 KB
  // here.
  return static_cast<int64_t>(st.f_bavail) * static_cast<int64_t>(st.f_bsize) / 1024;
}

}  // namespace vt::theme
