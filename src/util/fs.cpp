#include "util/fs.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <random>

#include "util/fs_seam.h"
#include "util/path.h"

namespace vt::fs {

namespace {

std::atomic<int64_t> g_fail_at{0};
std::atomic<int64_t> g_fail_count{1};
std::atomic<int64_t> g_seen{0};
std::atomic<bool> g_fired{false};
std::atomic<int64_t> g_crash_at{0};

}  // namespace

// Counts one operation; true when the armed fault is due now. Ends the
// process here when the crash seam is due.
bool Due() {
  int64_t seen = ++g_seen;
  if (g_crash_at.load() == seen) ::_exit(kCrashExitCode);
  int64_t at = g_fail_at.load();
  if (at > 0 && seen >= at && seen - at < g_fail_count.load()) {
    g_fired = true;
    return true;
  }
  return false;
}

// A C call reads a path only up to its first NUL and would act on another
// file than the one named, so such a path is refused before any call.
bool HasNul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

Error Injected(std::string_view op, std::string_view path) {
  return Error::New(std::string(op) + " " + std::string(path) + ": injected fault");
}

void FailNth(int64_t n, int64_t count) {
  g_fail_at = 0;
  g_fail_count = count;
  if (n > 0) {
    g_seen = 0;
    g_fired = false;
  }
  g_fail_at = n;
}
int64_t OpsSeen() { return g_seen.load(); }
bool FaultFired() { return g_fired.load(); }

void CrashNth(int64_t n) {
  g_crash_at = 0;
  g_seen = 0;
  g_crash_at = n;
}

Result<struct stat> Stat(const std::string& path) {
  if (HasNul(path)) return PathError("stat", path, EINVAL);
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return PathError("stat", path, errno);
  return st;
}

Result<struct stat> Lstat(const std::string& path) {
  if (HasNul(path)) return PathError("lstat", path, EINVAL);
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return PathError("lstat", path, errno);
  return st;
}

Result<std::vector<DirEntry>> ReadDir(const std::string& path) {
  if (HasNul(path)) return PathError("open", path, EINVAL);
  if (Due()) return Injected("open", path);
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return PathError("open", path, errno);
  std::vector<DirEntry> entries;
  for (;;) {
    errno = 0;
    struct dirent* de = ::readdir(dir);
    if (de == nullptr) {
      int err = errno;
      ::closedir(dir);
      if (err != 0) return PathError("readdirent", path, err);
      break;
    }
    std::string name = de->d_name;
    if (name == "." || name == "..") continue;
    mode_t type = 0;
    switch (de->d_type) {
      case DT_DIR:
        type = S_IFDIR;
        break;
      case DT_LNK:
        type = S_IFLNK;
        break;
      case DT_REG:
        type = S_IFREG;
        break;
      case DT_FIFO:
        type = S_IFIFO;
        break;
      case DT_SOCK:
        type = S_IFSOCK;
        break;
      case DT_CHR:
        type = S_IFCHR;
        break;
      case DT_BLK:
        type = S_IFBLK;
        break;
      default: {
        struct stat st;
        if (::fstatat(::dirfd(dir), de->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
          type = st.st_mode & S_IFMT;
        }
      }
    }
    entries.push_back({std::move(name), type});
  }
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return entries;
}

Error Mkdir(const std::string& path, mode_t mode) {
  if (HasNul(path)) return PathError("mkdir", path, EINVAL);
  if (Due()) return Injected("mkdir", path);
  if (::mkdir(path.c_str(), mode) != 0) return PathError("mkdir", path, errno);
  return {};
}

Error MkdirAll(const std::string& path, mode_t mode) {
  if (HasNul(path)) return PathError("mkdir", path, EINVAL);
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return PathError("mkdir", path, ENOTDIR);
  }
  std::string parent = path::Dir(path);
  if (parent != path && parent != "." && parent != "/") {
    Error err = MkdirAll(parent, mode);
    if (!err.ok()) return err;
  }
  if (Due()) return Injected("mkdir", path);
  if (::mkdir(path.c_str(), mode) != 0) {
    int e = errno;
    // Made meanwhile by someone else: as good as made here.
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return PathError("mkdir", path, e);
  }
  return {};
}

Error Remove(const std::string& path) {
  if (HasNul(path)) return PathError("remove", path, EINVAL);
  if (Due()) return Injected("remove", path);
  if (::unlink(path.c_str()) == 0) return {};
  int e = errno;
  if (::rmdir(path.c_str()) == 0) return {};
  int e2 = errno;
  // Report what fits the entry: rmdir's reason for directories.
  if (e2 != ENOTDIR) e = e2;
  return PathError("remove", path, e);
}

namespace {

// RemoveAll of a path whose type, links not followed, is known: a directory's
// entries come with theirs, so a tree is removed without a stat per entry.
Error RemoveTyped(const std::string& path, mode_t type) {
  if (type == S_IFDIR) {
    auto entries = ReadDir(path);
    if (!entries.ok()) return entries.error();
    Error first;
    for (const DirEntry& e : *entries) {
      Error err = RemoveTyped(path + "/" + e.name, e.type);
      if (!err.ok() && first.ok()) first = err;
    }
    if (!first.ok()) return first;
  }
  Error err = Remove(path);
  struct stat st;
  if (!err.ok() && ::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return {};
  return err;
}

}  // namespace

Error RemoveAll(const std::string& path) {
  if (path.empty() || path == "." || path == ".." || HasNul(path)) {
    return PathError("RemoveAll", path, EINVAL);
  }
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return PathError("lstat", path, errno);
  }
  return RemoveTyped(path, st.st_mode & S_IFMT);
}

Error Rename(const std::string& from, const std::string& to) {
  if (HasNul(from) || HasNul(to)) return LinkError("rename", from, to, EINVAL);
  if (Due()) return Error::New("rename " + from + " " + to + ": injected fault");
  if (::rename(from.c_str(), to.c_str()) != 0) return LinkError("rename", from, to, errno);
  return {};
}

Error Symlink(const std::string& target, const std::string& link) {
  if (HasNul(target) || HasNul(link)) return LinkError("symlink", target, link, EINVAL);
  if (Due()) return Error::New("symlink " + target + " " + link + ": injected fault");
  int rc;
  do {
    rc = ::symlink(target.c_str(), link.c_str());
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return LinkError("symlink", target, link, errno);
  return {};
}

Result<std::string> Readlink(const std::string& path) {
  if (HasNul(path)) return PathError("readlink", path, EINVAL);
  if (Due()) return Injected("readlink", path);
  std::string buf(256, '\0');
  for (;;) {
    ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
    if (n < 0) return PathError("readlink", path, errno);
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

namespace {

// fsync or syncfs (by `call`) of a descriptor opened on path.
Error SyncPath(const std::string& path, std::string_view op, int (*call)(int)) {
  if (HasNul(path)) return PathError(op, path, EINVAL);
  if (Due()) return Injected(op, path);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return PathError("open", path, errno);
  int rc = call(fd);
  int e = errno;
  ::close(fd);
  if (rc != 0) return PathError(op, path, e);
  return {};
}

}  // namespace

Error SyncDir(const std::string& path) { return SyncPath(path, "sync", ::fsync); }
Error SyncFS(const std::string& path) { return SyncPath(path, "syncfs", ::syncfs); }

// ---- File -------------------------------------------------------------------

File::File(File&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
  other.fd_ = -1;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

Result<File> File::Open(const std::string& path, int flags, mode_t mode) {
  if (HasNul(path)) return PathError("open", path, EINVAL);
  if (Due()) return Injected("open", path);
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return PathError("open", path, errno);
  return File(fd, path);
}

Result<size_t> File::Read(void* buf, size_t n) {
  for (;;) {
    ssize_t got = ::read(fd_, buf, n);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) return PathError("read", path_, errno);
  }
}

Error File::Write(const void* buf, size_t n) {
  if (Due()) return Injected("write", path_);
  const char* p = static_cast<const char*>(buf);
  while (n > 0) {
    ssize_t put = ::write(fd_, p, n);
    if (put < 0) {
      if (errno == EINTR) continue;
      return PathError("write", path_, errno);
    }
    p += put;
    n -= static_cast<size_t>(put);
  }
  return {};
}

Error File::Sync() {
  if (Due()) return Injected("sync", path_);
  if (::fsync(fd_) != 0) return PathError("sync", path_, errno);
  return {};
}

Result<struct stat> File::Stat() const {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return PathError("stat", path_, errno);
  return st;
}

Error File::Close() {
  if (fd_ < 0) return PathError("close", path_, EBADF);
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0 && errno != EINTR) return PathError("close", path_, errno);
  return {};
}

namespace {

// Set once copy_file_range has refused in a way that holds for every file
// between the file systems involved (a web root on tmpfs fed from a store
// on flash, a kernel without it): later copies go straight to reads and
// writes instead of failing once per file. Kept for the whole process, not
// per pair of file systems, since telling the pair would cost two fstat
// calls per copy, more than the refusal it saves; the copies a process
// makes within one file system after that (in the web root, in memory)
// gain little from the kernel's copy there.
std::atomic<bool> g_no_kernel_copy{false};

}  // namespace

Result<int64_t> CopyData(File& in, File& out, int64_t limit) {
  if (Due()) return Injected("write", out.path());
  int64_t total = 0;
  auto remaining = [&]() -> size_t {
    constexpr size_t kChunk = size_t{1} << 30;
    if (limit < 0) return kChunk;
    return static_cast<size_t>(std::min<int64_t>(limit - total, kChunk));
  };
  // The in-kernel copy first; file systems or kernels that refuse it fall
  // back to plain reads and writes for the rest. The refusals of the file
  // systems or the kernel are remembered (EINVAL is also a special file's:
  // remembering that costs only the kernel copy's speed); the others (an
  // append-only file, say) are the file's own.
  while (!g_no_kernel_copy.load(std::memory_order_relaxed)) {
    size_t want = remaining();
    if (want == 0) return total;
    ssize_t n = ::copy_file_range(in.fd(), nullptr, out.fd(), nullptr, want, 0);
    if (n > 0) {
      total += n;
      continue;
    }
    if (n == 0) {
      // copy_file_range reports 0 both at end of file and on some special
      // files that do support reading; confirm with a plain read below.
      break;
    }
    if (errno == EINTR) continue;
    if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) {
      if (total == 0) g_no_kernel_copy.store(true, std::memory_order_relaxed);
      break;
    }
    if (errno == EBADF || errno == EPERM || errno == ETXTBSY) break;
    return PathError("copy", out.path(), errno);
  }
  static constexpr size_t kBuf = 64 * 1024;
  std::vector<char> buf(kBuf);
  for (;;) {
    size_t want = std::min(remaining(), kBuf);
    if (want == 0) return total;
    auto got = in.Read(buf.data(), want);
    if (!got.ok()) return got.error();
    if (*got == 0) return total;
    Error err = out.Write(buf.data(), *got);
    if (!err.ok()) return err;
    total += static_cast<int64_t>(*got);
  }
}

Result<std::string> ReadFile(const std::string& path) {
  auto f = File::Open(path, O_RDONLY);
  if (!f.ok()) return f.error();
  std::string data;
  char buf[8192];
  for (;;) {
    auto got = f->Read(buf, sizeof buf);
    if (!got.ok()) return got.error();
    if (*got == 0) break;
    data.append(buf, *got);
  }
  return data;
}

Result<std::optional<std::string>> ReadFileIfAny(const std::string& path) {
  auto data = ReadFile(path);
  if (data.ok()) return std::optional<std::string>(std::move(*data));
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return std::optional<std::string>();
  return data.error();
}

bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

Error WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode,
                      std::string_view temp_prefix, bool flush) {
  std::string dir = path::Dir(path);
  auto tmp = CreateTemp(dir, temp_prefix, mode);
  if (!tmp.ok()) return tmp.error();
  std::string tmp_path = tmp->path();
  Error err = tmp->Write(data.data(), data.size());
  if (err.ok() && flush) err = tmp->Sync();
  Error close_err = tmp->Close();
  if (err.ok()) err = close_err;
  if (err.ok()) err = Rename(tmp_path, path);
  if (!err.ok()) {
    ::unlink(tmp_path.c_str());
    return err;
  }
  // Reporting a failed flush of the rename would have the caller undo or
  // repeat a write that took place.
  if (flush) SyncDir(dir).IgnoreError("in place and seen; only less sure to outlive a power cut");
  return {};
}

Result<File> LockPath(const std::string& path, bool wait) {
  auto file = File::Open(path, O_RDONLY);
  if (!file.ok()) return file.error();
  const int how = LOCK_EX | (wait ? 0 : LOCK_NB);
  while (::flock(file->fd(), how) != 0) {
    if (errno != EINTR) return PathError("lock", path, errno);
  }
  return std::move(*file);
}

std::string RandomSuffix() {
  static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::string s(10, 'x');
  for (char& c : s) c = kAlphabet[rng() % (sizeof kAlphabet - 1)];
  return s;
}

Result<File> CreateTemp(const std::string& dir, std::string_view prefix, mode_t mode) {
  for (int attempt = 0;; ++attempt) {
    std::string name = path::Join({dir, std::string(prefix) + RandomSuffix()});
    auto f = File::Open(name, O_RDWR | O_CREAT | O_EXCL, mode);
    if (f.ok() || attempt >= 100) return f;
    if (errno != EEXIST) return f;
  }
}

Result<std::string> MkdirTemp(const std::string& dir, std::string_view prefix, mode_t mode) {
  for (int attempt = 0;; ++attempt) {
    std::string name = path::Join({dir, std::string(prefix) + RandomSuffix()});
    Error err = Mkdir(name, mode);
    if (err.ok()) return name;
    if (errno != EEXIST || attempt >= 100) return err;
  }
}

}  // namespace vt::fs
