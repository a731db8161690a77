/*
 * Builds a skin's entry page by splicing elements into the stock page, and checks on disk what a
 * skin ships. ComposePageFrom reads the stock page under a size cap and passes it to ComposePage,
 * which finds the end of the head and writes one element per item there. SkinRules appends its
 * findings to the caller's list and goes on past a failure, except that without www it stops at
 * once.
 */
#include "theme/skin.h"

#include <sys/stat.h>

#include <algorithm>

#include "theme/disk_names.h"
#include "util/fs.h"
#include "util/path.h"
#include "util/text.h"

namespace vt::theme {

namespace {

constexpr std::string_view kHeadEnd = "</head>";

// s ends with the lower-case ASCII suffix, in any letter case.
bool EndsWithFolded(std::string_view s, std::string_view suffix) {
  // A shorter s has to leave here: s.end() - suffix.size() would point before its start.
  if (s.size() < suffix.size()) return false;
  return std::equal(suffix.begin(), suffix.end(), s.end() - suffix.size(),
                    [](char a, char b) { return a == AsciiLower(b); });
}

// Characters a path may keep as they are in a URL inside a quoted attribute.
bool PlainInURL(unsigned char c) {
  // Quotes, '&', '?', '#' and '%' are not in the set, so a file name cannot close the attribute,
  // begin a query or fragment, or pass for an escape.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("-._~/!$()*+,;=:@").find(static_cast<char>(c)) != std::string_view::npos;
}

std::string EncodePath(std::string_view p) {
  std::string out;
  // The unsigned type keeps bytes from 0x80 up positive, so 0xE7 becomes %E7 and not a
  // sign-extended number.
  for (unsigned char c : p) {
    if (PlainInURL(c)) {
      out += static_cast<char>(c);
    } else {
      out += Sprintf("%%%02X", c);
    }
  }
  return out;
}

size_t FindHeadEnd(std::string_view page) {
  // Going on just past each "</" finds an end tag that follows a broken one: in "</hea</head>"
  // offset 0 fails and offset 5 matches.
  for (size_t at = page.find("</"); at != page.npos; at = page.find("</", at + 2)) {
    const std::string_view tag = page.substr(at, kHeadEnd.size());
    if (tag.size() == kHeadEnd.size() && EndsWithFolded(tag, kHeadEnd)) return at;
  }
  return page.npos;
}

}  // namespace

std::string InjectElement(std::string_view item) {
  const std::string href = "/" + EncodePath(path::Clean(item));
  // Whatever does not end in .css becomes a script; SkinRules is where other suffixes are refused.
  if (EndsWithFolded(item, ".css")) return "<link rel=\"stylesheet\" href=\"" + href + "\">";
  return "<script src=\"" + href + "\"></script>";
}

Result<std::string> ComposePage(std::string_view page, const std::vector<std::string>& inject) {
  const size_t at = FindHeadEnd(page);
  if (at == page.npos) {
    return Error::New(
        Sprintf("设备原始入口页面 %s 中没有 </head>，无法加入皮肤的样式与脚本", kIndexFile));
  }
  std::string out(page.substr(0, at));
  for (const std::string& item : inject) out += InjectElement(item);
  out += page.substr(at);
  return out;
}

Result<std::string> ComposePageFrom(const std::string& stock_index,
                                    const std::vector<std::string>& inject) {
  auto page = ReadCappedFile(stock_index, kMaxStockPageBytes);
  if (!page.ok()) return Error::Wrap("读取设备原始入口页面失败: ", page.error());
  return ComposePage(*page, inject);
}

std::vector<std::string> InjectItems(const Manifest& m) {
  std::vector<std::string> items;
  for (const std::string& raw : m.Inject) items.push_back(path::Clean(raw));
  return items;
}

void SkinRules(const std::string& dir, const Manifest& m, std::vector<Error>& errors) {
  const std::string www = path::Join({dir, kThemeWww});
  if (!fs::DirExists(www)) {
    errors.push_back(Error::New(Sprintf("缺少 %s 目录", kThemeWww)));
    return;
  }
  if (fs::Lstat(path::Join({www, kIndexFile})).ok()) {
    errors.push_back(
        Error::New(Sprintf("皮肤不能自带 %s/%s：皮肤使用设备原始入口页面，样式与脚本请列入 inject",
                           kThemeWww, kIndexFile)));
  }
  const std::string static_dir = path::Join({www, kStaticDir});
  if (fs::Lstat(static_dir).ok() && !fs::DirExists(static_dir)) {
    errors.push_back(Error::New(Sprintf("%s/%s 不是目录", kThemeWww, kStaticDir)));
  }
  for (const std::string& item : InjectItems(m)) {
    const std::string q = Quote(item);
    if (!EndsWithFolded(item, ".css") && !EndsWithFolded(item, ".js")) {
      errors.push_back(Error::New("inject " + q + ": 只能是 .css 或 .js 文件"));
      continue;
    }
    // Lstat does not follow links, so a symbolic link under the right name is refused just as a
    // directory is.
    auto st = fs::Lstat(path::Join({www, item}));
    if (!st.ok() || !S_ISREG(st->st_mode)) {
      errors.push_back(Error::New("inject " + q + ": 皮肤未提供 " + kThemeWww + "/" + item));
    }
  }
}

}  // namespace vt::theme
