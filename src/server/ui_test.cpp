/*
 * Tests the page's side of the daemon from the inside out. Two tables call isUIPath and uiFile
 * directly, with no server. The remaining tests fetch over a real connection from a TestDaemon,
 * either with its default tree or with a small one passed in the options, and check the body
 * together with the headers. A body equal to index.html under another path is how they recognise
 * the fallback.
 */
#include "server/ui.h"

#include <gtest/gtest.h>

#include "package/archive_testutil.h"
#include "server/server_testutil.h"

namespace vt::server {
namespace {

using testing::Fetch;
using testing::Get;
using testing::StringResponse;
using testing::TestDaemon;

// Pairs of near neighbours mark the edges of the rule: "/Action/" is the router's but "/Action",
// without the slash, is a plain word and the page's; "/index.html" is listed by name, while
// "/index.htm" has a dot and goes to the router.
TEST(IsUIPathTest, Table) {
  struct Case {
    const char* path;
    bool page;
  } cases[] = {
      {"/", true},
      {"/index.html", true},
      {"/login", true},
      {"/ui/anything.js", true},
      {"/assets/app.css", true},
      {"/assets/", true},
      {"/Action/call", false},
      {"/Action/login", false},
      {"/Action/", false},
      {"/action/call", true},  // letter case counts
      {"/api/local/health/", false},
      {"/api/x", false},
      {"/favicon.ico", false},
      {"/index.htm", false},
      {"/static/js/app.1234.js", false},
      {"/settings", true},
      {"/a.b/settings", true},  // only the last segment counts
      {"/dir/", true},
      {"/Action", true},
  };
  for (const auto& c : cases) EXPECT_EQ(isUIPath(c.path), c.page) << c.path;
}

TEST(UIFileTest, Table) {
  // One file at the root and one in a folder, so that "/app" can be asked for as a name that
  // exists only as part of another.
  const std::vector<WebFile> tree = {{"index.html", "page"}, {"app/site.css", "css"}};
  struct Case {
    const char* name;
    const char* want;  // nullptr: not found
  } cases[] = {
      {"/index.html", "page"},
      {"index.html", "page"},
      {"//index.html", "page"},
      {"/./app/../index.html", "page"},
      {"/app/site.css", "css"},
      {"/../index.html", "page"},  // never above the root
      {"/", nullptr},
      {"", nullptr},
      {"/app", nullptr},  // a directory
      {"/app/", nullptr},
      {"/missing.js", nullptr},
      {"/a..b/index.html", nullptr},  // two dots anywhere
      {"/app/site..css", nullptr},
  };
  // The names reach the same file by different spellings. "//index.html" loses one slash to the
  // prefix removal and the other to cleaning; "/./app/../index.html" is resolved by cleaning, so
  // its dots are gone before the ".." test.
  for (const auto& c : cases) {
    auto got = uiFile(tree, c.name);
    if (c.want == nullptr) {
      EXPECT_FALSE(got.ok()) << c.name;
    } else {
      // ASSERT and not EXPECT, because the next line dereferences the result.
      ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().message();
      EXPECT_EQ((*got)->data, c.want) << c.name;
    }
  }
}

// None of these targets except the index itself needs a file of its own: the body is the page each
// time, while the type changes with the suffix. "/action/call" shows that the router's prefix is
// matched by letter case, and "/ui/x.CSS" that suffixes are too.
TEST(HandleUITest, ServesThePageWithTypeByRequestPath) {
  TestDaemon d;
  // The first entry of the test tree is taken as index.html, the file that the fallback serves.
  const std::string page(testing::TestTree()[0].data);
  struct Case {
    const char* target;
    const char* type;
    std::string body;
  } cases[] = {
      {"/", "text/html; charset=utf-8", page},
      {"/login", "text/html; charset=utf-8", page},
      {"/index.html", "text/html; charset=utf-8", page},
      {"/action/call", "text/html; charset=utf-8", page},
      {"/ui/deep/route", "text/html; charset=utf-8", page},
      {"/assets/missing.css", "text/css; charset=utf-8", page},
      {"/assets/x.js", "application/javascript; charset=utf-8", page},
      {"/ui/logo.svg", "image/svg+xml", page},
      {"/ui/logo.png", "image/png", page},
      {"/ui/icon.ico", "image/x-icon", page},
      {"/ui/x.CSS", "text/html; charset=utf-8", page},
  };
  for (const auto& c : cases) {
    StringResponse r = Fetch(d.port(), Get(c.target));
    EXPECT_EQ(r.result_int(), 200) << c.target;
    EXPECT_EQ(r[boost::beast::http::field::content_type], c.type) << c.target;
    EXPECT_EQ(r[boost::beast::http::field::cache_control], "no-store, must-revalidate");
    EXPECT_EQ(r["X-Content-Type-Options"], "nosniff");
    EXPECT_EQ(r.body(), c.body) << c.target;
  }
}

TEST(HandleUITest, ServesOtherFilesOfTheTree) {
  TestDaemon d;
  StringResponse r = Fetch(d.port(), Get("/ui/../assets/../ui/x"));
  // A path with ".." in it is answered with a redirect before the page handler looks up a file.
  EXPECT_EQ(r.result_int(), 301);
  // A file of the tree under a page path is served as itself.
  static const std::vector<WebFile> tree = {{"index.html", "page"}, {"ui/app.js", "js"}};
  // The options take a pointer, so the tree must live as long as the daemon does.
  TestDaemon d2({.tree = &tree});
  StringResponse js = Fetch(d2.port(), Get("/ui/app.js"));
  EXPECT_EQ(js.body(), "js");
  EXPECT_EQ(js[boost::beast::http::field::content_type], "application/javascript; charset=utf-8");
}

// A page stored gzip-compressed, as the build stores web/index.html.
TEST(HandleUITest, CompressedPageGoesCompressedOnlyToGzipClients) {
  // The run of 300 equal characters makes the compressed form clearly different from the page, so
  // a mix-up of the two cannot pass unnoticed.
  const std::string page = "<!doctype html><title>switcher</title>" + std::string(300, 'x');
  static const std::string gz = vt::testing::Gzip(page);
  // The third value marks the entry as stored compressed, which turns on the choice by
  // Accept-Encoding.
  static const std::vector<WebFile> tree = {{"index.html", gz, true}};
  TestDaemon d({.tree = &tree});
  // A missing header counts as not taking gzip, and "gzip;q=0" is an explicit refusal although the
  // word appears, so a plain search for "gzip" would fail this table.
  struct Case {
    const char* extra;
    bool gzip;
  } cases[] = {
      {"", false},
      {"Accept-Encoding: gzip, deflate, br\r\n", true},
      {"Accept-Encoding: br\r\nAccept-Encoding: gzip\r\n", true},  // fields joined
      {"Accept-Encoding: gzip;q=0\r\n", false},
      {"Accept-Encoding: identity\r\n", false},
  };
  for (const auto& c : cases) {
    StringResponse r = Fetch(d.port(), Get("/", c.extra));
    EXPECT_EQ(r.result_int(), 200) << c.extra;
    // Expected for the inflated answers as well, since those too depend on the request's header.
    EXPECT_EQ(r[boost::beast::http::field::vary], "Accept-Encoding") << c.extra;
    EXPECT_EQ(r[boost::beast::http::field::content_type], "text/html; charset=utf-8");
    if (c.gzip) {
      EXPECT_EQ(r[boost::beast::http::field::content_encoding], "gzip") << c.extra;
      // The stored bytes must go out as they are, not compressed afresh.
      EXPECT_EQ(r.body(), gz) << c.extra;
    } else {
      EXPECT_EQ(r.count(boost::beast::http::field::content_encoding), 0u) << c.extra;
      EXPECT_EQ(r.body(), page) << c.extra;
    }
  }
}

// With a file stored plain there is one form to send. The gzip offer is ignored, and Vary is
// absent because the answer does not depend on the header.
TEST(HandleUITest, PlainStoredFileIgnoresAcceptEncoding) {
  TestDaemon d;
  StringResponse r = Fetch(d.port(), Get("/", "Accept-Encoding: gzip\r\n"));
  EXPECT_EQ(r.body(), testing::TestTree()[0].data);
  EXPECT_EQ(r.count(boost::beast::http::field::content_encoding), 0u);
  EXPECT_EQ(r.count(boost::beast::http::field::vary), 0u);
}

// With an empty tree both the lookup of "/" and the fallback to index.html fail, which is the one
// way to the kUIMissing answer. It is plain text and still carries nosniff.
TEST(HandleUITest, MissingPageIsPlain500) {
  static const std::vector<WebFile> empty;
  TestDaemon d({.tree = &empty});
  StringResponse r = Fetch(d.port(), Get("/"));
  EXPECT_EQ(r.result_int(), 500);
  EXPECT_EQ(r[boost::beast::http::field::content_type], "text/plain; charset=utf-8");
  EXPECT_EQ(r["X-Content-Type-Options"], "nosniff");
  EXPECT_EQ(r.body(), "switcher UI missing from binary\n");
}

}  // namespace
}  // namespace vt::server
