#include "server/server.h"

#include <gtest/gtest.h>

#include "server/server_testutil.h"
#include "theme/store.h"
#include "util/json.h"

namespace vt::server {
namespace {

using testing::Conn;
using testing::Fetch;
using testing::Get;
using testing::Peer;
using testing::Post;
using testing::StringRequest;
using testing::StringResponse;
using testing::TestDaemon;
using vt::testing::MakeDirs;
using vt::testing::WriteFile;

std::string Header(const StringResponse& r, std::string_view name) {
  auto it = r.find(name);
  return it == r.end() ? "<none>" : std::string(it->value());
}

TEST(NewTest, RefusesBadOptions) {
  struct Case {
    std::string listen, upstream, want;
  } cases[] = {
      {"", "", "listen address is required"},
      {"127.0.0.1:0", "http://[::1", "bad upstream \"http://[::1\": parse \"http://[::1\": "},
  };
  for (const auto& c : cases) {
    auto s = New({.Listen = c.listen, .Upstream = c.upstream});
    ASSERT_FALSE(s.ok()) << c.listen << " " << c.upstream;
    EXPECT_EQ(s.error().message().substr(0, c.want.size()), c.want);
  }
  auto ok = New({.Listen = "127.0.0.1:0", .Upstream = ""});
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ((*ok)->cfg().Upstream, "");
  EXPECT_EQ(std::string((*ok)->upstream().buffer()), "http://127.0.0.1");
}

TEST(ListenAndServeTest, AddressInUse) {
  auto taken = net::Listener::Listen("127.0.0.1", "0");
  ASSERT_TRUE(taken.ok());
  std::string addr = taken->LocalAddress();
  auto s = New({.Listen = addr});
  ASSERT_TRUE(s.ok());
  Error err = (*s)->ListenAndServe();
  EXPECT_EQ(err.message(),
            "绑定 " + addr + " 失败: listen tcp " + addr + ": bind: address already in use");
}

TEST(ApiTest, HealthEnvelopeAndHeaders) {
  TestDaemon d({.upstream = ""});
  StringResponse r = Fetch(d.port(), Get("/api/local/health"));
  EXPECT_EQ(r.result_int(), 200);
  EXPECT_EQ(Header(r, "Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(Header(r, "Cache-Control"), "no-store");
  EXPECT_EQ(r.body(), R"({"code":0,"message":"Success","results":{"listen":"127.0.0.1:0",)"
                      R"("service":"vorel-theme","themes":")" +
                          d.engine().ThemeRoot +
                          R"(","upstream":"","version":"0.9.1",)"
                          R"("webroot":")" +
                          d.engine().WebRoot + "\"}}\n");
}

TEST(ApiTest, AnyMethodReachesTheReadOnlyRoutes) {
  TestDaemon d;
  for (const char* method : {"POST", "DELETE", "PUT"}) {
    StringResponse r = Fetch(d.port(), std::string(method) +
                                           " /api/local/status HTTP/1.1\r\nHost: x\r\n"
                                           "Content-Length: 0\r\n\r\n");
    EXPECT_EQ(r.result_int(), 200) << method;
  }
}

TEST(ApiTest, StatusEnvelope) {
  TestDaemon d({.probe_status = 302});
  StringResponse r = Fetch(d.port(), Get("/api/local/status"));
  EXPECT_EQ(r.result_int(), 200);
  EXPECT_EQ(r.body(), R"({"code":0,"message":"Success","results":{"current":"official",)"
                      R"("theme_root":")" +
                          d.engine().ThemeRoot + R"(","web_root":")" + d.engine().WebRoot +
                          R"(","stock_backup":false,"entry_http":302,"entry_ok":true,)"
                          R"("enabled":false}})"
                          "\n");
}

TEST(ApiTest, ThemesWithoutStoreHasNullList) {
  TestDaemon d;
  StringResponse r = Fetch(d.port(), Get("/api/local/themes"));
  EXPECT_EQ(r.result_int(), 200);
  Json j = Json::parse(r.body());
  EXPECT_EQ(j["code"], 0);
  EXPECT_EQ(j["results"]["current"], "official");
  EXPECT_TRUE(j["results"]["themes"].is_null());
  EXPECT_EQ(j["results"]["status"]["entry_http"], 200);
  // Keys of the assembled object in byte order.
  std::vector<std::string> keys;
  for (auto& [k, v] : j["results"].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"current", "status", "themes"}));
}

TEST(ApiTest, ThemesListsTheCatalogue) {
  TestDaemon d;
  WriteFile(theme::Store(d.engine().ThemeRoot).dir("dark") + "/theme.json",
            R"({"name":"dark","label":"<Dark & co>"})");
  MakeDirs(theme::Store(d.engine().ThemeRoot).dir("dark") + "/www/static");
  StringResponse r = Fetch(d.port(), Get("/api/local/themes"));
  ASSERT_EQ(r.result_int(), 200);
  // HTML escaping is on in the daemon's JSON.
  EXPECT_NE(r.body().find(R"("label":"\u003cDark \u0026 co\u003e")"), std::string::npos)
      << r.body();
  Json j = Json::parse(r.body());
  ASSERT_EQ(j["results"]["themes"].size(), 2u);
  EXPECT_EQ(j["results"]["themes"][0]["name"], "official");
  EXPECT_EQ(j["results"]["themes"][1]["name"], "dark");
}

// The page's catalogue: each row's description and the items it lays after
// the list command's keys, and the status the entry page really answered.
TEST(ApiTest, ThemesCarryWhatThePageShows) {
  TestDaemon d({.probe_answer = [] { return theme::EntryAnswer{0, 404}; }});
  WriteFile(theme::Store(d.engine().ThemeRoot).dir("dark") + "/theme.json",
            R"({"name":"dark","label":"暗色","description":"夜间使用"})");
  WriteFile(theme::Store(d.engine().ThemeRoot).dir("dark") + "/www/json/menu.json", "[]");
  MakeDirs(theme::Store(d.engine().ThemeRoot).dir("dark") + "/www/static");
  StringResponse r = Fetch(d.port(), Get("/api/local/themes"));
  ASSERT_EQ(r.result_int(), 200);
  Json j = Json::parse(r.body());
  const Json& dark = j["results"]["themes"][1];
  std::vector<std::string> keys;
  for (auto& [k, v] : dark.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "label", "builtin", "has_menu", "current",
                                            "bytes", "description", "lays"}));
  EXPECT_EQ(dark["description"], "夜间使用");
  EXPECT_EQ(dark["lays"], Json::array({"json/menu.json"}));
  const Json& official = j["results"]["themes"][0];
  EXPECT_FALSE(official.contains("description") || official.contains("lays"));
  const Json& status = j["results"]["status"];
  EXPECT_EQ(status["entry_http"], 0);
  EXPECT_EQ(status["entry_ok"], false);
  EXPECT_EQ(status["entry_http_status"], 404);
  EXPECT_EQ(Json::parse(Fetch(d.port(), Get("/api/local/status")).body())["results"], status);
}

TEST(ApiTest, ThemesListFailureIs500) {
  TestDaemon d;
  WriteFile(d.engine().ThemeRoot, "a file where the store should be");
  StringResponse r = Fetch(d.port(), Get("/api/local/themes"));
  EXPECT_EQ(r.result_int(), 500);
  Json j = Json::parse(r.body());
  EXPECT_EQ(j["code"], 500);
  EXPECT_FALSE(j["message"].get<std::string>().empty());
  EXPECT_FALSE(j.contains("results"));
  EXPECT_EQ(Header(r, "Cache-Control"), "no-store");
}

TEST(RouteTest, UncleanPathsRedirect) {
  TestDaemon d;
  struct Case {
    std::string target, location;
  } cases[] = {
      {"//api/local/health", "/api/local/health"},
      {"/api//local/health?x=1&y", "/api/local/health?x=1&y"},
      {"/api/./local/health", "/api/local/health"},
      {"/ui/../api/local/status", "/api/local/status"},
      {"/../../etc/passwd", "/etc/passwd"},
      {"/a/b/./", "/a/b/"},
      {"/%2e%2e/x%20y", "/x%20y"},
  };
  for (const auto& c : cases) {
    StringResponse r = Fetch(d.port(), Get(c.target));
    EXPECT_EQ(r.result_int(), 301) << c.target;
    EXPECT_EQ(Header(r, "Location"), c.location) << c.target;
  }
}

TEST(RouteTest, PatternsMatchExactly) {
  auto router = Peer::Answering([](const StringRequest&) {
    StringResponse r(boost::beast::http::status::ok, 11);
    r.body() = "router";
    return r;
  });
  TestDaemon d({.upstream = router->url()});
  struct Case {
    std::string target;
    std::string want;  // "api", "page" or "router"
  } cases[] = {
      {"/api/local/health", "api"},
      {"/api/local/health/", "router"},
      {"/api/local/themes/", "router"},
      {"/API/local/health", "page"},
      {"/api/local/health?x=1", "api"},
      {"/api/local/other", "router"},
      {"/login", "page"},
      {"/", "page"},
  };
  for (const auto& c : cases) {
    StringResponse r = Fetch(d.port(), Get(c.target));
    std::string got = r.body() == "router"                                          ? "router"
                      : Header(r, "Content-Type").find("json") != std::string::npos ? "api"
                                                                                    : "page";
    EXPECT_EQ(got, c.want) << c.target;
  }
}

TEST(ConnTest, KeepAliveServesSeveralRequests) {
  TestDaemon d;
  Conn c(d.port());
  c.Send(Get("/api/local/health") + Get("/api/local/status"));
  EXPECT_EQ(c.Read().result_int(), 200);
  EXPECT_EQ(c.Read().result_int(), 200);
  c.Send(Get("/api/local/health"));
  EXPECT_EQ(c.Read().result_int(), 200);
}

TEST(ConnTest, UnreadBodyIsNeverTakenForTheNextRequest) {
  TestDaemon d;
  Conn c(d.port());
  // The body of the refused request holds a whole request of its own.
  std::string smuggled = Get("/api/local/health");
  c.Send("PUT /api/local/upload HTTP/1.1\r\nHost: x\r\nContent-Length: " +
         std::to_string(smuggled.size()) + "\r\n\r\n" + smuggled);
  StringResponse r = c.Read();
  EXPECT_EQ(r.result_int(), 405);
  EXPECT_EQ(Header(r, "Connection"), "close");
  EXPECT_EQ(c.ReadUntilClosed(), "");
}

TEST(ConnTest, MalformedRequestIs400) {
  TestDaemon d;
  EXPECT_EQ(Fetch(d.port(), "GET /a%zz HTTP/1.1\r\nHost: x\r\n\r\n").result_int(), 400);
  EXPECT_EQ(Fetch(d.port(), "BLAH\r\n\r\n").result_int(), 400);
}

TEST(ConnTest, HeadGetsHeaderOnly) {
  TestDaemon d;
  Conn c(d.port());
  c.Send("HEAD /api/local/health HTTP/1.1\r\nHost: x\r\n\r\n" + Get("/api/local/health"));
  StringResponse head = c.Read(/*head=*/true);
  EXPECT_EQ(head.result_int(), 200);
  EXPECT_EQ(head.body(), "");
  EXPECT_EQ(c.Read().result_int(), 200);  // no stray body in between
}

}  // namespace
}  // namespace vt::server
