#include "theme/files.h"

#include <fcntl.h>

#include "util/fs.h"
#include "util/path.h"

namespace vt::theme {

void rmAll(const std::string& path) { fs::RemoveAll(path); }

Error copyAny(const std::string& src, const std::string& dst) {
  return fs::DirExists(src) ? copyTree(src, dst) : copyFile(src, dst);
}

namespace {

// copyFile, creating dst's parents only when asked: copyTree has made them.
Error CopyFileTo(const std::string& src, const std::string& dst, bool make_parents) {
  // Non-blocking open, so a named pipe given as source cannot hang the copy.
  auto in = fs::File::Open(src, O_RDONLY | O_NONBLOCK);
  if (!in.ok()) return in.error();
  auto st = in->Stat();
  if (!st.ok()) return st.error();
  if (!S_ISREG(st->st_mode)) {  // the flag means nothing to a regular file
    int flags = ::fcntl(in->fd(), F_GETFL);
    if (flags >= 0) ::fcntl(in->fd(), F_SETFL, flags & ~O_NONBLOCK);
  }
  if (make_parents) {
    Error err = fs::MkdirAll(path::Dir(dst), 0755);
    if (!err.ok()) return err;
  }
  auto out = fs::File::Open(dst, O_WRONLY | O_CREAT | O_TRUNC, st->st_mode & 0777);
  if (!out.ok()) return out.error();
  // A regular file is copied as long as it was when opened, which spares
  // the calls that would find its end.
  auto copied = fs::CopyData(*in, *out, S_ISREG(st->st_mode) ? st->st_size : -1);
  if (!copied.ok()) return copied.error();
  return out->Close();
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
      if (existing.ok()) fs::Remove(d);  // a file, a link or an empty directory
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

}  // namespace vt::theme
