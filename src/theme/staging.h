// Staging entries of the theme store: scratch names (KindOfName kScratch) that
// one operation makes and removes. Those of an install's upload and unpacking
// (kUploadPrefix, kInstallPrefix) live without the store lock, so each holds a
// lock of its own while its install runs: the recovery, which holds the store
// lock, takes it to tell an entry whose process died from one in use.
// Any thread.
#pragma once

#include <string>

#include "util/fs.h"
#include "util/result.h"

namespace vt::theme {

// A staging entry, removed with everything in it when the object goes, unless
// kept; the entry's lock, when held, is let go after the removal.
class Staged {
 public:
  Staged() = default;
  explicit Staged(std::string path) : path_(std::move(path)) {}
  Staged(Staged&& other) noexcept { *this = std::move(other); }
  Staged& operator=(Staged&& other) noexcept;
  Staged(const Staged&) = delete;
  Staged& operator=(const Staged&) = delete;
  ~Staged();

  const std::string& path() const { return path_; }
  // Takes the entry's lock until the object goes.
  Error Hold();
  // Leaves the entry on disk.
  void keep() { path_.clear(); }

 private:
  std::string path_;
  fs::File lock_;
};

// Makes a staging file theme_root/<prefix><random> (mode 0600, returned open
// for writing in *file) or, with file null, a staging directory (0700), and
// holds its lock. Both happen under the store lock, so no recovery can come
// between them.
Result<Staged> MakeHeldStaging(const std::string& theme_root, const char* prefix, fs::File* file);

// The staging entry at path is held by a running install.
bool StagingInUse(const std::string& path);

}  // namespace vt::theme
