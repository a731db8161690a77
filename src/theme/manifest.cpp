#include "theme/manifest.h"

#include "theme/disk_names.h"
#include "util/fs.h"
#include "util/path.h"
#include "util/text.h"

namespace vt::theme {

Error ValidateName(std::string_view name) {
  const std::string n(name);
  if (name.empty()) return Error::New("主题名为空");
  // A NUL would cut the name short at the file system; other controls could
  // forge log lines or make the catalogue show another name. Tested before
  // the rules whose messages show the name as it is.
  if (HasControlRune(name)) return Error::New("非法主题名（含控制字符）: " + Quote(name));
  if (name == "." || name == "..") return Error::New("非法主题名: " + n);
  if (name.find('/') != name.npos || name.find('\\') != name.npos) {
    return Error::New("非法主题名（含路径分隔符）: " + n);
  }
  if (name.find("..") != name.npos) return Error::New("非法主题名（含 ..）: " + n);
  if (name.front() == '.') return Error::New("非法主题名（隐藏名）: " + n);
  if (KindOfName(Place::kStore, name) == NameKind::kReserved) {
    return Error::New("保留名，不可用: " + n);
  }
  return {};
}

Error ValidateRelPath(std::string_view p) {
  if (p.empty()) return Error::New("空路径");
  if (HasControlRune(p)) return Error::New("非法路径（含控制字符）: " + Quote(p));
  if (p.front() == '/') return Error::New("不允许绝对路径");
  if (p.find("..") != p.npos) return Error::New("不允许 ..");
  std::string cleaned = path::Clean(p);
  if (cleaned == "." || cleaned.rfind("..", 0) == 0) {
    return Error::New("非法路径: " + std::string(p));
  }
  return {};
}

Error Manifest::Validate() const {
  Error err = ValidateName(Name);
  if (!err.ok()) return err;
  for (const std::string& item : Overlay) {
    err = ValidateRelPath(item);
    if (!err.ok()) return Error::Wrap("overlay " + Quote(item) + ": ", err);
  }
  return {};
}

Result<Manifest> LoadManifest(const std::string& dir) {
  auto text = fs::ReadFile(path::Join({dir, kManifestFile}));
  if (!text.ok())
    return Error::Wrap(std::string("读取 ") + kManifestFile + " 失败: ", text.error());
  auto m = ParseManifest(*text);
  if (!m.ok()) return Error::Wrap(std::string("解析 ") + kManifestFile + " 失败: ", m.error());
  Error err = m->Validate();
  if (!err.ok()) return err;
  return m;
}

Error ValidateLayout(const std::string& dir) {
  const std::string www = path::Join({dir, kThemeWww});
  if (!fs::FileExists(path::Join({www, kIndexFile}))) {
    return Error::New(Sprintf("缺少 %s/%s", kThemeWww, kIndexFile));
  }
  if (!fs::DirExists(path::Join({www, kStaticDir}))) {
    return Error::New(Sprintf("缺少 %s/%s 目录", kThemeWww, kStaticDir));
  }
  return {};
}

Info BriefInfo(const std::string& name, const Manifest& m) {
  Info row;
  row.Name = name;
  row.Label = m.DisplayName();
  row.Version = m.Version;
  return row;
}

Json ToJson(const Info& info) {
  Json j = Json::object();
  j["name"] = info.Name;
  j["label"] = info.Label;
  if (!info.Version.empty()) j["version"] = info.Version;
  j["builtin"] = info.Builtin;
  if (!info.Overlay.empty()) j["overlay"] = info.Overlay;
  j["has_menu"] = info.HasMenu;
  j["current"] = info.Current;
  if (info.Bytes != 0) j["bytes"] = info.Bytes;
  if (!info.Requires.empty()) j["requires_os"] = info.Requires;
  return j;
}

Json ToJson(const std::vector<Info>& rows) {
  Json a = Json::array();
  for (const Info& r : rows) a.push_back(ToJson(r));
  return a;
}

}  // namespace vt::theme
