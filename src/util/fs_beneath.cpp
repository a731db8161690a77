// OpenBeneath: reading a file below a directory without following links, for
// the files the daemon serves straight out of the theme store.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/fs.h"
#include "util/fs_seam.h"

namespace vt::fs {

namespace {

// An owned descriptor for the directories of the walk.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

Result<File> OpenBeneath(const std::string& root, std::string_view rel) {
  const std::string shown = root + "/" + std::string(rel);
  if (root.find('\0') != std::string::npos || rel.find('\0') != std::string_view::npos) {
    return PathError("open", shown, EINVAL);
  }
  Fd dir;
  dir.fd = OpenAt(AT_FDCWD, root, O_RDONLY | O_DIRECTORY);
  if (dir.fd < 0) return PathError("open", shown, errno);
  for (;;) {
    const size_t slash = rel.find('/');
    const std::string name(rel.substr(0, slash));
    if (name.empty() || name == "." || name == "..") return PathError("open", shown, EINVAL);
    if (slash == std::string_view::npos) {
      // O_NONBLOCK: opening a FIFO must not wait for a writer.
      int fd = OpenAt(dir.fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
      if (fd < 0) return PathError("open", shown, errno);
      File file(fd, shown);
      struct stat st;
      if (::fstat(fd, &st) != 0) return PathError("stat", shown, errno);
      if (!S_ISREG(st.st_mode)) return Error::New("open " + shown + ": not a regular file");
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      return file;
    }
    Fd next;
    next.fd = OpenAt(dir.fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (next.fd < 0) return PathError("open", shown, errno);
    std::swap(dir.fd, next.fd);
    rel.remove_prefix(slash + 1);
  }
}

}  // namespace vt::fs
