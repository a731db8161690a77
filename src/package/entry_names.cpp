// Entry names and the package root: where each entry may land inside the
// staging directory, and which directory of an unpacked package holds the
// manifest.
#include <string_view>

#include "package/entry.h"
#include "package/package.h"
#include "util/fs.h"
#include "util/path.h"
#include "util/text.h"

namespace vt::package {

const Error errSkipEntry = Error::New("skip entry");

namespace {

Error outOfRoot(std::string_view name) {
  return Error::New("主题包内含越界路径，已拒绝: " + Quote(name));
}

}  // namespace

Result<std::string> sanitizeRel(std::string_view name) {
  std::string_view rel = name;
  if (rel.size() >= 2 && rel.substr(0, 2) == "./") rel.remove_prefix(2);
  if (!rel.empty() && rel.back() == '/') rel.remove_suffix(1);
  if (rel.empty() || rel == ".") return errSkipEntry;
  if (rel.find('\0') != std::string_view::npos) {
    return Error::New("主题包内含非法路径（空字节）: " + Quote(name));
  }
  if (rel.find('\\') != std::string_view::npos) {
    return Error::New("主题包内含非法路径（反斜杠）: " + Quote(name));
  }
  if (rel.front() == '/') return Error::New("主题包内含绝对路径，已拒绝: " + Quote(name));
  std::string clean = path::Clean(rel);
  if (clean == ".." || clean.starts_with("../")) return outOfRoot(name);
  if (HasControlRune(rel)) return Error::New("主题包内含非法路径（控制字符）: " + Quote(name));
  return clean;
}

Result<std::string> under(const std::string& root, const std::string& rel) {
  std::string joined = path::Clean(root + "/" + rel);
  auto back = path::Rel(root, joined);
  if (!back.ok() || *back == ".." || back->starts_with("../")) return outOfRoot(rel);
  return joined;
}

Result<std::string> packageRoot(const std::string& staging, std::string_view manifest) {
  if (fs::FileExists(path::Join({staging, manifest}))) return staging;
  auto entries = fs::ReadDir(staging);
  if (!entries.ok()) return entries.error();
  std::string only_dir;
  int dirs = 0;
  for (const fs::DirEntry& e : *entries) {
    if (!e.IsDir()) continue;
    ++dirs;
    only_dir = path::Join({staging, e.name});
  }
  if (dirs == 1 && fs::FileExists(path::Join({only_dir, manifest}))) return only_dir;
  return Error::New("主题包内未找到 " + std::string(manifest) +
                    "（应位于包根目录或唯一的顶层目录内）");
}

}  // namespace vt::package
