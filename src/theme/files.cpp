#include "theme/files.h"

#include <fcntl.h>

#include "util/fs.h"
#include "util/path.h"

namespace vt::theme {

Error copyAny(const std::string& src, const std::string& dst) {
  return fs::DirExists(src) ? copyTree(src, dst) : copyFile(src, dst);
}

namespace {

// The source of a file copy, open, with its status.
Result<fs::File> OpenSource(const std::string& src, struct stat* st) {
  // Non-blocking open, so a named pipe given as source cannot hang the copy.
  auto in = fs::File::Open(src, O_RDONLY | O_NONBLOCK);
  if (!in.ok()) return in.error();
  auto got = in->Stat();
  if (!got.ok()) return got.error();
  *st = *got;
  if (!S_ISREG(st->st_mode)) {  // the flag means nothing to a regular file
    int flags = ::fcntl(in->fd(), F_GETFL);
    if (flags >= 0) ::fcntl(in->fd(), F_SETFL, flags & ~O_NONBLOCK);
  }
  return in;
}

// Copies the open source into out and closes out.
Error CopyOpen(fs::File& in, const struct stat& st, fs::File& out) {
  // A regular file is copied as long as it was when opened, which spares
  // the calls that would find its end.
  auto copied = fs::CopyData(in, out, S_ISREG(st.st_mode) ? st.st_size : -1);
  if (!copied.ok()) return copied.error();
  return out.Close();
}

// copyFile, creating dst's parents only when asked: copyTree has made them.
Error CopyFileTo(const std::string& src, const std::string& dst, bool make_parents) {
  struct stat st_in;
  auto in = OpenSource(src, &st_in);
  if (!in.ok()) return in.error();
  const struct stat* st = &st_in;
  if (make_parents) {
    Error err = fs::MkdirAll(path::Dir(dst), 0755);
    if (!err.ok()) return err;
  }
  auto out = fs::File::Open(dst, O_WRONLY | O_CREAT | O_TRUNC, st->st_mode & 0777);
  if (!out.ok()) return out.error();
  return CopyOpen(*in, *st, *out);
}

}  // namespace

Error copyFile(const std::string& src, const std::string& dst) {
  return CopyFileTo(src, dst, /*make_parents=*/true);
}

Error copyTree(const std::string& src, const std::string& dst) {
  auto st = fs::Stat(src);
  if (!st.ok()) return st.error();
  if (!S_ISDIR(st->st_mode)) return copyFile(src, dst);
  Error err = fs::MkdirAll(dst, st->st_mode & 0777);
  if (!err.ok()) return err;
  auto entries = fs::ReadDir(src);
  if (!entries.ok()) return entries.error();
  for (const fs::DirEntry& e : *entries) {
    const std::string s = src + "/" + e.name;
    const std::string d = dst + "/" + e.name;
    if (e.IsLink()) {
      auto text = fs::Readlink(s);
      if (!text.ok()) return text.error();
      auto existing = fs::Lstat(d);
      // A file, a link or an empty directory.
      if (existing.ok()) fs::Remove(d).IgnoreError("the symlink below fails if it stays");
      err = fs::Symlink(*text, d);
    } else if (e.IsDir()) {
      err = copyTree(s, d);
    } else if (e.IsRegular()) {
      err = CopyFileTo(s, d, /*make_parents=*/false);
    }
    if (!err.ok()) return err;
  }
  return {};
}

Error copyAnyInto(const std::string& src, const fs::Dir& parent, const std::string& name) {
  auto st = fs::Lstat(src);
  if (st.ok() && S_ISLNK(st->st_mode)) {
    auto text = fs::Readlink(src);
    if (!text.ok()) return text.error();
    return parent.Symlink(*text, name);
  }
  return fs::DirExists(src) ? copyTreeInto(src, parent, name) : copyFileInto(src, parent, name);
}

Error copyFileInto(const std::string& src, const fs::Dir& parent, const std::string& name) {
  struct stat st;
  auto in = OpenSource(src, &st);
  if (!in.ok()) return in.error();
  auto out = parent.Create(name, st.st_mode & 0777);
  if (!out.ok()) return out.error();
  return CopyOpen(*in, st, *out);
}

Error copyTreeInto(const std::string& src, const fs::Dir& parent, const std::string& name) {
  auto st = fs::Stat(src);
  if (!st.ok()) return st.error();
  if (!S_ISDIR(st->st_mode)) return copyFileInto(src, parent, name);
  Error err = parent.Mkdir(name, st->st_mode & 0777);
  if (!err.ok()) return err;
  auto dst = parent.Sub(name);
  if (!dst.ok()) return dst.error();
  auto entries = fs::ReadDir(src);
  if (!entries.ok()) return entries.error();
  for (const fs::DirEntry& e : *entries) {
    const std::string s = src + "/" + e.name;
    if (e.IsLink()) {
      auto text = fs::Readlink(s);
      if (!text.ok()) return text.error();
      err = dst->Symlink(*text, e.name);
    } else if (e.IsDir()) {
      err = copyTreeInto(s, *dst, e.name);
    } else if (e.IsRegular()) {
      err = copyFileInto(s, *dst, e.name);
    }
    if (!err.ok()) return err;
  }
  return {};
}

}  // namespace vt::theme
