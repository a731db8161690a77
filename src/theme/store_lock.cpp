#include "theme/store_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>

#include "theme/disk_names.h"
#include "util/path.h"

namespace vt::theme {

// The lock's calls are not counted by the file-system seams: a test that
// fails the nth operation of a change aims at the change, not its lock.
Result<StoreLock> StoreLock::Take(const std::string& theme_root) {
  StoreLock lock;
  if (!fs::DirExists(theme_root)) return lock;
  const std::string file = path::Join({theme_root, kLockFile});
  int fd;
  do {
    fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Error::Wrap("锁定主题目录失败: ", PathError("open", file, errno));
  lock.file_ = fs::File(fd, file);
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return Error::Wrap("锁定主题目录失败: ", PathError("lock", file, errno));
  }
  return lock;
}

}  // namespace vt::theme
