/*
 * Checks that what a theme's entry page loads is shipped with the theme. Run scans the page and
 * hands each reference to Check, which resolves it, files a message or stays silent, and queues
 * style sheets the theme ships. Run then works through that queue: CheckSheet scans a sheet and
 * sends its references back to Check, which may queue more. The set of targets already seen is
 * shared by all of this, so a target is reported once and style sheets that import each other do
 * not loop.
 */
#include "theme/page_check.h"

#include <fcntl.h>

#include <algorithm>
#include <deque>
#include <set>

#include "theme/disk_names.h"
#include "theme/page_scan.h"
#include "theme/theme_check.h"
#include "util/fs.h"
#include "util/path.h"
#include "util/text.h"

namespace vt::theme {

namespace {

// The theme's style sheets read for their url()s and @imports, at most.
constexpr size_t kMaxCheckedSheets = 64;

// The first `limit` bytes of file; *cut tells whether there were more. The
// text grows with what is read, so a small page costs little: the check runs
// in the daemon's install too, within its memory budget.
Result<std::string> ReadAtMost(const std::string& file, size_t limit, bool* cut) {
  auto f = fs::File::Open(file, O_RDONLY | O_CLOEXEC);
  if (!f.ok()) return f.error();
  std::string text;
  char buf[4096];
  // Reads up to one byte past limit to tell a full text from a cut one. With limit 10, a file of
  // 10 bytes ends at size 10 and is not cut; one of 12 is read to 11, marked as cut and trimmed to
  // 10.
  while (text.size() <= limit) {
    auto got = f->Read(buf, std::min(sizeof buf, limit + 1 - text.size()));
    if (!got.ok()) return got.error();
    if (*got == 0) break;
    text.append(buf, *got);
  }
  *cut = text.size() > limit;
  if (*cut) text.resize(limit);
  return text;
}

const char* KindName(PageRef::Kind kind) {
  switch (kind) {
    case PageRef::Kind::kScript:
      return "脚本";
    case PageRef::Kind::kStylesheet:
      return "样式表";
    case PageRef::Kind::kImage:
      return "图片";
    case PageRef::Kind::kStyleUrl:
      return "样式资源";
    case PageRef::Kind::kStyleImport:
      return "导入样式表";
  }
  return "";
}

// Serves a single Run, since seen_ and sheets_ are not reset. It keeps references to the caller's
// path and lists, which must outlive it.
class PageChecker {
 public:
  PageChecker(const std::string& www, std::vector<std::string>& errors,
              std::vector<std::string>& warnings)
      : www_(www), errors_(errors), warnings_(warnings) {}

  void Run() {
    bool cut = false;
    auto page = ReadAtMost(path::Join({www_, kIndexFile}), kMaxCheckedPageBytes, &cut);
    // Without the page there is nothing to check, so this is an error and ends the run; an
    // unreadable style sheet is just a warning.
    if (!page.ok()) {
      errors_.push_back("读取入口页失败: " + page.error().message());
      return;
    }
    if (cut) {
      warnings_.push_back(Sprintf("入口页超过 %lld KB，只检查了开头的部分",
                                  static_cast<long long>(kMaxCheckedPageBytes / 1024)));
    }
    // The loop keeps the temporary scan result alive through its refs member.
    for (const PageRef& ref : ScanPage(*page).refs) Check(ref, "入口页", true);
    // Sheets are taken first in, first out, and CheckSheet may add to the queue while this runs.
    // Those still waiting after kMaxCheckedSheets are not read.
    for (size_t n = 0; n < kMaxCheckedSheets && !sheets_.empty(); ++n) {
      // Moved out before the pop destroys the element.
      const std::string sheet = std::move(sheets_.front());
      sheets_.pop_front();
      CheckSheet(sheet);
    }
  }

 private:
  // One reference of the page (from_page) or of a style sheet, whose name
  // `where` puts before the message.
  void Check(const PageRef& ref, const std::string& where, bool from_page) {
    const RefTarget target = ResolveTarget(ref.url, ref.base);
    const char* what = KindName(ref.kind);
    const std::string q = Quote(ref.url);
    using Where = RefTarget::Where;
    if (target.where == Where::kNowhere) return;
    if (target.where != Where::kOwnPath) {
      // Targets outside the theme are remembered by the URL as written, own files by their
      // resolved path, so "static/a.js" and "static/a.js?again" count as one file.
      if (!seen_.insert(ref.url).second) return;
      warnings_.push_back(
          target.where == Where::kBackslash
              ? Sprintf("%s引用的%s %s 含反斜杠，浏览器把它当作 /，设备的 Web 服务器不会，请改用 /",
                        where.c_str(), what, q.c_str())
              : Sprintf("%s引用的%s %s 指向设备之外（其他主机、绝对地址或其他协议），"
                        "换一个地址访问设备或不能上网时将无法加载",
                        where.c_str(), what, q.c_str()));
      return;
    }
    const std::string& own = target.path;
    // The path is recorded before the firmware test, and the first reference to it settles the
    // message; later ones are passed over.
    if (!seen_.insert(own).second || FirmwareOwned(own)) return;
    const bool sheet =
        ref.kind == PageRef::Kind::kStylesheet || ref.kind == PageRef::Kind::kStyleImport;
    // A file that exists needs no message, but a style sheet has references of its own to follow.
    if (fs::FileExists(path::Join({www_, own}))) {
      if (sheet) sheets_.push_back(own);
      return;
    }
    const bool below_static = path::Within(own, kStaticDir);
    // Three conditions make an error: the reference is in the page itself, points below static,
    // and is a script or linked style sheet. An @import in the page's style element is of another
    // kind, so a missing static/no.css there is a warning.
    const bool stops =
        from_page && below_static &&
        (ref.kind == PageRef::Kind::kScript || ref.kind == PageRef::Kind::kStylesheet);
    (stops ? errors_ : warnings_)
        .push_back(below_static ? Sprintf("%s引用的%s %s 不在主题内（缺少 www/%s）", where.c_str(),
                                          what, q.c_str(), own.c_str())
                                : Sprintf("%s引用的%s %s 不在主题内，将取自设备 Web 根的 %s",
                                          where.c_str(), what, q.c_str(), own.c_str()));
  }

  bool FirmwareOwned(const std::string& own) const {
    // The names in firmwareOwned are relative to the static directory, so that directory is put in
    // front before comparing.
    return std::any_of(firmwareOwned.begin(), firmwareOwned.end(), [&](const std::string& owned) {
      return path::Within(own, std::string(kStaticDir) + "/" + owned);
    });
  }

  // A shipped style sheet's url()s and @imports, relative to the sheet.
  void CheckSheet(const std::string& sheet) {
    bool cut = false;
    auto text = ReadAtMost(path::Join({www_, sheet}), kMaxCheckedPageBytes, &cut);
    if (!text.ok()) {
      warnings_.push_back("读取样式表 www/" + sheet + " 失败: " + text.error().message());
      return;
    }
    for (PageRef& ref : ScanStyleSheet(*text)) {
      // Relative URLs in a sheet count from the sheet, not the page: with base
      // "/static/css/a.css", "../img/no.png" becomes static/img/no.png.
      ref.base = "/" + sheet;
      // Passing false for from_page keeps whatever a sheet lacks a warning.
      Check(ref, "样式表 www/" + sheet + " ", false);
    }
  }

  const std::string& www_;
  std::vector<std::string>& errors_;
  std::vector<std::string>& warnings_;
  std::set<std::string> seen_;      // web-root paths and other URLs already looked at
  std::deque<std::string> sheets_;  // shipped style sheets still to read
};

}  // namespace

// Messages are appended; what the lists already hold stays.
void CheckPageReferences(const std::string& www, std::vector<std::string>& errors,
                         std::vector<std::string>& warnings) {
  PageChecker(www, errors, warnings).Run();
}

}  // namespace vt::theme
