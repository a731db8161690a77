// StoreLock serialises the operations that change the theme store or the web
// root, across threads and processes: an exclusive flock on one file in the
// store, held while the object lives and released by the kernel if the
// process dies. A caller that finds it taken waits; one that cannot take it
// at all (the lock file cannot be opened, flock fails) does not go on
// unlocked: Take reports it and the operation fails.
#pragma once

#include <string>

#include "util/fs.h"
#include "util/result.h"

namespace vt::theme {

class StoreLock {
 public:
  // Locks the store at theme_root. When the store does not exist there is
  // nothing to serialise against yet, and no file is created.
  static Result<StoreLock> Take(const std::string& theme_root);

  StoreLock(StoreLock&&) noexcept = default;
  StoreLock& operator=(StoreLock&&) noexcept = default;

 private:
  StoreLock() = default;
  fs::File file_;  // closing it lets the lock go
};

}  // namespace vt::theme
