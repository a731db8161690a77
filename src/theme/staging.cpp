/*
 * Creates scratch entries and ties each one's removal and lock to a move-only object, so that
 * trying the lock shows whether its holder still runs.
 */
#include "theme/staging.h"

#include <errno.h>
#include <fcntl.h>

#include "theme/files.h"
#include "theme/store_lock.h"

namespace vt::theme {

// The swap hands this object's old entry and lock to other, whose destructor then cleans them up;
// a moved-from new object gets an empty path and removes nothing.
Staged& Staged::operator=(Staged&& other) noexcept {
  std::swap(path_, other.path_);
  std::swap(lock_, other.lock_);
  return *this;
}

Staged::~Staged() {
  if (!path_.empty())
    fs::RemoveAll(path_).IgnoreError("a scratch name: the next sweep removes what stays");
}

Error Staged::Hold() {
  auto lock = fs::LockPath(path_, /*wait=*/true);
  if (!lock.ok()) return lock.error();
  lock_ = std::move(*lock);
  return {};
}

Result<Staged> MakeHeldStaging(const std::string& theme_root, const char* prefix, fs::File* file) {
  auto lock = StoreLock::Take(theme_root);
  if (!lock.ok()) return lock.error();
  Staged staged;
  if (file != nullptr) {
    auto made = fs::CreateTemp(theme_root, prefix, 0600);
    if (!made.ok()) return made.error();
    *file = std::move(*made);
    staged = Staged(file->path());
  } else {
    auto made = fs::MkdirTemp(theme_root, prefix, 0700);
    if (!made.ok()) return made.error();
    staged = Staged(*made);
  }
  // On failure staged removes the new entry as it goes out of scope, before the store lock,
  // declared earlier, is released.
  Error err = staged.Hold();
  if (!err.ok()) return err;
  return staged;
}

bool StagingInUse(const std::string& path) {
  auto lock = fs::LockPath(path, /*wait=*/false);
  // Anything but the lock taken counts as in use: an entry that cannot be
  // told dead is left alone.
  return !lock.ok();
}

}  // namespace vt::theme
