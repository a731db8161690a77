// Thin wrappers over the POSIX file-system calls the system uses. Each turns
// errno into an Error in one place, in the form "<op> <path>: <reason>", and
// each operation that reads or changes the tree passes through the seams
// below, so tests can make the Nth operation fail and watch the rollback, or
// end the process there and watch the recovery.
// Thread-safe except for the seams, which tests drive from one thread.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace vt::fs {

// ---- Fault seam -------------------------------------------------------------

// After FailNth(n), the nth counted operation from now fails once with
// "<op> <path>: injected fault" (with count, that one and the count - 1 after
// it fail); FailNth(0) switches the seam off and keeps FaultFired() as it was.
void FailNth(int64_t n, int64_t count = 1);
// Counted operations seen since the last FailNth call.
int64_t OpsSeen();
// True once the armed fault has fired.
bool FaultFired();

// The exit status of a process ended by the crash seam.
inline constexpr int kCrashExitCode = 86;
// After CrashNth(n), the process ends itself with _exit(kCrashExitCode) at
// the nth counted operation from now, before doing it: no destructor, no
// clean-up, as a kill or a power cut would leave things (a power cut also
// loses what was never flushed, which this cannot show). For a child process
// of a test; CrashNth(0) disarms it.
void CrashNth(int64_t n);

// ---- Status -----------------------------------------------------------------

Result<struct stat> Stat(const std::string& path);   // follows links
Result<struct stat> Lstat(const std::string& path);  // does not

// ---- Existence --------------------------------------------------------------
// Throughout the system a path exists when FileExists or DirExists is true for
// it; a dangling link, for one, counts as absent. These are questions, not
// operations on the tree: the fault seam does not count them.

// The path, links followed, exists and is not a directory.
bool FileExists(const std::string& path);
// The path, links followed, exists and is a directory.
bool DirExists(const std::string& path);
inline bool Exists(const std::string& path) { return FileExists(path) || DirExists(path); }
// KB (1024 bytes) available to unprivileged users on the file system that
// holds path.
Result<int64_t> FreeKBOn(const std::string& path);
// The file system that holds path keeps its files in memory only (tmpfs,
// ramfs), so a power cut takes them away; false when that cannot be told.
bool InMemory(const std::string& path);

// ---- Directories ------------------------------------------------------------

struct DirEntry {
  std::string name;
  // The type stored in the directory (S_IFDIR, S_IFLNK, S_IFREG, ...), links
  // not followed; read with lstat when the file system does not store it.
  mode_t type;
  bool IsDir() const { return type == S_IFDIR; }
  bool IsLink() const { return type == S_IFLNK; }
  bool IsRegular() const { return type == S_IFREG; }
};
// Entries other than "." and "..", sorted by name in byte order.
Result<std::vector<DirEntry>> ReadDir(const std::string& path);

Error Mkdir(const std::string& path, mode_t mode);
// Creates path and its missing parents; an existing directory is success.
Error MkdirAll(const std::string& path, mode_t mode);
// Removes one file, link or empty directory.
Error Remove(const std::string& path);
// Removes path and everything below it without following links; an absent
// path is success.
Error RemoveAll(const std::string& path);
Error Rename(const std::string& from, const std::string& to);
// Creates link -> target, retrying while interrupted.
Error Symlink(const std::string& target, const std::string& link);
Result<std::string> Readlink(const std::string& path);
// Flushes the directory itself, so that the renames and removals in it
// survive a power cut.
Error SyncDir(const std::string& path);
// Flushes everything written to the file system that holds path, in one
// call (syncfs), instead of one fsync per file.
Error SyncFS(const std::string& path);

// ---- Files ------------------------------------------------------------------

// An open file descriptor, closed when the object goes.
class File {
 public:
  File() = default;
  explicit File(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  static Result<File> Open(const std::string& path, int flags, mode_t mode = 0);
  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

  // Reads up to n bytes; 0 at end of file.
  Result<size_t> Read(void* buf, size_t n);
  // Writes all n bytes.
  Error Write(const void* buf, size_t n);
  Error Sync();
  Result<struct stat> Stat() const;
  // Closes now and reports what close said.
  Error Close();

 private:
  int fd_ = -1;
  std::string path_;
};

// Streams all of `in` (from its current offset) to `out`, through the kernel's
// in-kernel copy where the file systems allow it, else a read/write loop.
// Copies at most `limit` bytes when limit >= 0. Returns the bytes copied.
Result<int64_t> CopyData(File& in, File& out, int64_t limit = -1);

Result<std::string> ReadFile(const std::string& path);
// The whole file at path, or nullopt when nothing is there (ENOENT): any
// other failure is an error, so that a read error is never taken for an
// absent file.
Result<std::optional<std::string>> ReadFileIfAny(const std::string& path);

// Opens for reading the regular file at rel, a "/"-separated path below the
// directory root, through no link: root is opened as given (links in it
// followed), then each element of rel below the one before with O_NOFOLLOW,
// so that neither a link nor a ".." leads outside root. An empty, "." or ".."
// element fails with EINVAL, a link with ELOOP (or ENOTDIR), and anything
// but a regular file at the end ("not a regular file") before a byte is
// read; a FIFO does not block the open. Not counted by the seams: it never
// changes anything.
Result<File> OpenBeneath(const std::string& root, std::string_view rel);
// Writes all of text to an open descriptor, retrying when interrupted; false
// when the descriptor refuses (a closed pipe, say).
bool WriteAll(int fd, std::string_view text);
// Writes data to a fresh file beside path (temp_prefix, a random suffix) and renames it over
// path: readers see the old or the new content, never a part. With flush, the fresh file reaches
// the disk before the rename, and the directory is flushed after it; a failure of that last
// flush is not reported, as the new content is in place and the caller must not undo or redo
// the write (a power cut may then bring back the old content). The fresh file goes on failure.
Error WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode,
                      std::string_view temp_prefix, bool flush = true);

// ---- Locks ------------------------------------------------------------------

// Opens path (a file or a directory) read-only and takes an exclusive flock on
// it, held while the returned File lives and dropped by the kernel when the
// process dies. With wait false, a lock held elsewhere fails at once with
// EWOULDBLOCK ("lock <path>: resource temporarily unavailable").
Result<File> LockPath(const std::string& path, bool wait);

// ---- Temporary names --------------------------------------------------------

// A random suffix of letters and digits.
std::string RandomSuffix();
// Creates a new file dir/<prefix><random> exclusively with `mode`.
Result<File> CreateTemp(const std::string& dir, std::string_view prefix, mode_t mode);
// Creates a new directory dir/<prefix><random> with `mode`; returns its path.
Result<std::string> MkdirTemp(const std::string& dir, std::string_view prefix, mode_t mode);

}  // namespace vt::fs
