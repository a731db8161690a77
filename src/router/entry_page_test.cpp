/*
 * Checks the entry page verdict at two levels: the text functions that pick script and stylesheet
 * references out of HTML and resolve them against a page address, and verifyEntryPage, which
 * fetches a page over HTTP and then what it refers to. Most fetching tests use a loopback peer
 * that serves a temporary web root, so a test steers the verdict by writing files there or leaving
 * them out. A verdict without a message stands for success, which lets one string comparison cover
 * good and bad pages alike.
 */
#include "router/entry_page.h"

#include <gtest/gtest.h>

#include "http/peer_testutil.h"
#include "util/fs.h"
#include "util/path.h"
#include "util/tempdir_testutil.h"

namespace vt::router {
namespace {

using vt::http::testing::Answer;
using vt::http::testing::Peer;
using vt::http::testing::StringRequest;
using vt::testing::WriteFile;

TEST(EntryReferencesTest, ScriptsAndStylesheetsOnOwnPathsOnly) {
  const std::string page = R"(<!doctype html><html><head>
<link rel="stylesheet" href="/static/a.css">
<LINK REL='icon stylesheet' HREF=static/b.css?v=2#top>
<link rel="icon" href="/favicon.ico">
<link rel="preload" href="/static/c.js">
<!-- <script src="/static/commented.js"></script> -->
<script src="./static/app.js"></script>
<script>var s = '<script src="/static/in-body.js"></' + 'script>';</script>
<script src="/static/app.js"></script>
<script type="module" src = "/static/m.js" defer></script>
<script src="http://cdn.example/x.js"></script>
<script src="//cdn.example/y.js"></script>
<script src="data:text/javascript,1"></script>
<script src="/static/appmarket/market.js"></script>
<link rel=stylesheet href="appmarket/x.css">
<script src="/a?x=1&amp;y=2"></script>
<script src=""></script>
<textarea><script src="/static/in-textarea.js"></script></textarea>
<base href="/ui/"><script src="b.js#x"></script><script src="/static/app.js"></script>
</head><body></body></html>)";
  // References come in page order, fragments cut off, queries kept and "&amp;" decoded. Duplicates
  // are dropped by their text, so "./static/app.js" and "/static/app.js" both stay while the later
  // repeats of the second vanish. The base applies only to what follows it: "b.js#x" becomes
  // "/ui/b.js", but "static/b.css?v=2" stays as written.
  EXPECT_EQ(EntryReferences(page),
            (std::vector<std::string>{"/static/a.css", "static/b.css?v=2", "./static/app.js",
                                      "/static/app.js", "/static/m.js", "/a?x=1&y=2", "/ui/b.js"}));
}

TEST(ResolveReferenceTest, AgainstThePage) {
  // The page's query and last path segment are dropped before joining, an address without a path
  // counts as "/", and surplus ".." steps stop at the root.
  const std::pair<std::pair<std::string, std::string>, std::string> cases[] = {
      {{"http://127.0.0.1/", "static/a.js"}, "http://127.0.0.1/static/a.js"},
      {{"http://127.0.0.1", "./static/a.js"}, "http://127.0.0.1/static/a.js"},
      {{"http://127.0.0.1:8080/ui/index.html?x", "a.js?v=1"}, "http://127.0.0.1:8080/ui/a.js?v=1"},
      {{"http://127.0.0.1:8080/ui/", "/static/a.js"}, "http://127.0.0.1:8080/static/a.js"},
      {{"http://127.0.0.1/ui/", "../../../a.js"}, "http://127.0.0.1/a.js"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(ResolveReference(in.first, in.second), want);
}

// A router on loopback serving a web root: 200 with the file's bytes for a
// file there, 404 otherwise; "/" serves index.html.
class EntryPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The root is copied into the handler, so answering a request does not reach back into the
    // fixture.
    peer_ = Peer::Answering([root = www_.path()](const StringRequest& req) {
      std::string target(req.target());
      // A file name on disk has no query. Without a "?" find gives npos, and substr then keeps the
      // whole target.
      target = target.substr(0, target.find('?'));
      if (target == "/") target = "/index.html";
      auto data = fs::ReadFile(path::Join({root, target}));
      return data.ok() ? Answer(200, *data) : Answer(404, "not found");
    });
  }
  std::string url() const { return peer_->url() + "/"; }
  // Declared before peer_ and so destroyed after it: the directory outlives the peer that serves
  // from it.
  vt::testing::TempDir www_;
  std::unique_ptr<Peer> peer_;
};

TEST_F(EntryPageTest, Verdicts) {
  WriteFile(www_ / "static/app.js", "js");
  WriteFile(www_ / "static/app.css", "css");
  const std::pair<std::string, std::string> cases[] = {
      {R"(<script src="/static/app.js"></script><link rel=stylesheet href=static/app.css>)", ""},
      // The firmware's appmarket and other hosts are not the theme's to ship.
      {R"(<script src="/static/appmarket/gone.js"></script><script src="http://x/y.js"></script>)",
       ""},
      {"", "入口页面为空"},
      {" \n\t", "入口页面为空"},
      {R"(<script src="/static/missing.js"></script>)",
       "入口页面引用的 /static/missing.js 返回 HTTP 404"},
      {R"(<link rel="stylesheet" href="static/missing.css">)",
       "入口页面引用的 static/missing.css 返回 HTTP 404"},
      // Read as a browser reads it: "<!-->" closes the comment at once, and
      // the base moves what follows it.
      {R"(<!--><script src="/static/missing.js"></script>)",
       "入口页面引用的 /static/missing.js 返回 HTTP 404"},
      {R"(<base href="/static/"><script src="app.js"></script>)", ""},
      {R"(<base href="/ui/"><script src="app.js"></script>)",
       "入口页面引用的 /ui/app.js 返回 HTTP 404"},
  };
  // Only index.html changes from round to round; the two files under static stay, so the cases
  // need no order among themselves.
  for (const auto& [page, want] : cases) {
    WriteFile(www_ / "index.html", page);
    EXPECT_EQ(verifyEntryPage(url()).message(), want) << page;
  }
}

TEST_F(EntryPageTest, BoundedReferencesAndPage) {
  std::string page;
  for (int i = 0; i < 40; ++i) page += "<script src=\"/s" + std::to_string(i) + ".js\"></script>";
  WriteFile(www_ / "index.html", page);
  // Only the first two references are asked for: the missing ones after
  // them are never seen.
  WriteFile(www_ / "s0.js", "");
  WriteFile(www_ / "s1.js", "");
  EXPECT_TRUE(verifyEntryPage(url(), {.max_references = 2}).ok());
  // The page itself, s0.js and s1.js.
  EXPECT_EQ(peer_->requests().size(), 3u);
  // Only so many bytes of the page are scanned.
  WriteFile(www_ / "index.html",
            std::string(100, ' ') + "x" + "<script src=\"/missing.js\"></script>");
  // The 100 spaces and the "x" fill the limit of 101 exactly, so the script tag lies just past it.
  // The "x" keeps the scanned part from being blank, which would be refused as an empty page.
  EXPECT_TRUE(verifyEntryPage(url(), {.max_page_bytes = 101}).ok());
  EXPECT_FALSE(verifyEntryPage(url(), {.max_page_bytes = 4096}).ok());
}

TEST(EntryPageFailureTest, PageThatDoesNotAnswer200) {
  auto peer = Peer::Answering([](const StringRequest&) { return Answer(500); });
  EXPECT_EQ(verifyEntryPage(peer->url() + "/").message(), "入口页面返回 HTTP 500");
  const std::string dead = "http://127.0.0.1:" + std::to_string(vt::http::testing::DeadPort());
  // rfind from position 0 tests for a prefix; the reason that follows it is left open.
  EXPECT_EQ(verifyEntryPage(dead + "/").message().rfind("入口页面无法读取: ", 0), 0u);
}

}  // namespace
}  // namespace vt::router
