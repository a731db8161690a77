/*
 * Runs the page check on small themes written to a temporary directory and compares the complete
 * lists of errors and warnings. Because whole lists are compared, a case also fails on an extra
 * message, a repeated one or a changed order. Two further tests cover a page longer than the cap
 * and a missing page.
 */
#include "theme/page_check.h"

#include <gtest/gtest.h>

#include "theme/theme_check.h"
#include "util/tempdir_testutil.h"

namespace vt::theme {
namespace {

using vt::testing::TempDir;
using vt::testing::WriteFile;

struct Found {
  std::vector<std::string> errors, warnings;
};

// Starts from empty lists, so the result holds the messages of this one check.
Found Check(const TempDir& www) {
  Found f;
  CheckPageReferences(www.path(), f.errors, f.warnings);
  return f;
}

using Lines = std::vector<std::string>;

// Each case is a theme's www: its entry page and the files it ships.
TEST(CheckPageReferencesTest, Table) {
  // Some cases rest on a detail. "<!-->" is a complete comment, so the script after it is live. A
  // base element affects the references after it, so static/a.js still resolves from the root
  // while b.js moves to static/ui. The data: image is expected to give no message. In the last
  // case b.css is reached through an import and refers back to a.css, which was already seen, so
  // neither adds a message.
  const struct {
    const char* what;
    // Path below www and content. Empty content is enough where the test needs a file to exist.
    // Some pages use the raw string delimiter h because their text contains )" itself, which would
    // end a plain raw string.
    std::vector<std::pair<std::string, std::string>> files;
    // In the order of reporting: the page's references first, then those of each sheet as it is
    // read.
    Lines errors, warnings;
  } cases[] = {
      {"all shipped",
       {{"index.html",
         R"(<link rel=stylesheet href="static/a.css"><script src="/static/a.js"></script>)"
         R"(<img src="static/logo.png"><script src="/static/appmarket/fw.js"></script>)"},
        {"static/a.css", "p{background:url(bg.png)}"},
        {"static/bg.png", ""},
        {"static/a.js", ""},
        {"static/logo.png", ""}},
       {},
       {}},
      {"missing below static stops, elsewhere warns",
       {{"index.html",
         R"(<script src="static/a.js"></script><script src="static/a.js?again"></script>)"
         R"(<link rel="stylesheet" href="/fw.css">)"}},
       {R"(入口页引用的脚本 "static/a.js" 不在主题内（缺少 www/static/a.js）)"},
       {R"(入口页引用的样式表 "/fw.css" 不在主题内，将取自设备 Web 根的 fw.css)"}},
      {"hidden from a browser, so not asked for",
       {{"index.html",
         R"(<!-- <script src="/static/x.js"></script> --><textarea><script src="/static/y.js">)"
         R"(</textarea><template><script src="/static/z.js"></script></template>)"}},
       {},
       {}},
      {"loaded by a browser though a naive scan skips it",
       {{"index.html", R"(<!--><script src="/static/js/app.js"></script>)"}},
       {R"(入口页引用的脚本 "/static/js/app.js" 不在主题内（缺少 www/static/js/app.js）)"},
       {}},
      {"base href moves what follows",
       {{"index.html",
         R"(<script src="static/a.js"></script><base href="/static/ui/"><script src="b.js">)"},
        {"static/a.js", ""}},
       {R"(入口页引用的脚本 "b.js" 不在主题内（缺少 www/static/ui/b.js）)"},
       {}},
      {"leaving the router",
       {{"index.html",
         R"(<script src="http://192.168.1.1/static/js/app.js"></script>)"
         R"(<link rel=stylesheet href="//cdn.example/a.css"><img src="file:///a.png">)"
         R"(<script src="\static\b.js"></script><img src="data:image/png;base64,AA==">)"}},
       {},
       {R"(入口页引用的脚本 "http://192.168.1.1/static/js/app.js" 指向设备之外（其他主机、绝对地址或其他协议），换一个地址访问设备或不能上网时将无法加载)",
        R"(入口页引用的样式表 "//cdn.example/a.css" 指向设备之外（其他主机、绝对地址或其他协议），换一个地址访问设备或不能上网时将无法加载)",
        R"(入口页引用的图片 "file:///a.png" 指向设备之外（其他主机、绝对地址或其他协议），换一个地址访问设备或不能上网时将无法加载)",
        R"(入口页引用的脚本 "\\static\\b.js" 含反斜杠，浏览器把它当作 /，设备的 Web 服务器不会，请改用 /)"}},
      {"images and css urls warn",
       {{"index.html", R"h(<img src="static/no.png"><div style="background:url(/bg.png)"></div>)h"
                       R"(<style>@import "static/no.css";</style>)"}},
       {},
       {R"(入口页引用的图片 "static/no.png" 不在主题内（缺少 www/static/no.png）)",
        R"(入口页引用的样式资源 "/bg.png" 不在主题内，将取自设备 Web 根的 bg.png)",
        R"(入口页引用的导入样式表 "static/no.css" 不在主题内（缺少 www/static/no.css）)"}},
      {"a shipped sheet's urls, relative to the sheet, through its imports",
       {{"index.html", R"(<link rel=stylesheet href="/static/css/a.css">)"},
        {"static/css/a.css",
         R"(@import "b.css"; @import "gone.css"; p{background:url(../img/no.png)})"},
        {"static/css/b.css", "q{background:url('/static/img/b.png')} r{background:url(a.css)}"},
        {"static/img/b.png", ""}},
       {},
       {R"(样式表 www/static/css/a.css 引用的导入样式表 "gone.css" 不在主题内（缺少 www/static/css/gone.css）)",
        R"(样式表 www/static/css/a.css 引用的样式资源 "../img/no.png" 不在主题内（缺少 www/static/img/no.png）)"}},
  };
  for (const auto& c : cases) {
    // A new directory for each case, so files shipped by one cannot satisfy the references of
    // another.
    TempDir www;
    for (const auto& [name, content] : c.files) WriteFile(www / name, content);
    const Found f = Check(www);
    EXPECT_EQ(f.errors, c.errors) << c.what;
    EXPECT_EQ(f.warnings, c.warnings) << c.what;
  }
}

TEST(CheckPageReferencesTest, PageCutAtTheCap) {
  TempDir www;
  // The spaces fill the cap exactly, which puts the whole script element past it. If the tail were
  // scanned, the missing script would be an error, so the empty error list below proves that it is
  // dropped.
  WriteFile(www / "index.html", std::string(kMaxCheckedPageBytes, ' ') +
                                    R"(<script src="/static/missing.js"></script>)");
  const Found f = Check(www);
  EXPECT_EQ(f.errors, Lines{});
  EXPECT_EQ(f.warnings, Lines{"入口页超过 1024 KB，只检查了开头的部分"});
}

TEST(CheckPageReferencesTest, UnreadablePage) {
  // The directory is left empty, so opening index.html fails.
  TempDir www;
  const Found f = Check(www);
  // An assertion rather than an expectation, because the next line reads element 0.
  ASSERT_EQ(f.errors.size(), 1u);
  // Tests the prefix alone; the rest is the text of the file error.
  EXPECT_EQ(f.errors[0].rfind("读取入口页失败: ", 0), 0u) << f.errors[0];
}

}  // namespace
}  // namespace vt::theme
