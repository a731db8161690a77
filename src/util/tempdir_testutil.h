// Test helpers: a real temporary directory removed with everything in it when
// the object goes, and small file-tree shorthands. For tests only.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

namespace vt::testing {

class TempDir {
 public:
  // Under TempParent().
  TempDir();
  // Under parent.
  explicit TempDir(const std::string& parent);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() joined with rel.
  std::string operator/(std::string_view rel) const;

 private:
  std::string path_;
};

// Where TempDir() goes: $TMPDIR, else /tmp.
std::string TempParent();
// A directory on a file system in memory, as the router's web root is:
// /dev/shm when it is one, else TempParent().
std::string InMemoryParent();

// Writes content to path, creating parent directories (0755).
void WriteFile(const std::string& path, std::string_view content, mode_t mode = 0644);
// The file's content; "<missing>" when it cannot be read.
std::string ReadFileOr(const std::string& path);
void MakeDirs(const std::string& path);
void MakeLink(const std::string& target, const std::string& link);
mode_t ModeOf(const std::string& path);  // permission bits, links followed
bool Exists(const std::string& path);    // lstat: links count even when dangling

// A deterministic text listing of a tree: one line per entry in lexical order,
// "d name", "f name <content>" or "l name -> target", for comparing whole
// trees in assertions.
std::string TreeListing(const std::string& root);

}  // namespace vt::testing
