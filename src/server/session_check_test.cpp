/*
 * Tests the session check at two levels. The first group calls checkSession directly against a
 * scripted peer and compares the exact error text, the question sent and how often the peer was
 * asked. The second sends raw requests to a running daemon and pins the order of refusals: method,
 * then cross-site, then session. Counting the peer's requests is what shows that an early refusal
 * never reached the router.
 */
#include <gtest/gtest.h>

#include "server/server.h"
#include "server/server_testutil.h"
#include "util/json.h"

namespace vt::server {
namespace {

using net::Socket;
using testing::Conn;
using testing::Fetch;
using testing::HeaderOf;
using testing::Peer;
using testing::StringRequest;
using testing::StringResponse;
using testing::TestDaemon;

// Builds a server around the given upstream for calling checkSession directly. It throws when New
// fails, because a helper that returns a value cannot use the ASSERT macros; gtest reports the
// exception as a failure of the calling test.
std::unique_ptr<Server> ServerFor(const std::string& upstream) {
  auto s = New({.Listen = "127.0.0.1:0", .Upstream = upstream});
  if (!s.ok()) throw std::runtime_error(s.error().message());
  return std::move(*s);
}

// Runs one header and one scripted router answer through checkSession per row. The rows fall into
// three groups: refused without asking, decided by the code in the answer, and answers that do not
// decode as an object with an integer code. A null body counts as an object without a code and is
// accepted.
TEST(CheckSessionTest, Outcomes) {
  struct Case {
    const char* what;
    const char* cookie_line;
    int status;
    // In the last row the body is 9019 bytes: 17 before the padding, 9000 of padding and 2 after
    // it. Reading stops at the limit, so the closing quote and brace are lost and the rest fails
    // to decode, which gives the "unexpected content" message and not the read error.
    std::string body;
    std::string want;  // "" for accepted
    bool asked;
  } cases[] = {
      {"no cookie", "", 200, "{}", "缺少会话凭据，请先登录设备 Web 管理界面", false},
      {"blank cookie", "Cookie:   \t\r\n", 200, "{}", "缺少会话凭据，请先登录设备 Web 管理界面",
       false},
      {"expired", "Cookie: s=1\r\n", 200, R"({"code":1008,"message":"no login"})",
       "会话已过期，请重新登录", true},
      {"expired, key in capitals", "Cookie: s=1\r\n", 200, R"({"CODE":1008})",
       "会话已过期，请重新登录", true},
      {"live", "Cookie: s=1\r\n", 200, R"({"code":0,"results":{}})", "", true},
      {"live whatever the status", "Cookie: s=1\r\n", 500, R"({"code":0})", "", true},
      {"other code", "Cookie: s=1\r\n", 200, R"({"code":3})", "", true},
      {"no code", "Cookie: s=1\r\n", 200, R"({"message":"ok"})", "", true},
      {"bare null", "Cookie: s=1\r\n", 200, "null", "", true},
      {"html page", "Cookie: s=1\r\n", 502, "<html>Bad Gateway</html>",
       "会话校验返回了非预期内容（HTTP 502）", true},
      {"code as text", "Cookie: s=1\r\n", 200, R"({"code":"1008"})",
       "会话校验返回了非预期内容（HTTP 200）", true},
      {"array", "Cookie: s=1\r\n", 200, "[1008]", "会话校验返回了非预期内容（HTTP 200）", true},
      {"trailing text", "Cookie: s=1\r\n", 200, R"({"code":0}{})",
       "会话校验返回了非预期内容（HTTP 200）", true},
      {"longer than 8192 bytes", "Cookie: s=1\r\n", 200,
       R"({"code":0,"pad":")" + std::string(9000, 'x') + "\"}",
       "会话校验返回了非预期内容（HTTP 200）", true},
  };
  for (const auto& c : cases) {
    // Declared before the peer so that they outlive it: the peer's handler holds references to
    // both and may run until the peer is destroyed.
    int status = c.status;
    std::string body = c.body;
    auto router = Peer::Answering([&](const StringRequest&) {
      StringResponse r(static_cast<http::status>(status), 11);
      r.body() = body;
      return r;
    });
    auto s = ServerFor(router->url());
    Error err = s->checkSession(
        HeaderOf(std::string("POST /api/local/upload HTTP/1.1\r\nHost: x\r\n") + c.cookie_line));
    // An accepted session returns a default Error, whose message is empty, so one comparison
    // covers both outcomes.
    EXPECT_EQ(err.message(), c.want) << c.what;
    // A row with asked false expects zero requests, which proves that the cookie test comes before
    // the network call.
    EXPECT_EQ(router->requests().size(), c.asked ? 1u : 0u) << c.what;
  }
}

TEST(CheckSessionTest, TheQuestionAsked) {
  auto router = Peer::Answering([](const StringRequest&) {
    StringResponse r(http::status::ok, 11);
    r.body() = R"({"code":0})";
    return r;
  });
  auto s = ServerFor(router->url());
  // The two spaces inside the cookie value are deliberate: they must reach the router unchanged,
  // so the header may not be split and joined again on the way.
  EXPECT_TRUE(s->checkSession(HeaderOf("POST / HTTP/1.1\r\nCookie: sess=1;  lang=zh\r\n")).ok());
  auto got = router->requests();
  ASSERT_EQ(got.size(), 1u);
  const StringRequest& q = got[0];
  EXPECT_EQ(q.method_string(), "POST");
  EXPECT_EQ(q.target(), "/Action/call");
  EXPECT_EQ(q.body(), R"({"func_name":"vorel_theme","action":"show"})");
  // The router gets exactly these 43 bytes; an added space or newline would change the length.
  EXPECT_EQ(q.body().size(), 43u);
  EXPECT_EQ(q[http::field::content_type], "application/json");
  EXPECT_EQ(q[http::field::cookie], "sess=1;  lang=zh");
  // The Host header names the upstream with its port, not the host the browser sent to the daemon.
  EXPECT_EQ(q[http::field::host], "127.0.0.1:" + std::to_string(router->port()));
}

TEST(CheckSessionTest, TransportFailures) {
  int port = testing::DeadPort();
  std::string url = "http://127.0.0.1:" + std::to_string(port);
  // Nothing listens on this port, so the call fails before there is an answer. The message carries
  // the method, the full URL and the dial error behind the session check's own prefix.
  EXPECT_EQ(ServerFor(url)->checkSession(HeaderOf("POST / HTTP/1.1\r\nCookie: s=1\r\n")).message(),
            "无法校验会话：Post \"" + url + "/Action/call\": dial tcp 127.0.0.1:" +
                std::to_string(port) + ": connect: connection refused");

  // Reads the whole request before answering, since closing a socket with unread input can reset
  // the connection and hide the short body. It then promises 100 bytes and sends 8, so the head is
  // valid and the failure shows up as body_error.
  Peer cut_short([](Socket& s, boost::beast::flat_buffer& buf) {
    http::request_parser<http::string_body> p;
    boost::beast::error_code ec;
    http::read(s, buf, p, ec);
    std::string raw = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"code\":";
    s.WriteSome(raw.data(), raw.size(), ec);
  });
  EXPECT_EQ(ServerFor(cut_short.url())
                ->checkSession(HeaderOf("POST / HTTP/1.1\r\nCookie: s=1\r\n"))
                .message(),
            "无法读取会话校验结果：unexpected EOF");
}

// The router side of the route tests: every session is live.
std::unique_ptr<Peer> LiveRouter() {
  return Peer::Answering([](const StringRequest&) {
    StringResponse r(http::status::ok, 11);
    r.body() = R"({"code":0})";
    return r;
  });
}

// Rows are arranged so that the earlier check must win. The lower-case "post" row has no cookie,
// yet gets 405 and not 401, which shows both that method names are case-sensitive and that the
// method is checked before the session. The cross-site rows carry a cookie and still get 403.
TEST(ChangeRoutesTest, RefusalsComeBeforeTheRouterIsAsked) {
  auto router = LiveRouter();
  TestDaemon d({.upstream = router->url()});
  struct Case {
    std::string request;
    int status;
    std::string body;
  } cases[] = {
      {"GET /api/local/upload HTTP/1.1\r\nHost: h\r\nCookie: s=1\r\n\r\n", 405,
       R"({"code":405,"message":"仅支持 POST"})"},
      {"PUT /api/local/delete HTTP/1.1\r\nHost: h\r\nCookie: s=1\r\nContent-Length: 2\r\n\r\n{}",
       405, R"({"code":405,"message":"仅支持 POST"})"},
      {"post /api/local/delete HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\n\r\n{}", 405,
       R"({"code":405,"message":"仅支持 POST"})"},
      {"POST /api/local/upload HTTP/1.1\r\nHost: h:5022\r\nCookie: s=1\r\n"
       "Origin: http://evil.example\r\nContent-Length: 2\r\n\r\n{}",
       403, R"({"code":403,"message":"拒绝跨站请求"})"},
      {"POST /api/local/delete HTTP/1.1\r\nHost: h:5022\r\nCookie: s=1\r\n"
       "Referer: http://evil.example/x.html\r\nContent-Length: 2\r\n\r\n{}",
       403, R"({"code":403,"message":"拒绝跨站请求"})"},
      {"POST /api/local/delete HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\n\r\n{}", 401,
       R"({"code":1008,"message":"缺少会话凭据，请先登录设备 Web 管理界面"})"},
  };
  for (const auto& c : cases) {
    StringResponse r = Fetch(d.port(), c.request);
    EXPECT_EQ(r.result_int(), c.status) << c.request;
    // JSON answers end in a newline, which the table leaves out.
    EXPECT_EQ(r.body(), c.body + "\n") << c.request;
  }
  // Covers all the rows together, including the 401: with no cookie there is nothing to ask the
  // router about.
  EXPECT_EQ(router->requests().size(), 0u);
}

TEST(ChangeRoutesTest, RefusalDoesNotWaitForTheBody) {
  // The check is replaced, so no router peer is needed and a refusal is certain.
  TestDaemon d({.auth = [](const RequestHeader&) { return Error::New("nope"); }});
  Conn c(d.port());
  // The body never comes; the answer must not wait for it.
  c.Send(
      "POST /api/local/upload HTTP/1.1\r\nHost: h\r\nCookie: s=1\r\n"
      "Content-Type: multipart/form-data; boundary=b\r\nContent-Length: 100000000\r\n\r\n");
  StringResponse r = c.Read();
  EXPECT_EQ(r.result_int(), 401);
  EXPECT_EQ(r.body(), "{\"code\":1008,\"message\":\"nope\"}\n");
  // The announced 100000000 bytes were never read. On a kept connection, body bytes arriving later
  // would be taken for the next request, so the server has to close.
  EXPECT_EQ(r[http::field::connection], "close");
}

// The counterpart of the cross-site rows: Origin equals Host, port included, so the request
// passes. The empty body makes it stop at parsing, before anything could be deleted.
TEST(ChangeRoutesTest, SameOriginPageIsAccepted) {
  auto router = LiveRouter();
  TestDaemon d({.upstream = router->url()});
  StringResponse r = Fetch(d.port(),
                           "POST /api/local/delete HTTP/1.1\r\nHost: 192.168.9.1:5022\r\n"
                           "Origin: http://192.168.9.1:5022\r\nCookie: s=1\r\n"
                           "Content-Length: 0\r\n\r\n");
  EXPECT_EQ(r.result_int(), 400);  // past every refusal, at the empty body
  EXPECT_EQ(Json::parse(r.body())["message"], "请求体解析失败：EOF");
  // One accepted change costs one question to the router.
  EXPECT_EQ(router->requests().size(), 1u);
}

}  // namespace
}  // namespace vt::server
