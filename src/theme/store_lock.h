// StoreLock serialises the operations that change the theme store or the web
// root, across threads and processes: an exclusive flock on one file in the
// store, held while the object lives and released by the kernel if the
// process dies. A caller that finds it taken waits.
#pragma once

#include <string>

namespace vt::theme {

class StoreLock {
 public:
  // Locks the store at theme_root. When the store does not exist there is
  // nothing to serialise against yet, and no file is created.
  explicit StoreLock(const std::string& theme_root);
  ~StoreLock();
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace vt::theme
