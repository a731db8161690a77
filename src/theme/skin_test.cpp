/*
 * Tests skins from the page text up to whole switches. The first tests compose pages and elements
 * in memory, the next run the rules over small theme directories, and the last drive the engine on
 * a fake router through apply, ensure, preview, disable and injected faults. Those last ones
 * compare the web root with the page Composed builds or with a listing taken beforehand, so the
 * listing has to be taken before the step under test.
 */
#include "theme/skin.h"

#include <gtest/gtest.h>

#include "theme/apply_testutil.h"
#include "theme/reading.h"
#include "util/fs.h"
#include "util/tempdir_testutil.h"

namespace vt::theme {
namespace {

using testing::RootsOn;
using testing::Router;
using vt::testing::ReadFileOr;
using vt::testing::TempDir;
using vt::testing::WriteFile;

const std::vector<std::string> kInject = {"static/a.css", "b.js"};
// What kInject must turn into: one element per item, in list order, with nothing between them.
constexpr char kElements[] =
    R"(<link rel="stylesheet" href="/static/a.css"><script src="/b.js"></script>)";

// The second and third pages hold two head ends, and the elements go before the earlier one
// whatever its case. The fourth has a broken tag just ahead of the real one. The last page holds a
// NUL byte, so its lengths are given: 5 bytes, then 7 of tag, then 1, making 13. Without them the
// string would end at the NUL.
TEST(ComposePageTest, InsertsBeforeTheFirstHeadEndInAnyCase) {
  const std::string e = kElements;
  const struct {
    std::string page, want;
  } cases[] = {
      {"<html><head><title>t</title></head><body></body></html>",
       "<html><head><title>t</title>" + e + "</head><body></body></html>"},
      {"<HEAD>\r\n</HEAD>\r\n</head>", "<HEAD>\r\n" + e + "</HEAD>\r\n</head>"},
      {"<x></HeAd></head>", "<x>" + e + "</HeAd></head>"},
      {"</hea</head>", "</hea" + e + "</head>"},
      {"</head>", e + "</head>"},
      // Bytes that are not text stay as they are.
      {std::string("\xef\xbb\xbf\xff\x00</head>\xfe", 13),
       std::string("\xef\xbb\xbf\xff\x00", 5) + e + "</head>\xfe"},
  };
  for (const auto& c : cases) {
    auto got = ComposePage(c.page, kInject);
    ASSERT_TRUE(got.ok()) << c.page << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.page;
  }
}

// Near misses count as absent: a tag cut before its '>', one with a space after the slash, and a
// self-closed opening tag. The empty page fails the same way.
TEST(ComposePageTest, RefusesAPageWithoutHeadEnd) {
  for (const char* page : {"", "<html><head><body>", "</head", "</ head>", "<head/>"}) {
    auto got = ComposePage(page, kInject);
    ASSERT_FALSE(got.ok()) << page;
    EXPECT_EQ(got.error().message(),
              "设备原始入口页面 index.html 中没有 </head>，无法加入皮肤的样式与脚本");
  }
}

// Cleaning drops "./" and the doubled slash, while the upper-case suffix still selects a style
// sheet and keeps its spelling in the link. Each Chinese character is three UTF-8 bytes and so
// becomes three escapes.
TEST(ComposePageTest, ElementsNameTheirFileAndNothingElse) {
  EXPECT_EQ(InjectElement("./static//x.CSS"), R"(<link rel="stylesheet" href="/static/x.CSS">)");
  EXPECT_EQ(InjectElement("my skin/\"a\"&<b>#?.js"),
            R"(<script src="/my%20skin/%22a%22%26%3Cb%3E%23%3F.js"></script>)");
  EXPECT_EQ(InjectElement("皮肤.css"), R"(<link rel="stylesheet" href="/%E7%9A%AE%E8%82%A4.css">)");
}

// The skin rules of the one reading, as check reports them and install and
// a switch refuse.
TEST(SkinRulesTest, Table) {
  // File names are relative to the theme directory, not to www, which lets the "leaves www" row
  // put a real theme.css outside www and still expect a refusal.
  const struct {
    const char* what;
    std::string manifest;
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::string> errors;
  } cases[] = {
      {"honest",
       R"({"name":"s","base":"stock","inject":["static/s.css","./s.js"]})",
       {{"www/static/s.css", ""}, {"www/s.js", ""}},
       {}},
      {"no static tree, nothing injected",
       R"({"name":"s","base":"stock"})",
       {{"www/json/menu.json", ""}},
       {}},
      {"own entry page",
       R"({"name":"s","base":"stock"})",
       {{"www/index.html", "<html>"}, {"www/static/s.css", ""}},
       {"皮肤不能自带 www/index.html：皮肤使用设备原始入口页面，样式与脚本请列入 inject"}},
      {"not shipped, not css or js",
       R"({"name":"s","base":"stock","inject":["static/gone.css","static/s.png","static"]})",
       {{"www/static/s.png", ""}},
       {R"(inject "static/gone.css": 皮肤未提供 www/static/gone.css)",
        R"(inject "static/s.png": 只能是 .css 或 .js 文件)",
        R"(inject "static": 只能是 .css 或 .js 文件)"}},
      {"a directory by a style sheet's name",
       R"({"name":"s","base":"stock","inject":["static/d.css"]})",
       {{"www/static/d.css/x", ""}},
       {R"(inject "static/d.css": 皮肤未提供 www/static/d.css)"}},
      {"leaves www",
       R"({"name":"s","base":"stock","inject":["../theme.css"]})",
       {{"theme.css", ""}, {"www/static/s.css", ""}},
       {R"(inject "../theme.css": 不允许 ..)", "缺少 www/index.html"}},
      {"absolute",
       R"({"name":"s","base":"stock","inject":["/etc/x.js"]})",
       {{"www/static/s.css", ""}},
       {R"(inject "/etc/x.js": 不允许绝对路径)", "缺少 www/index.html"}},
      {"another base",
       R"({"name":"s","base":"aurora"})",
       {{"www/static/s.css", ""}},
       {R"(base "aurora": 只支持 "stock"（皮肤）)", "缺少 www/index.html"}},
      {"inject without base",
       R"({"name":"s","inject":["static/s.css"]})",
       {{"www/index.html", "<html>"}, {"www/static/s.css", ""}},
       {R"(inject 只用于皮肤（"base": "stock"）)"}},
      {"static a file",
       R"({"name":"s","base":"stock"})",
       {{"www/static", ""}},
       {"www/static 不是目录"}},
  };
  // A manifest that fails its own rules is not read as a skin: the layout
  // of a full theme is then asked for too.
  for (const auto& c : cases) {
    TempDir dir;
    WriteFile(dir / "theme.json", c.manifest);
    vt::testing::MakeDirs(dir / "www");
    for (const auto& [name, content] : c.files) WriteFile(dir / name, content);
    // Both rule sets must give the same messages in the same order; comparing whole lists also
    // catches a finding too many.
    for (Rules rules : {Rules::kApplied, Rules::kInstalled}) {
      ThemeFindings f = InspectTheme(dir.path(), rules);
      std::vector<std::string> got;
      for (const Error& e : f.errors) got.push_back(e.message());
      EXPECT_EQ(got, c.errors) << c.what << " " << static_cast<int>(rules);
    }
  }
}

// The default menu names are in items although this skin ships neither, while lays names just what
// it ships. static/s.css is in neither list, since the static tree is handled as a whole.
TEST(SkinRulesTest, InjectedFilesOutsideStaticAreLaid) {
  TempDir dir;
  WriteFile(dir / "theme.json",
            R"({"name":"s","base":"stock","inject":["x/s.js","static/s.css"]})");
  WriteFile(dir / "www/x/s.js", "");
  WriteFile(dir / "www/static/s.css", "");
  auto t = ReadTheme(dir.path(), Rules::kApplied);
  ASSERT_TRUE(t.ok()) << t.error().message();
  EXPECT_EQ(t->items,
            (std::vector<std::string>{"json/menu.json", "json/menu-i18n.json", "x/s.js"}));
  EXPECT_EQ(t->lays, std::vector<std::string>{"x/s.js"});
}

// The mixed-case tags, the CRLF and the second head end inside the body make a composition that
// normalises text or picks the wrong tag differ from Composed.
constexpr char kStockPage[] =
    "<!DOCTYPE html>\n<HTML><Head><title>iKuai</title></HEAD>\r\n<body>"
    "</head></body></HTML>\n";

// Expects a skin that injects static/NAME.css and then NAME.js; the rest is kStockPage byte for
// byte.
std::string Composed(const std::string& name) {
  return std::string("<!DOCTYPE html>\n<HTML><Head><title>iKuai</title>") +
         R"(<link rel="stylesheet" href="/static/)" + name + R"(.css"><script src="/)" + name +
         R"(.js"></script></HEAD>)" + "\r\n<body></head></body></HTML>\n";
}

// A stock UI whose entry page takes a skin, on disk.
void StockWithHead(Router& r) {
  // The page is set before the rebuild, which is what puts it into the web root.
  r.stock_page = kStockPage;
  r.RebuildWebRoot();
}

TEST(SkinSwitchTest, ComposesFromTheStockUIAndComesBackWhole) {
  Router r(RootsOn::kDisk);
  StockWithHead(r);
  r.AddSkin("night");
  r.AddTheme("dark");
  // Taken before any switch, this is what Disable must bring back at the end, after three switches
  // and a rebuild.
  const std::string stock = r.WebRootListing();
  auto applied = r.engine().Apply("night");
  ASSERT_TRUE(applied.ok()) << applied.error().message();
  EXPECT_EQ(ReadFileOr(r.www("index.html")), Composed("night"));
  // app.js shows the skin's file winning over the stock one, and market.js below shows that stock
  // files the skin lacks stay in the tree.
  EXPECT_EQ(ReadFileOr(r.www("static/app.js")), "night app");
  EXPECT_EQ(ReadFileOr(r.www("static/night.css")), "night css");
  EXPECT_EQ(ReadFileOr(r.www("static/appmarket/market.js")), "firmware market");
  EXPECT_EQ(ReadFileOr(r.www("night.js")), "night js");
  EXPECT_EQ(ReadFileOr(r.www("json/menu.json")), "stock menu");
  EXPECT_EQ(r.engine().Current(), "night");
  EXPECT_EQ(r.Leftovers(), std::vector<std::string>{});
  // Nothing composed is kept in the store.
  EXPECT_FALSE(vt::testing::Exists(r.store("night/www/index.html")));

  // ensure knows the composition, and makes it again on a rebuilt web root.
  r.log.clear();
  ASSERT_TRUE(r.engine().Ensure().ok());
  EXPECT_EQ(r.log, std::vector<std::string>{"启动校验: 主题 night 已在位，无需处理"});
  // The rebuild wipes the composed page, so this Ensure must report true, meaning it switched the
  // skin in again.
  r.RebuildWebRoot();
  auto ensured = r.engine().Ensure();
  ASSERT_TRUE(ensured.ok() && *ensured);
  EXPECT_EQ(ReadFileOr(r.www("index.html")), Composed("night"));

  // From a full theme to the skin: still composed from the stock backup.
  ASSERT_TRUE(r.engine().Apply("dark").ok());
  ASSERT_TRUE(r.engine().Apply("night").ok());
  EXPECT_EQ(ReadFileOr(r.www("index.html")), Composed("night"));
  // Had the skin been laid over the live tree, the full theme's style sheet would still be here.
  EXPECT_FALSE(vt::testing::Exists(r.www("static/dark.css")));

  ASSERT_TRUE(r.engine().Disable().ok());
  EXPECT_EQ(r.WebRootListing(), stock);
  EXPECT_EQ(r.Leftovers(), std::vector<std::string>{});
}

// StockWithHead is not called, so the stock page has no head end. The refusal is tried both before
// a stock backup exists and with one made by switching to another theme.
TEST(SkinSwitchTest, StockPageWithoutHeadEndChangesNothing) {
  for (bool backed_up : {false, true}) {
    Router r(RootsOn::kDisk);
    r.AddSkin("night");
    r.AddTheme("dark");
    if (backed_up) {
      ASSERT_TRUE(r.engine().Apply("dark").ok());
    }
    const std::string web = r.WebRootListing();
    ASSERT_TRUE(r.engine().Recover().ok());  // makes the lock file
    const std::string store = vt::testing::TreeListing(r.store());
    auto applied = r.engine().Apply("night");
    ASSERT_FALSE(applied.ok());
    EXPECT_EQ(applied.error().message(),
              "设备原始入口页面 index.html 中没有 </head>，无法加入皮肤的样式与脚本");
    EXPECT_EQ(r.WebRootListing(), web) << backed_up;
    EXPECT_EQ(vt::testing::TreeListing(r.store()), store) << backed_up;
    // With a backup, the single reload is the earlier switch to dark; the refused switch adds
    // none.
    EXPECT_EQ(r.router().reloads, backed_up ? 1 : 0);
  }
}

// A failed open returns its message in parentheses, so a mismatch prints the reason in place of
// the file's content.
std::string PreviewFile(Router& r, const std::string& rel) {
  auto file = r.engine().OpenPreviewFile("night", rel);
  if (!file.ok()) return "(" + file.error().message() + ")";
  std::string out;
  char buf[4096];
  for (;;) {
    auto got = file->Read(buf, sizeof buf);
    if (!got.ok() || *got == 0) break;
    out.append(buf, *got);
  }
  return out;
}

// The preview shows a skin on the stock UI: before the first backup the live
// one, then the backup, whatever theme is live.
TEST(SkinPreviewTest, StockFilesUnderTheSkinsAndTheComposedPage) {
  Router r;
  StockWithHead(r);
  r.AddSkin("night");
  r.AddTheme("dark");
  // Both rounds share one router, so their order matters: the first must run before Apply makes
  // the backup. In the second dark is live, yet the expected content is the same.
  for (bool backed_up : {false, true}) {
    if (backed_up) {
      ASSERT_TRUE(r.engine().Apply("dark").ok());
    }
    EXPECT_EQ(PreviewFile(r, "index.html"), Composed("night")) << backed_up;
    EXPECT_EQ(PreviewFile(r, "static/app.js"), "night app");
    EXPECT_EQ(PreviewFile(r, "static/appmarket/market.js"), "firmware market");
    EXPECT_EQ(PreviewFile(r, "night.js"), "night js");
    EXPECT_EQ(PreviewFile(r, "json/menu.json"), "stock menu");
  }
}

// A failed step of a skin's switch puts the live UI back whole.
TEST(SkinSwitchTest, EveryFailedStepRollsBack) {
  // Declared outside the loop because the check after it needs the last value.
  int n = 1;
  for (;; ++n) {
    Router r(RootsOn::kDisk);
    StockWithHead(r);
    r.AddSkin("night");
    r.AddTheme("dark");
    ASSERT_TRUE(r.engine().Apply("dark").ok());
    const std::string web = r.WebRootListing();
    // Armed after the setup and disarmed right after Apply, so n counts the switch's own file
    // operations and the listings below cannot hit the fault.
    vt::fs::FailNth(n);
    auto applied = r.engine().Apply("night");
    vt::fs::FailNth(0);
    // No fault fired, so n is past the last operation: the switch must have succeeded, and each
    // earlier step has had its turn.
    if (!vt::fs::FaultFired()) {
      ASSERT_TRUE(applied.ok()) << applied.error().message();
      break;
    }
    if (applied.ok()) continue;  // a fault the switch passes over (dropping an aside name)
    const std::string& msg = applied.error().message();
    // Past the commit the switch is finished by the next recovery instead.
    if (msg.starts_with("写入 active 指针失败") || msg.starts_with("记录所选主题失败") ||
        msg.starts_with("写入启用标记失败") || msg.starts_with("记录覆盖项失败")) {
      // These messages come from writing the store's records once the new UI is in place, so the
      // old listing is not expected back.
      continue;
    }
    EXPECT_EQ(r.WebRootListing(), web) << n << ": " << msg;
    EXPECT_EQ(r.engine().Current(), "dark") << n;
    EXPECT_EQ(r.Leftovers(), std::vector<std::string>{}) << n;
  }
  // Guards against an empty run: if faults never fired, the loop would end at n = 1 with no
  // rollback tested.
  EXPECT_GT(n, 10);
}

}  // namespace
}  // namespace vt::theme
