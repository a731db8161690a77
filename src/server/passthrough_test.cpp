// The daemon's pass-through to the router (http::Proxy behind the "/" route):
// header rules, streamed bodies both ways, upgrades, and the 502 envelope
// when the router gives no answer.
#include <gtest/gtest.h>

#include <future>

#include <boost/asio/write.hpp>

#include "server/server.h"
#include "server/server_testutil.h"
#include "util/json.h"

namespace vt::server {
namespace {

namespace beast = boost::beast;
using net::Socket;
using testing::Conn;
using testing::Fetch;
using testing::Get;
using testing::LogCapture;
using testing::Peer;
using testing::StringRequest;
using testing::StringResponse;
using testing::TestDaemon;

// A write error is dropped here; the test notices it through the answer that does not arrive.
void WriteRaw(Socket& s, std::string_view text) {
  beast::error_code ec;
  boost::asio::write(s, boost::asio::buffer(text.data(), text.size()), ec);
}

// Reads a request header off a peer connection.
http::request<http::empty_body> ReadHeader(Socket& s, beast::flat_buffer& buf) {
  http::request_parser<http::empty_body> p;
  beast::error_code ec;
  // Reading stops at the end of the header. Body bytes that came in the same read stay in buf,
  // where the caller has to look for them before reading the socket again.
  http::read_header(s, buf, p, ec);
  return p.get();
}

// Reads from the connection until `text` has arrived; false after 5 s.
bool AwaitText(Conn& c, std::string& seen, std::string_view text) {
  // The search covers all of seen, so text that came along with an earlier piece counts at once.
  // Callers clear seen when they want only newly arrived text to match.
  while (seen.find(text) == std::string::npos) {
    std::string more = c.ReadSome(4096);
    if (more.empty()) return false;
    seen += more;
  }
  return true;
}

// Sends one request loaded with hop-by-hop headers and answers it with a reply of the same sort,
// then checks what each side received.
TEST(ProxyTest, HeaderRulesBothWays) {
  auto router = Peer::Answering([](const StringRequest&) {
    StringResponse r(http::status::not_found, 11);
    r.set(http::field::set_cookie, "sess=abc; Path=/");
    // Naming X-Secret in Connection makes it a hop-by-hop header, which a proxy must not pass on,
    // while X-Kept is an ordinary one.
    r.set(http::field::connection, "X-Secret");
    r.set("X-Secret", "hop");
    r.set(http::field::keep_alive, "timeout=5");
    r.set("X-Kept", "yes");
    r.body() = "nope";
    return r;
  });
  // The upstream URL has its own path and query, and both are joined with the request's: /base
  // goes before /Action/call, and k=v before x=1.
  TestDaemon d({.upstream = router->url() + "/base?k=v"});
  StringResponse r = Fetch(d.port(),
                           "POST /Action/call?x=1 HTTP/1.1\r\n"
                           "Host: 192.168.9.1:5022\r\n"
                           "Cookie: sess=abc\r\n"
                           "Connection: keep-alive, X-Hop\r\n"
                           "X-Hop: gone\r\n"
                           "Keep-Alive: timeout=5\r\n"
                           "Proxy-Authorization: Basic eA==\r\n"
                           "Te: trailers, deflate\r\n"
                           "X-Forwarded-For: 10.0.0.1\r\n"
                           "X-Custom: kept\r\n"
                           "Content-Length: 4\r\n\r\n"
                           "body");
  EXPECT_EQ(r.result_int(), 404);
  EXPECT_EQ(r.body(), "nope");
  EXPECT_EQ(r[http::field::set_cookie], "sess=abc; Path=/");
  EXPECT_EQ(r["X-Kept"], "yes");
  EXPECT_EQ(r.count("X-Secret"), 0u);
  EXPECT_EQ(r.count(http::field::keep_alive), 0u);

  auto got = router->requests();
  // Stops the test here if the router saw no request, since got[0] would then be out of range.
  ASSERT_EQ(got.size(), 1u);
  const StringRequest& q = got[0];
  EXPECT_EQ(q.method_string(), "POST");
  EXPECT_EQ(q.target(), "/base/Action/call?k=v&x=1");
  EXPECT_EQ(q[http::field::host], "127.0.0.1:" + std::to_string(router->port()));
  EXPECT_EQ(q[http::field::cookie], "sess=abc");
  // The client's address is appended to the list that was already there, not put in its place.
  EXPECT_EQ(q["X-Forwarded-For"], "10.0.0.1, 127.0.0.1");
  // Of the two values sent, only trailers may go on to the router.
  EXPECT_EQ(q[http::field::te], "trailers");
  EXPECT_EQ(q["X-Custom"], "kept");
  EXPECT_EQ(q.body(), "body");
  // The client sent no User-Agent, so its absence shows that the proxy does not add one of its
  // own.
  for (const char* dropped :
       {"X-Hop", "Keep-Alive", "Proxy-Authorization", "User-Agent", "Connection"}) {
    EXPECT_EQ(q.count(dropped), 0u) << dropped;
  }
}

// The body travels as chunks of 3 and 4 bytes, and the router's answer echoes the decoded whole,
// abcdefg. The User-Agent given here has to arrive unchanged.
TEST(ProxyTest, ChunkedRequestBodyPassesThrough) {
  auto router = Peer::Answering([](const StringRequest& q) {
    StringResponse r(http::status::ok, 11);
    r.body() = "got " + q.body();
    return r;
  });
  TestDaemon d({.upstream = router->url()});
  StringResponse r = Fetch(d.port(),
                           "POST /Action/call HTTP/1.1\r\nHost: x\r\nUser-Agent: ua/1\r\n"
                           "Transfer-Encoding: chunked\r\n\r\n"
                           "3\r\nabc\r\n4\r\ndefg\r\n0\r\n\r\n");
  EXPECT_EQ(r.body(), "got abcdefg");
  ASSERT_EQ(router->requests().size(), 1u);
  EXPECT_EQ(router->requests()[0][http::field::user_agent], "ua/1");
}

// Shows that an answer is passed on as it comes in: the router holds back its second chunk until
// the client has reported the first, so a proxy that collected the whole answer would deliver
// nothing in time.
TEST(ProxyTest, SlowAnswerArrivesInPieces) {
  std::promise<void> client_saw_first;
  auto saw_first = client_saw_first.get_future().share();
  Peer router([saw_first](Socket& s, beast::flat_buffer& buf) {
    ReadHeader(s, buf);
    WriteRaw(s, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nfirst\r\n");
    // The limit keeps the router's handler from waiting forever if the client never reports.
    saw_first.wait_for(std::chrono::seconds(10));
    WriteRaw(s, "6\r\nsecond\r\n0\r\n\r\n");
  });
  TestDaemon d({.upstream = router.url()});
  Conn c(d.port());
  c.Send(Get("/Action/stream"));
  std::string seen;
  bool first_alone = AwaitText(c, seen, "first");
  // The router is released before the result is checked, so it can finish its answer even when the
  // first piece was late.
  client_saw_first.set_value();
  EXPECT_TRUE(first_alone) << "the first piece was held back: " << seen;
  EXPECT_EQ(seen.find("second"), std::string::npos);
  EXPECT_TRUE(AwaitText(c, seen, "second"));
  EXPECT_NE(seen.find("Transfer-Encoding: chunked"), std::string::npos) << seen;
}

TEST(ProxyTest, SlowRequestBodyArrivesInPieces) {
  // Declared before the router, whose handler refers to it, so that it is destroyed after the
  // router.
  std::promise<void> router_saw_first;
  auto saw_first = router_saw_first.get_future();
  Peer router([&router_saw_first](Socket& s, beast::flat_buffer& buf) {
    ReadHeader(s, buf);
    // The first chunk may have been read together with the header, so the search begins with what
    // ReadHeader left in buf.
    std::string body(static_cast<const char*>(buf.data().data()), buf.size());
    char chunk[1024];
    // Turns a stalled body into a read error. The handler then returns without setting the
    // promise, and the test fails at its own wait.
    s.SetDeadline(net::Clock::now() + std::chrono::seconds(5));
    while (body.find("first") == std::string::npos) {
      beast::error_code ec;
      size_t n = s.ReadSome(chunk, sizeof chunk, ec);
      if (ec) return;
      body.append(chunk, n);
    }
    router_saw_first.set_value();
    // The body is searched in its raw chunked form, where a chunk of size 0 marks the end.
    while (body.find("0\r\n\r\n") == std::string::npos) {
      beast::error_code ec;
      size_t n = s.ReadSome(chunk, sizeof chunk, ec);
      if (ec) return;
      body.append(chunk, n);
    }
    WriteRaw(s, "HTTP/1.1 204 No Content\r\n\r\n");
  });
  TestDaemon d({.upstream = router.url()});
  Conn c(d.port());
  c.Send(
      "POST /Action/upload HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
      "5\r\nfirst\r\n");
  ASSERT_EQ(saw_first.wait_for(std::chrono::seconds(5)), std::future_status::ready)
      << "the first piece of the body was held back";
  // Sent only after the router has confirmed the first piece, which proves that the piece was not
  // waiting for the end of the body.
  c.Send("6\r\nsecond\r\n0\r\n\r\n");
  EXPECT_EQ(c.Read().result_int(), 204);
}

TEST(ProxyTest, UpgradeIsTunnelledBothWays) {
  Peer router([](Socket& s, beast::flat_buffer& buf) {
    auto req = ReadHeader(s, buf);
    if (req[http::field::upgrade] != "websocket") return;
    // The greeting follows the header in the same write, so the proxy may read both at once and
    // must still deliver the bytes after the header.
    WriteRaw(s,
             "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\n"
             "Upgrade: websocket\r\n\r\nhello");
    s.SetDeadline(net::Clock::now() + std::chrono::seconds(5));
    for (;;) {
      char c[256];
      beast::error_code ec;
      size_t n = s.ReadSome(c, sizeof c, ec);
      if (ec) return;
      // Changing the case proves that the text made the trip through the router and back.
      for (size_t i = 0; i < n; ++i) c[i] = static_cast<char>(std::toupper(c[i]));
      WriteRaw(s, std::string_view(c, n));
    }
  });
  TestDaemon d({.upstream = router.url()});
  Conn c(d.port());
  c.Send(Get("/Action/ws", "Connection: Upgrade\r\nUpgrade: websocket\r\n"));
  StringResponse head = c.Read();
  EXPECT_EQ(head.result_int(), 101);
  EXPECT_EQ(head[http::field::upgrade], "websocket");
  std::string seen;
  EXPECT_TRUE(AwaitText(c, seen, "hello"));
  c.Send("ping");
  seen.clear();
  EXPECT_TRUE(AwaitText(c, seen, "PING"));
  // A second round shows that the tunnel stays open after the first exchange.
  c.Send("again");
  seen.clear();
  EXPECT_TRUE(AwaitText(c, seen, "AGAIN"));
}

// The client asks for websocket and the router switches to h2c. The proxy must not open a tunnel
// for a protocol nobody requested, and its error names both.
TEST(ProxyTest, UnaskedProtocolSwitchIs502) {
  Peer router([](Socket& s, beast::flat_buffer& buf) {
    ReadHeader(s, buf);
    WriteRaw(s, "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nUpgrade: h2c\r\n\r\n");
  });
  TestDaemon d({.upstream = router.url()});
  StringResponse r =
      Fetch(d.port(), Get("/Action/ws", "Connection: Upgrade\r\nUpgrade: websocket\r\n"));
  EXPECT_EQ(r.result_int(), 502);
  EXPECT_EQ(Json::parse(r.body())["results"]["upstream_error"],
            "backend tried to switch protocol \"h2c\" when \"websocket\" was requested");
}

TEST(ProxyTest, RouterDownIs502WithLogLine) {
  // A port on which the connection is expected to be refused.
  int port = testing::DeadPort();
  const std::string upstream = "http://127.0.0.1:" + std::to_string(port);
  TestDaemon d({.upstream = upstream});
  LogCapture log;
  StringResponse r = Fetch(d.port(), testing::Post("/Action/login", R"({"user":"a"})"));
  EXPECT_EQ(r.result_int(), 502);
  EXPECT_EQ(r[http::field::cache_control], "no-store");
  const std::string cause =
      "dial tcp 127.0.0.1:" + std::to_string(port) + ": connect: connection refused";
  // The whole body is compared, including the order of the keys and the final newline. The message
  // gives the router's host without its port; the port appears only in the cause.
  EXPECT_EQ(
      r.body(),
      R"({"code":502,"message":"无法连接设备 Web 服务（127.0.0.1）。主题可能损坏，可尝试还原原始主题。",)"
      R"("results":{"upstream_error":")" +
          cause + "\"}}\n");
  // Comparing the full list means that a second log line would fail the test too.
  EXPECT_EQ(log.Lines(),
            std::vector<std::string>{"upstream " + upstream + " unreachable: " + cause});
}

TEST(ProxyTest, RouterHangingUpIs502) {
  // The handler returns right after the header without writing, so the proxy meets the end of the
  // connection where an answer should begin.
  Peer router([](Socket& s, beast::flat_buffer& buf) { ReadHeader(s, buf); });
  TestDaemon d({.upstream = router.url()});
  StringResponse r = Fetch(d.port(), Get("/favicon.ico"));
  EXPECT_EQ(r.result_int(), 502);
  EXPECT_EQ(Json::parse(r.body())["results"]["upstream_error"], "EOF");
}

TEST(ProxyTest, AnswerEndingWithTheConnectionIsRechunked) {
  Peer router([](Socket& s, beast::flat_buffer& buf) {
    ReadHeader(s, buf);
    // With neither a length nor chunked coding, only the closing of the router's connection marks
    // the end of this body. The proxy has to add chunked framing so that the client can find the
    // end while its own connection stays open.
    WriteRaw(s, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nuntil the end");
  });
  TestDaemon d({.upstream = router.url()});
  Conn c(d.port());
  c.Send(Get("/static/app.js"));
  StringResponse r = c.Read();
  EXPECT_EQ(r.result_int(), 200);
  EXPECT_EQ(r.body(), "until the end");
  EXPECT_EQ(r[http::field::transfer_encoding], "chunked");
  // The client's connection stays usable.
  c.Send(Get("/api/local/health"));
  EXPECT_EQ(c.Read().result_int(), 200);
}

}  // namespace
}  // namespace vt::server
