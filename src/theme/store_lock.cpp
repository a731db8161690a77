#include "theme/store_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "theme/engine.h"
#include "util/fs.h"
#include "util/path.h"

namespace vt::theme {

StoreLock::StoreLock(const std::string& theme_root) {
  if (!fs::DirExists(theme_root)) return;
  std::string file = path::Join({theme_root, kLockFile});
  fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0) return;  // a store we cannot write fails the operation itself
  while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
  }
}

StoreLock::~StoreLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace vt::theme
