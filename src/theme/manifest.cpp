/*
 * Reads and checks a theme's manifest and layout, and builds the JSON of catalogue rows.
 * LoadManifest carries the main path: a bounded read, then ParseManifest, then Validate, which
 * applies the name, length, overlay and skin rules and returns the first failure. ValidateText and
 * ValidateLayout are not part of that path, so a caller that needs them must call them itself.
 */
#include "theme/manifest.h"

#include <fcntl.h>
#include <sys/stat.h>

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
  // Only reserved names are refused here; the names kept for state files are left to
  // CheckStoreName.
  if (KindOfName(Place::kStore, name) == NameKind::kReserved) {
    return Error::New("保留名，不可用: " + n);
  }
  return {};
}

// The path need not be in cleaned form: "./static" passes. A caller that compares paths must clean
// them first, as Validate does before its scratch test.
Error ValidateRelPath(std::string_view p) {
  if (p.empty()) return Error::New("空路径");
  if (HasControlRune(p)) return Error::New("非法路径（含控制字符）: " + Quote(p));
  if (p.front() == '/') return Error::New("不允许绝对路径");
  if (p.find("..") != p.npos) return Error::New("不允许 ..");
  std::string cleaned = path::Clean(p);
  // A path that cleans to "." names the root itself, not an entry in it.
  if (cleaned == "." || cleaned.rfind("..", 0) == 0) {
    return Error::New("非法路径: " + std::string(p));
  }
  return {};
}

namespace {

// value points into the Manifest given to TextFields, so the list must not outlive it.
struct TextField {
  const char* key;
  const std::string* value;
  size_t cap;
};

// Validate and ValidateText both walk this list, so a field added here gets the cap and the
// control-character rule together. Name is absent because ValidateName covers it.
std::vector<TextField> TextFields(const Manifest& m) {
  return {{"label", &m.Label, kMaxLabelBytes},
          {"version", &m.Version, kMaxVersionBytes},
          {"description", &m.Description, kMaxDescriptionBytes},
          {"requires_os", &m.RequiresOS, kMaxRequiresOSBytes}};
}

}  // namespace

Result<std::string> ReadCappedFile(const std::string& file, int64_t cap) {
  // Non-blocking, so that a FIFO in place of the file cannot hang the read.
  auto in = fs::File::Open(file, O_RDONLY | O_NONBLOCK);
  if (!in.ok()) return in.error();
  auto st = in->Stat();
  if (!st.ok()) return st.error();
  // Asked of the open descriptor, not the path, so the file checked is the file read.
  if (!S_ISREG(st->st_mode)) return Error::New("不是普通文件");
  const std::string too_big =
      Sprintf("文件过大（上限 %lld KB）", static_cast<long long>(cap / 1024));
  if (st->st_size > cap) return Error::New(too_big);
  // One byte more than the cap, so that growth after the size check shows: with a cap of 65536,
  // got reaching 65537 means too large, while 65536 is accepted.
  std::string text(static_cast<size_t>(cap) + 1, '\0');
  size_t got = 0;
  // A read may return less than asked, so this goes on until end of file or a full buffer.
  while (got < text.size()) {
    auto n = in->Read(text.data() + got, text.size() - got);
    if (!n.ok()) return n.error();
    if (*n == 0) break;
    got += *n;
  }
  if (got > static_cast<size_t>(cap)) return Error::New(too_big);
  text.resize(got);
  return text;
}

namespace {

// The skin's own fields: the base is the stock UI or nothing, and only a
// skin injects, a bounded list of paths inside www.
Error ValidateSkinFields(const Manifest& m) {
  if (!m.Base.empty() && !m.IsSkin()) {
    return Error::New("base " + Quote(m.Base) + ": 只支持 \"" + kStockBase + "\"（皮肤）");
  }
  if (!m.Inject.empty() && !m.IsSkin()) {
    return Error::New(std::string("inject 只用于皮肤（\"base\": \"") + kStockBase + "\"）");
  }
  if (m.Inject.size() > kMaxInjectItems) {
    return Error::New(
        Sprintf("inject 项过多（%zu 项，上限 %zu）", m.Inject.size(), kMaxInjectItems));
  }
  // Items pass here in uncleaned form, but an intent record accepts only cleaned ones.
  for (const std::string& item : m.Inject) {
    if (Error err = ValidateRelPath(item); !err.ok()) {
      return Error::Wrap("inject " + Quote(item) + ": ", err);
    }
  }
  return {};
}

}  // namespace

Error Manifest::Validate() const {
  Error err = ValidateName(Name);
  if (!err.ok()) return err;
  for (const TextField& f : TextFields(*this)) {
    // Counted in bytes, with the cap itself allowed: a label of 256 bytes passes, 257 fails.
    if (f.value->size() > f.cap) {
      return Error::New(Sprintf("%s 过长（%zu 字节，上限 %zu）", f.key, f.value->size(), f.cap));
    }
  }
  if (Overlay.size() > kMaxOverlayItems) {
    return Error::New(
        Sprintf("overlay 项过多（%zu 项，上限 %zu）", Overlay.size(), kMaxOverlayItems));
  }
  for (const std::string& item : Overlay) {
    err = ValidateRelPath(item);
    // The switcher's own names beside the entries it replaces are never a
    // theme's: laid or saved under another spelling, they would be taken
    // for its scratch and dropped.
    if (err.ok() && InWebScratch(path::Clean(item)))
      err = Error::New("切换器自用的名字，不可作为覆盖项");
    if (!err.ok()) return Error::Wrap("overlay " + Quote(item) + ": ", err);
  }
  return ValidateSkinFields(*this);
}

Error Manifest::ValidateText() const {
  for (const TextField& f : TextFields(*this)) {
    if (HasControlRune(*f.value)) {
      return Error::New(std::string(f.key) + " 含控制字符");
    }
  }
  return {};
}

Result<Manifest> LoadManifest(const std::string& dir) {
  auto text = ReadCappedFile(path::Join({dir, kManifestFile}), kMaxManifestBytes);
  if (!text.ok())
    return Error::Wrap(std::string("读取 ") + kManifestFile + " 失败: ", text.error());
  auto m = ParseManifest(*text);
  if (!m.ok()) return Error::Wrap(std::string("解析 ") + kManifestFile + " 失败: ", m.error());
  // ParseManifest does not validate: "{}" decodes to an empty manifest and is refused here for its
  // empty name.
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

// The row takes the stored name, not m.Name, which shows only as the label when Label is empty.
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
  if (!info.Base.empty()) j["base"] = info.Base;
  return j;
}

Json ToJson(const std::vector<Info>& rows) {
  // Starting from an array makes an empty catalogue encode as [] instead of null.
  Json a = Json::array();
  for (const Info& r : rows) a.push_back(ToJson(r));
  return a;
}

}  // namespace vt::theme
