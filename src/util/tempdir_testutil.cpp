/*
 * Builds, reads and lists small file trees for tests on the real file system. The helpers that
 * create things throw std::runtime_error when a directory, file or link cannot be made, while
 * those that look turn a failure into a plain value an assertion can compare.
 */
#include "util/tempdir_testutil.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <stdexcept>

#include "util/fs.h"
#include "util/path.h"

namespace vt::testing {

std::string TempParent() {
  const char* t = ::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  return t && *t ? t : "/tmp";
}

TempDir::TempDir() : TempDir(TempParent()) {}

TempDir::TempDir(const std::string& parent) {
  std::string tmpl = parent + "/vorel-test-XXXXXX";
  // mkdtemp replaces the X's in place, so tmpl holds the real name afterwards.
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

std::string InMemoryParent() { return fs::InMemory("/dev/shm") ? "/dev/shm" : TempParent(); }

TempDir::~TempDir() {
  fs::RemoveAll(path_).IgnoreError("a test that left what it cannot remove failed its own checks");
}

std::string TempDir::operator/(std::string_view rel) const { return path::Join({path_, rel}); }

// The old name is unlinked first, so an existing link is replaced rather than written through. The
// closing chmod sets the exact mode, since the umask can trim the one given at creation.
void WriteFile(const std::string& p, std::string_view content, mode_t mode) {
  MakeDirs(path::Dir(p));
  ::unlink(p.c_str());
  auto f = fs::File::Open(p, O_WRONLY | O_CREAT | O_TRUNC, mode);
  if (!f.ok()) throw std::runtime_error(f.error().message());
  Error err = f->Write(content.data(), content.size());
  if (!err.ok()) throw std::runtime_error(err.message());
  ::chmod(p.c_str(), mode);
}

std::string ReadFileOr(const std::string& p) {
  auto data = fs::ReadFile(p);
  return data.ok() ? *data : "<missing>";
}

void MakeDirs(const std::string& p) {
  Error err = fs::MkdirAll(p, 0755);
  if (!err.ok()) throw std::runtime_error(err.message());
}

void MakeLink(const std::string& target, const std::string& link) {
  MakeDirs(path::Dir(link));
  if (::symlink(target.c_str(), link.c_str()) != 0) throw std::runtime_error("symlink " + link);
}

// Gives 0 when stat fails, the same as for a file with no permission bits.
mode_t ModeOf(const std::string& p) {
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

bool Exists(const std::string& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

namespace {

// rel is the path below root, empty at the top, so listings of trees in different places can be
// compared. An unreadable directory adds no lines of its own.
void List(const std::string& root, const std::string& rel, std::string& out) {
  auto entries = fs::ReadDir(rel.empty() ? root : root + "/" + rel);
  if (!entries.ok()) return;
  for (const auto& e : *entries) {
    std::string r = rel.empty() ? e.name : rel + "/" + e.name;
    std::string full = root + "/" + r;
    if (e.IsDir()) {
      out += "d " + r + "\n";
      List(root, r, out);
    } else if (e.IsLink()) {
      auto t = fs::Readlink(full);
      out += "l " + r + " -> " + (t.ok() ? *t : "?") + "\n";
    } else {
      out += "f " + r + " " + ReadFileOr(full) + "\n";
    }
  }
}

}  // namespace

std::string TreeListing(const std::string& root) {
  std::string out;
  List(root, "", out);
  return out;
}

}  // namespace vt::testing
