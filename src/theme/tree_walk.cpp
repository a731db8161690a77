#include "theme/tree_walk.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/uuid/detail/sha1.hpp>

#include "theme/disk_names.h"

namespace vt::theme {

namespace {

// A descriptor of a directory or file, closed when it goes.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Enough for a directory of a few thousand entries in one getdents call.
constexpr size_t kDirBuffer = 64 * 1024;

bool isDotOrDotDot(const char* name) {
  return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

// Calls visit(name, d_type) for each entry of the open directory but "." and
// "..", in the order the file system gives them; d_type is DT_UNKNOWN where
// the file system stores no type. Reading stops at the first failure, and
// what was read before it counts.
template <typename Visit>
void eachEntry(int dir, std::vector<char>& buf, Visit&& visit) {
  for (;;) {
    const ssize_t n = ::getdents64(dir, buf.data(), buf.size());
    if (n <= 0) return;
    for (ssize_t at = 0; at < n;) {
      const auto* d = reinterpret_cast<const struct dirent64*>(buf.data() + at);
      at += d->d_reclen;
      if (!isDotOrDotDot(d->d_name)) visit(d->d_name, d->d_type);
    }
  }
}

// ---- size ----

// The bytes of the regular files below the open directory. Subdirectories
// are visited after the directory is read, so one buffer serves the walk.
int64_t sizeBelow(int dir, std::vector<char>& buf) {
  int64_t total = 0;
  std::vector<std::string> subdirs;
  eachEntry(dir, buf, [&](const char* name, unsigned char type) {
    if (type == DT_DIR) {
      subdirs.emplace_back(name);
      return;
    }
    if (type != DT_REG && type != DT_UNKNOWN) return;
    struct stat st;
    if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (S_ISREG(st.st_mode)) total += st.st_size;
    if (S_ISDIR(st.st_mode)) subdirs.emplace_back(name);
  });
  for (const std::string& name : subdirs) {
    Fd sub(::openat(dir, name.c_str(), kDirFlags));
    if (sub.ok()) total += sizeBelow(sub.get(), buf);
  }
  return total;
}

// ---- digest ----

// Feeds the digest with length-prefixed fields, so that no two different
// trees give the same stream of bytes.
class Digest {
 public:
  void Bytes(std::string_view data) {
    Number(data.size());
    sha_.process_bytes(data.data(), data.size());
  }
  void Number(uint64_t n) {
    unsigned char b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<unsigned char>(n >> (8 * i));
    sha_.process_bytes(b, sizeof b);
  }
  // The bytes of the open file, then its length; a read failure adds a
  // marker no content can give.
  void Content(int fd) {
    char buf[64 * 1024];
    uint64_t length = 0;
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        Bytes("unreadable");
        break;
      }
      if (n == 0) break;
      sha_.process_bytes(buf, static_cast<size_t>(n));
      length += static_cast<uint64_t>(n);
    }
    Number(length);
  }
  std::string Hex() {
    boost::uuids::detail::sha1::digest_type words;
    sha_.get_digest(words);
    std::string out;
    char part[9];
    for (unsigned w : words) {
      std::snprintf(part, sizeof part, "%08x", w);
      out += part;
    }
    return out;
  }

 private:
  boost::uuids::detail::sha1 sha_;
};

void digestBelow(int dir, const std::string& prefix, std::vector<char>& buf, Digest& d,
                 const std::vector<std::string>& left_out = {}) {
  std::vector<std::string> names;
  eachEntry(dir, buf, [&](const char* name, unsigned char) {
    if (std::find(left_out.begin(), left_out.end(), name) == left_out.end()) {
      names.emplace_back(name);
    }
  });
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string rel = prefix + name;
    struct stat st;
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      d.Bytes("?");
      d.Bytes(rel);
      continue;
    }
    d.Bytes(S_ISDIR(st.st_mode)   ? "d"
            : S_ISREG(st.st_mode) ? "f"
            : S_ISLNK(st.st_mode) ? "l"
                                  : "o");
    d.Bytes(rel);
    d.Number(st.st_mode & 07777);
    if (S_ISDIR(st.st_mode)) {
      Fd sub(::openat(dir, name.c_str(), kDirFlags));
      if (sub.ok()) digestBelow(sub.get(), rel + "/", buf, d);
      d.Bytes(sub.ok() ? "end" : "unreadable");
    } else if (S_ISREG(st.st_mode)) {
      Fd file(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
      if (file.ok()) {
        d.Content(file.get());
      } else {
        d.Bytes("unreadable");
      }
    } else if (S_ISLNK(st.st_mode)) {
      std::string text(static_cast<size_t>(st.st_size) + 1, '\0');
      const ssize_t n = ::readlinkat(dir, name.c_str(), text.data(), text.size());
      d.Bytes(n < 0 ? std::string_view("unreadable") : std::string_view(text.data(), n));
    }
  }
}

}  // namespace

int64_t dirSize(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return 0;
  if (S_ISREG(st.st_mode)) return st.st_size;
  if (!S_ISDIR(st.st_mode)) return 0;
  Fd dir(::open(path.c_str(), kDirFlags));
  if (!dir.ok()) return 0;
  std::vector<char> buf(kDirBuffer);
  return sizeBelow(dir.get(), buf);
}

std::string treeDigest(const std::string& path, const std::vector<std::string>& left_out) {
  Fd dir(::open(path.c_str(), kDirFlags));
  if (!dir.ok()) return "";
  std::vector<char> buf(kDirBuffer);
  Digest d;
  digestBelow(dir.get(), "", buf, d, left_out);
  return d.Hex();
}

std::optional<UiDigest> digestUi(const std::string& root) {
  Fd dir(::open(root.c_str(), kDirFlags));
  if (!dir.ok()) return std::nullopt;
  Fd entry(::openat(dir.get(), kIndexFile, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st;
  if (!entry.ok() || ::fstat(entry.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  Fd statics(::openat(dir.get(), kStaticDir, kDirFlags));
  if (!statics.ok()) return std::nullopt;
  Digest page;
  page.Content(entry.get());
  std::vector<char> buf(kDirBuffer);
  Digest tree;
  digestBelow(statics.get(), "", buf, tree, firmwareOwned);
  return UiDigest{page.Hex(), tree.Hex()};
}

}  // namespace vt::theme
