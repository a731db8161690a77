#include "theme/page_check.h"

#include <fcntl.h>

#include <set>

#include "theme/disk_names.h"
#include "theme/entry_refs.h"
#include "theme/theme_check.h"
#include "util/fs.h"
#include "util/path.h"
#include "util/text.h"

namespace vt::theme {

namespace {

bool Within(std::string_view p, std::string_view dir) {
  return p == dir || (p.starts_with(dir) && p.size() > dir.size() && p[dir.size()] == '/');
}

Result<std::string> ReadPage(const std::string& file, bool* cut) {
  auto f = fs::File::Open(file, O_RDONLY | O_CLOEXEC);
  if (!f.ok()) return f.error();
  std::string text(kMaxCheckedPageBytes + 1, '\0');
  size_t have = 0;
  while (have < text.size()) {
    auto got = f->Read(text.data() + have, text.size() - have);
    if (!got.ok()) return got.error();
    if (*got == 0) break;
    have += *got;
  }
  *cut = have > static_cast<size_t>(kMaxCheckedPageBytes);
  text.resize(std::min(have, static_cast<size_t>(kMaxCheckedPageBytes)));
  return text;
}

}  // namespace

// The entry page's scripts and style sheets that the theme does not ship.
// Below static they would be missing once it is switched in, since static is
// replaced whole (the firmware's entries excepted); elsewhere the router's
// own file of that name would answer.
void CheckPageReferences(const std::string& www, std::vector<std::string>& errors,
                         std::vector<std::string>& warnings) {
  bool cut = false;
  auto page = ReadPage(path::Join({www, kIndexFile}), &cut);
  if (!page.ok()) {
    errors.push_back("读取入口页失败: " + page.error().message());
    return;
  }
  if (cut)
    warnings.push_back(Sprintf("入口页超过 %lld KB，只检查了开头的部分",
                               static_cast<long long>(kMaxCheckedPageBytes / 1024)));
  std::set<std::string> seen;
  for (const PageRef& ref : EntryPageRefs(*page)) {
    auto own = OwnPath(ref.url);
    if (!own || !seen.insert(*own).second) continue;
    bool firmware = false;
    for (const std::string& owned : firmwareOwned) {
      firmware = firmware || Within(*own, std::string(kStaticDir) + "/" + owned);
    }
    if (firmware || fs::FileExists(path::Join({www, *own}))) continue;
    const char* what = ref.kind == PageRef::Kind::kScript ? "脚本" : "样式表";
    if (Within(*own, kStaticDir)) {
      errors.push_back(Sprintf("入口页引用的%s %s 不在主题内（缺少 www/%s）", what,
                               Quote(ref.url).c_str(), own->c_str()));
    } else {
      warnings.push_back(Sprintf("入口页引用的%s %s 不在主题内，将取自设备 Web 根的 %s", what,
                                 Quote(ref.url).c_str(), own->c_str()));
    }
  }
}

}  // namespace vt::theme
