#include "theme/reading.h"

#include <fcntl.h>

#include <algorithm>

#include "theme/disk_names.h"
#include "theme/page_check.h"
#include "theme/skin.h"
#include "theme/thumbnail.h"
#include "util/fs.h"
#include "util/path.h"
#include "util/text.h"

namespace vt::theme {

namespace {

std::vector<std::string> Lays(const std::string& www, const std::vector<std::string>& items) {
  std::vector<std::string> laid;
  for (const std::string& item : items) {
    if (path::Within(item, kStaticDir) || path::Within(item, kIndexFile)) continue;
    if (fs::Exists(path::Join({www, item}))) laid.push_back(item);
  }
  return laid;
}

// The entry page holds something a browser would show: a blank page would
// switch the router's UI to nothing. Only a page read whole is judged.
Error RequireEntryPage(const std::string& www) {
  const std::string file = path::Join({www, kIndexFile});
  auto in = fs::File::Open(file, O_RDONLY | O_NONBLOCK);
  if (!in.ok()) return {};  // the layout rule has said what is wrong
  char buf[4096];
  for (;;) {
    auto got = in->Read(buf, sizeof buf);
    if (!got.ok() || *got == 0) break;
    if (!TrimSpace(std::string_view(buf, *got)).empty()) return {};
  }
  return Error::New(Sprintf("%s/%s 为空", kThemeWww, kIndexFile));
}

bool HasThumbnail(const std::string& root) {
  for (const ThumbnailKind& kind : kThumbnailKinds) {
    if (fs::FileExists(path::Join({root, std::string(kind.file)}))) return true;
  }
  return false;
}

// The overlay items a switch would leave out or take with another entry, and
// the firmware's directories the theme would stand in for.
void OverlayWarnings(const std::string& www, const Manifest& m,
                     std::vector<std::string>& warnings) {
  for (const std::string& raw : m.Overlay) {
    const std::string item = path::Clean(raw);
    const std::string q = Quote(raw);
    if (path::Within(item, kStaticDir) || path::Within(item, kIndexFile)) {
      warnings.push_back("overlay " + q +
                         " 位于 static 或 index.html 之内，随它们一起替换，无需列出");
    } else if (!fs::Exists(path::Join({www, item}))) {
      warnings.push_back("overlay " + q + ": 主题未提供 www/" + item +
                         "，切换时保留设备原有的文件");
    }
  }
  for (const std::string& owned : firmwareOwned) {
    if (fs::Exists(path::Join({www, kStaticDir, owned}))) {
      warnings.push_back(
          Sprintf("主题自带 www/%s/%s，切换后将代替固件的同名目录", kStaticDir, owned.c_str()));
    }
  }
}

// The rules beyond the manifest, in the order an install meets them.
void InstallRules(const std::string& dir, const Manifest* m, ThemeFindings& f) {
  const std::string www = path::Join({dir, kThemeWww});
  if (m != nullptr) {
    if (Error err = m->ValidateText(); !err.ok()) f.errors.push_back(err);
  }
  if (m != nullptr && m->IsSkin()) {
    SkinRules(dir, *m, f.errors);
  } else if (Error err = ValidateLayout(dir); !err.ok()) {
    f.errors.push_back(err);
  } else if (err = RequireEntryPage(www); !err.ok()) {
    f.errors.push_back(err);
  }
  if (Error err = ValidateThumbnails(dir); !err.ok()) f.errors.push_back(err);
  if (!HasThumbnail(dir)) {
    f.warnings.push_back(
        "没有预览图（preview.png、preview.jpg 或 preview.webp），列表中不显示缩略图");
  }
  if (m != nullptr) {
    if (m->Label.empty()) f.warnings.push_back("未设置 label，列表中将显示主题名 " + m->Name);
    OverlayWarnings(www, *m, f.warnings);
  }
  if (fs::FileExists(path::Join({www, kIndexFile})) && (m == nullptr || !m->IsSkin())) {
    std::vector<std::string> page_errors;
    CheckPageReferences(www, page_errors, f.warnings);
    for (std::string& e : page_errors) f.errors.push_back(Error::New(std::move(e)));
  }
}

// The overlay items of a manifest in one spelling: cleaned, each once, in
// list order, the defaults when it lists none. A skin's inject items outside
// static follow: the switch lays them as it lays overlay items, so the
// stock page's new elements find them.
std::vector<std::string> OverlayItems(const Manifest& m) {
  std::vector<std::string> items;
  auto add = [&](const std::string& raw) {
    std::string item = path::Clean(raw);
    if (std::find(items.begin(), items.end(), item) == items.end()) items.push_back(item);
  };
  for (const std::string& raw : m.Overlay.empty() ? defaultOverlays : m.Overlay) add(raw);
  for (const std::string& item : InjectItems(m)) {
    if (!path::Within(item, kStaticDir)) add(item);
  }
  return items;
}

// The layout a switch needs: a skin's, or a full theme's.
void LayoutRules(const std::string& dir, const Manifest* m, std::vector<Error>& errors) {
  if (m != nullptr && m->IsSkin()) {
    SkinRules(dir, *m, errors);
  } else if (Error err = ValidateLayout(dir); !err.ok()) {
    errors.push_back(err);
  }
}

}  // namespace

ThemeFindings InspectTheme(const std::string& dir, Rules rules) {
  ThemeFindings f;
  auto manifest = LoadManifest(dir);
  if (manifest.ok()) {
    Theme t;
    t.items = OverlayItems(*manifest);
    t.lays = Lays(path::Join({dir, kThemeWww}), t.items);
    t.manifest = std::move(*manifest);
    f.theme = std::move(t);
  } else {
    f.errors.push_back(manifest.error());
  }
  const Manifest* m = f.theme ? &f.theme->manifest : nullptr;
  switch (rules) {
    case Rules::kListed:
      break;
    case Rules::kApplied:
      LayoutRules(dir, m, f.errors);
      break;
    case Rules::kInstalled:
      InstallRules(dir, m, f);
      break;
  }
  return f;
}

Result<Theme> ReadTheme(const std::string& dir, Rules rules) {
  // The reading stops at the first refusal only where it costs nothing to
  // go on: what follows the manifest is cheap and bounded.
  ThemeFindings f = InspectTheme(dir, rules);
  if (!f.errors.empty()) return f.errors.front();
  return std::move(*f.theme);
}

}  // namespace vt::theme
