// The preview listener against a scripted router: which paths come from the
// stored theme and which pass through, the cookie that picks the theme, and
// every way out of the theme's tree refused, with nothing written anywhere.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>

#include "server/preview_page.h"
#include "server/preview_request.h"
#include "server/server_testutil.h"
#include "util/json.h"

namespace vt::server {
namespace {

using testing::Fetch;
using testing::Get;
using testing::Peer;
using testing::Post;
using testing::StringRequest;
using testing::StringResponse;
using testing::TestDaemon;
using vt::testing::MakeLink;
using vt::testing::TreeListing;
using vt::testing::WriteFile;

// The closing tag is in upper case, so the banner is placed correctly only if the search for it
// ignores case.
constexpr char kIndex[] = "<html><body><h1>aurora</h1>\n</BODY></html>\n";

// A daemon whose router answers "router <method> <target>", over a store
// with the theme "aurora" (its label holds markup), the stock backup and a
// secret beside them.
class PreviewTest : public ::testing::Test {
 protected:
  PreviewTest()
      : router_(Peer::Answering([](const StringRequest& req) {
          return http::testing::Answer(
              200, "router " + std::string(req.method_string()) + " " + std::string(req.target()));
        })),
        d_(testing::DaemonOptions{.upstream = router_->url(),
                                  .auth = [](auto&) { return Error(); }}) {
    const std::string store = d_.dir() / "store";
    // Of the two overlay items only json/menu.json gets a file below; a/b.txt stays listed but not
    // shipped, which is the case that must fall back to the router.
    WriteFile(store + "/aurora/theme.json",
              R"({"name":"aurora","label":"极光 <b>&","overlay":["json/menu.json","a/b.txt"]})");
    WriteFile(store + "/aurora/www/index.html", kIndex);
    WriteFile(store + "/aurora/www/static/css/a.css", "a{}");
    WriteFile(store + "/aurora/www/json/menu.json", "[\"themed\"]");
    // The stock backup keeps its files directly in its directory, with no www level and no
    // theme.json, unlike a stored theme.
    WriteFile(store + "/official/index.html", "<body>stock</body>");
    WriteFile(store + "/official/json/menu-i18n.json", "{\"stock\":1}");
    WriteFile(d_.dir() / "secret.txt", "SECRET");
  }

  StringResponse Preview(const std::string& raw) { return Fetch(d_.preview_port(), raw); }
  // The cookie a=1 comes first so that the reader has to step over another pair and the space
  // after the semicolon. The theme goes in unencoded, so callers pass it already percent-encoded.
  StringResponse PreviewGet(const std::string& target, const std::string& theme = "aurora") {
    return Preview(Get(target, "Cookie: a=1; vorel_preview=" + theme + "\r\n"));
  }
  std::string store(const std::string& rel) const { return d_.dir() / ("store/" + rel); }

  // The order of these two members matters: the daemon is built with the router's URL, so the
  // router must be constructed first, and it is then destroyed last.
  std::unique_ptr<Peer> router_;
  TestDaemon d_;
};

TEST_F(PreviewTest, PathsComeFromTheThemeOrTheRouter) {
  // An empty type skips the header checks, because those answers are the router's own and the
  // preview adds no headers to them that this test could rely on.
  const struct {
    std::string raw;
    std::string body;  // "" for the index with the banner
    std::string type;
  } cases[] = {
      {Get("/"), "", "text/html; charset=utf-8"},
      {Get("/index.html"), "", "text/html; charset=utf-8"},
      {Get("/static/css/a.css"), "a{}", "text/css; charset=utf-8"},
      {Get("/json/menu.json"), "[\"themed\"]", "text/html; charset=utf-8"},  // an overlay item
      {Get("/static/appmarket/apps.json"), "router GET /static/appmarket/apps.json", ""},
      {Get("/static/appmarket"), "router GET /static/appmarket", ""},
      {Get("/a/b.txt"), "router GET /a/b.txt", ""},  // an overlay item not shipped
      {Get("/json/menu-i18n.json"), "router GET /json/menu-i18n.json", ""},  // not its item
      {Get("/Action/login"), "router GET /Action/login", ""},
      {Post("/Action/call", "{}"), "router POST /Action/call", ""},
      {Post("/static/css/a.css", "{}"), "router POST /static/css/a.css", ""},
      {Get("/favicon.ico?x=1"), "router GET /favicon.ico?x=1", ""},
      {Get("/theme.json"), "router GET /theme.json", ""},
      {Get("/api/local/themes"), "router GET /api/local/themes", ""},
  };
  for (const auto& c : cases) {
    std::string raw = c.raw;
    // The cookie becomes the first header, right after the request line, so one edit serves both
    // the GET and the POST requests in the table.
    raw.insert(raw.find("\r\n") + 2, "Cookie: vorel_preview=aurora\r\n");
    StringResponse res = Preview(raw);
    const std::string what = raw.substr(0, raw.find('\r'));
    ASSERT_EQ(res.result_int(), 200) << what;
    if (c.body.empty()) {
      const std::string& body = res.body();
      // Cutting the text between this position and the closing tag out of the answer must give
      // back the stored page, so any stray byte the insertion added would show.
      const size_t banner = body.find("<div id=\"vorel-preview-banner\"");
      ASSERT_NE(banner, std::string::npos) << body;
      // The theme's page is whole, with the banner before its last </body>.
      EXPECT_EQ(body.substr(0, banner) + body.substr(body.find("</BODY>")), kIndex);
      EXPECT_NE(body.find("<strong>预览：极光 &lt;b&gt;&amp;（尚未切换）</strong>"),
                std::string::npos);
      // "切换到此主题" asks the switcher for a trial switch of the theme.
      EXPECT_NE(
          body.find("<a href=\"http://127.0.0.1:" + std::to_string(d_.port()) +
                    "/?trial=aurora\" style=\"color:#93c5fd;margin:0 .4em\">切换到此主题</a>"),
          std::string::npos);
      EXPECT_NE(body.find("<a href=\"/?theme=\""), std::string::npos);
      EXPECT_NE(body.find("真实操作"), std::string::npos);
    } else {
      EXPECT_EQ(res.body(), c.body) << what;
    }
    if (!c.type.empty()) {
      EXPECT_EQ(res[http::field::content_type], c.type) << what;
      EXPECT_EQ(res[http::field::cache_control], "no-store") << what;
      EXPECT_EQ(res["X-Content-Type-Options"], "nosniff") << what;
    }
  }
  // HEAD announces the length GET sends.
  StringResponse get = PreviewGet("/");
  StringResponse head =
      Preview("HEAD / HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: vorel_preview=aurora\r\n\r\n");
  EXPECT_EQ(head.result_int(), 200);
  // The length has to count the banner as well as the file, although a HEAD answer carries
  // neither.
  EXPECT_EQ(head[http::field::content_length], std::to_string(get.body().size()));
}

TEST_F(PreviewTest, QueryPicksTheThemeThroughACookie) {
  // No theme of this name exists yet, and the redirect is still given: choosing a theme checks
  // only the form of its name. Whether it exists is settled when a file is asked for.
  StringResponse res = Preview(Get("/static/css/a.css?theme=%E6%9A%97%20x"));
  EXPECT_EQ(res.result_int(), 303);
  EXPECT_EQ(res[http::field::location], "/static/css/a.css");
  const std::string cookie(res[http::field::set_cookie]);
  EXPECT_EQ(cookie, "vorel_preview=%E6%9A%97%20x; Path=/; HttpOnly; SameSite=Lax");
  // The browser sends it back: the name comes out as it went in.
  WriteFile(store("暗 x/theme.json"), R"({"name":"暗 x"})");
  WriteFile(store("暗 x/www/static/css/a.css"), "dark{}");
  // Only the part before the first semicolon is sent back, as a browser does; the attributes are
  // never part of a Cookie header.
  EXPECT_EQ(
      Preview(Get("/static/css/a.css", "Cookie: " + cookie.substr(0, cookie.find(';')) + "\r\n"))
          .body(),
      "dark{}");

  // The way back is always a path of this host.
  EXPECT_EQ(Preview(Get("/\\evil.example/?theme=aurora"))[http::field::location],
            "/%5Cevil.example/");

  StringResponse end = PreviewGet("/?theme=");
  EXPECT_EQ(end.result_int(), 303);
  // The address carries the main port, not the preview port the request came in on, since the
  // switcher page lives there.
  EXPECT_EQ(end[http::field::location], "http://127.0.0.1:" + std::to_string(d_.port()) + "/");
  EXPECT_EQ(end[http::field::set_cookie],
            "vorel_preview=; Max-Age=0; Path=/; HttpOnly; SameSite=Lax");

  // An invalid name sets nothing; no cookie at all gets the notice.
  StringResponse bad = Preview(Get("/?theme=.hidden"));
  EXPECT_EQ(bad.result_int(), 404);
  // A missing field reads as an empty string, so this proves that no cookie was set and a preview
  // already running would be kept.
  EXPECT_EQ(bad[http::field::set_cookie], "");
  EXPECT_NE(bad.body().find("非法主题名（隐藏名）: .hidden"), std::string::npos) << bad.body();
  StringResponse none = Preview(Get("/"));
  EXPECT_EQ(none.result_int(), 200);
  EXPECT_NE(none.body().find(kNoPreviewMessage), std::string::npos);
  EXPECT_NE(none.body().find("返回主题切换器"), std::string::npos);
}

TEST_F(PreviewTest, UnknownThemesGetTheNoticeAndOfficialIsTheStockBackup) {
  // Names are written as the cookie carries them. "a%2Fb" decodes to "a/b" and fails validation,
  // while "%3Cb%3E" decodes to "<b>", which is a valid name of no stored theme, so its message
  // also shows the escaping. A missing theme gets the notice even for a stylesheet, because the
  // theme is looked up before the file.
  const struct {
    std::string theme, target;
    int status;
    std::string has;
  } cases[] = {
      {"ghost", "/", 404, "主题不存在: ghost"},
      {"ghost", "/static/css/a.css", 404, "主题不存在: ghost"},
      {"a%2Fb", "/", 404, "非法主题名（含路径分隔符）: a/b"},
      {"%3Cb%3E", "/", 404, "主题不存在: &lt;b&gt;"},
      {"official", "/", 200, "<body>stock<div id=\"vorel-preview-banner\""},
      {"official", "/", 200, "预览：设备原始主题（尚未切换）"},
      {"official", "/json/menu-i18n.json", 200, "{\"stock\":1}"},
      // No trial switch of the stock backup: the link only leads back.
      {"official", "/", 200, "/\" style=\"color:#93c5fd;margin:0 .4em\">返回切换器</a>"},
  };
  for (const auto& c : cases) {
    StringResponse res = PreviewGet(c.target, c.theme);
    EXPECT_EQ(res.result_int(), c.status) << c.theme << c.target;
    EXPECT_NE(res.body().find(c.has), std::string::npos) << c.theme << c.target << res.body();
  }
  // The table can only show that a text is present; this checks that the trial link is absent for
  // the stock backup.
  EXPECT_EQ(PreviewGet("/", "official").body().find("切换到此主题"), std::string::npos);
}

TEST_F(PreviewTest, NothingOutsideTheThemesTreeIsServedAndNothingIsWritten) {
  // The links cover different places where one can stand: as the file itself, absolute here and
  // relative next, as a directory on the way to it, and as the theme's own directory.
  MakeLink(d_.dir() / "secret.txt", store("aurora/www/static/link.css"));
  // Four steps up from static pass www, aurora and store and end in the daemon's directory, so
  // this link really resolves to the secret file.
  MakeLink("../../../../secret.txt", store("aurora/www/static/rel.css"));
  MakeLink(d_.dir() / "", store("aurora/www/static/up"));
  MakeLink(store("aurora"), store("linked"));
  MakeLink(d_.dir() / "secret.txt", store("official/index.html.lnk"));
  vt::testing::MakeDirs(store("aurora/www/static/dir.css"));
  // The fixture's regular file makes room for a link of the same name. The item is then still
  // listed in the overlay but is no longer a regular file, so the router has to answer for it.
  std::remove(store("aurora/www/json/menu.json").c_str());
  MakeLink(d_.dir() / "secret.txt", store("aurora/www/json/menu.json"));
  // Taken after the links are made, so that only changes caused by the requests can differ; the
  // FIFO created next must be gone again before the second listing.
  const std::string before = TreeListing(d_.dir().path());
  // A FIFO would hold the listing up; it lives only while the requests run.
  ASSERT_EQ(::mkfifo(store("aurora/www/static/fifo.css").c_str(), 0644), 0);

  // Neither handlePreview nor the scripted router answers 301, so those two rows are settled
  // before the preview handler runs. Rows with 200 are router answers, which is why the loop also
  // looks at the bodies.
  const struct {
    std::string target, theme;
    int status;
  } cases[] = {
      {"/static/link.css", "aurora", 404},
      {"/static/rel.css", "aurora", 404},
      {"/static/up/secret.txt", "aurora", 404},
      {"/static/fifo.css", "aurora", 404},
      {"/static/dir.css", "aurora", 404},
      {"/static/..%2f..%2ftheme.json", "aurora", 301},  // decoded and cleaned: /theme.json
      {"/static%2Fcss%2Fa.css", "aurora", 404},
      {"/static/..%5c..%5ctheme.json", "aurora", 404},
      {"/static/%00a.css", "aurora", 404},
      {"/static/./../../../secret.txt", "aurora", 301},  // cleaned: the router's path
      {"/", "linked", 404},
      {"/index.html.lnk", "official", 200},  // not an overlay item: the router's
      {"/json/menu.json", "aurora", 200},    // a link: the router's own file
  };
  for (const auto& c : cases) {
    StringResponse res = PreviewGet(c.target, c.theme);
    EXPECT_EQ(res.result_int(), c.status) << c.target;
    // The status alone would not reveal a leak behind a 200, so the body is searched for the
    // secret's text and, below, for the start of a theme.json.
    EXPECT_EQ(res.body().find("SECRET"), std::string::npos) << c.target;
    EXPECT_EQ(res.body().find("{\"name\""), std::string::npos) << c.target;
  }
  // The 200 for this path in the table does not say who answered; the router's own text does.
  EXPECT_EQ(PreviewGet("/json/menu.json").body(), "router GET /json/menu.json");
  std::remove(store("aurora/www/static/fifo.css").c_str());
  EXPECT_EQ(TreeListing(d_.dir().path()), before);
}

TEST_F(PreviewTest, ThumbnailsAndThePreviewPortOnTheMainPort) {
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels";
  // The thumbnail lies beside www, not inside it, so it is no part of the tree the preview port
  // serves.
  WriteFile(store("aurora/preview.png"), png);
  StringResponse port = Fetch(d_.port(), Get("/api/local/preview"));
  EXPECT_EQ(port.body(), R"({"code":0,"message":"Success","results":{"port":)" +
                             std::to_string(d_.preview_port()) + "}}\n");
  StringResponse thumb = Fetch(d_.port(), Get("/api/local/preview/aurora"));
  EXPECT_EQ(thumb.result_int(), 200);
  EXPECT_EQ(thumb[http::field::content_type], "image/png");
  EXPECT_EQ(thumb.body(), png);
  // The stock backup can be previewed, but its name is refused as reserved when a thumbnail is
  // asked for.
  const std::pair<std::string, std::string> missing[] = {
      {"/api/local/preview/official", "保留名，不可用: official"},
      {"/api/local/preview/ghost", "主题没有预览图: ghost"},
      {"/api/local/preview/a%2Fb", "非法主题名（含路径分隔符）: a/b"},
  };
  for (const auto& [target, message] : missing) {
    StringResponse res = Fetch(d_.port(), Get(target));
    EXPECT_EQ(res.result_int(), 404) << target;
    EXPECT_EQ(res.body(), EncodeJSON(Json{{"code", 404}, {"message", message}}, true)) << target;
  }
  // The preview port is no way to the daemon's own API.
  EXPECT_EQ(PreviewGet("/api/local/preview/aurora").body(), "router GET /api/local/preview/aurora");
}

TEST(PreviewOffTest, NoPreviewPortWhenTheListenerIsOff) {
  // This test builds its own daemon because the fixture's always has the preview listener on; port
  // 0 in the answer is how a client learns that there is none.
  TestDaemon d(testing::DaemonOptions{.preview = false});
  EXPECT_EQ(Fetch(d.port(), Get("/api/local/preview")).body(),
            R"({"code":0,"message":"Success","results":{"port":0}})"
            "\n");
}

}  // namespace
}  // namespace vt::server
