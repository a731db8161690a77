// Requests an attacker on the LAN could send: none may take the daemon down,
// reach the router in another shape than the client framed it, touch the
// store with a name the file system reads differently, or forge a log line.
#include <gtest/gtest.h>

#include <boost/asio/write.hpp>

#include "package/archive_testutil.h"
#include "server/server.h"
#include "server/server_testutil.h"
#include "theme/store.h"
#include "util/fs.h"
#include "util/json.h"
#include "util/logger.h"
#include "util/text.h"

namespace vt::server {
namespace {

using namespace std::string_literals;
using net::Socket;
using testing::Conn;
using testing::Fetch;
using testing::Get;
using testing::LogCapture;
using testing::Peer;
using testing::Post;
using testing::StringRequest;
using testing::StringResponse;
using testing::TestDaemon;
using vt::testing::TreeListing;

// An empty Error means success, so every request counts as logged in. The tests that use it get
// past the login check, and a refusal there must have another reason.
const AuthCheckFunc kLoggedIn = [](const RequestHeader&) { return Error(); };

// Answers everything with 200 and keeps what it received, so a test can tell from requests()
// whether anything was passed on.
std::unique_ptr<Peer> RecordingRouter() {
  return Peer::Answering(
      [](const StringRequest&) { return vt::http::testing::Answer(200, "router"); });
}

// Only the manifest varies; the page and the stylesheet stay the same, so it is the manifest that
// decides whether the package is accepted.
std::string ThemeZip(const std::string& manifest) {
  return vt::testing::MakeZip({
      {.name = "theme.json", .data = manifest},
      {.name = "www/index.html", .data = "<p>x</p>"},
      {.name = "www/static/app.css", .data = "body{}"},
  });
}

// Writes the multipart request by hand, with "B" as its boundary. The package is binary and may
// hold null bytes, which std::string carries, and the length is taken from the finished body. The
// query is put in as it is, so it has to bring its own "?".
std::string Upload(const std::string& package, const std::string& query = "") {
  std::string body =
      "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"x.vtheme\"\r\n\r\n" +
      package + "\r\n--B--\r\n";
  return "POST /api/local/upload" + query +
         " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; boundary=B\r\n"
         "Content-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The daemon still answers, on a fresh connection.
void ExpectAlive(const TestDaemon& d) {
  EXPECT_EQ(Fetch(d.port(), Get("/api/local/health")).result_int(), 200);
}

TEST(HostileRequestTest, OversizedFieldIs431AndTheDaemonLives) {
  auto router = RecordingRouter();
  TestDaemon d({.upstream = router->url(), .auth = kLoggedIn});
  const std::string big(70000, 'a');
  // The excess sits in turn in a value, a field name, a cookie on a path meant for the router and
  // a multipart boundary. The last value has 65535 bytes, the largest number that fits in 16 bits,
  // and is refused as well.
  const std::string cases[] = {
      Get("/api/local/health", "X-Big: " + big + "\r\n"),
      Get("/api/local/health", "X-" + big + ": 1\r\n"),
      Post("/Action/x", "{}", "Cookie: sess=" + big + "\r\n"),
      Post("/api/local/upload", "--b--\r\n",
           "Content-Type: multipart/form-data; boundary=" + big + "\r\n"),
      Get("/api/local/health", "X-Edge: " + std::string(65535, 'b') + "\r\n"),
  };
  for (const std::string& raw : cases) {
    Conn c(d.port());
    c.Send(raw);
    StringResponse r = c.Read();
    EXPECT_EQ(r.result_int(), 431) << raw.substr(0, 40);
    EXPECT_EQ(r["X-Content-Type-Options"], "nosniff");
    // Ending the connection keeps what is left of the oversized header from being read as a next
    // request.
    EXPECT_TRUE(c.Closed()) << raw.substr(0, 40);
    ExpectAlive(d);
  }
  // One of the cases asks for /Action/x, so this shows that it was refused before anything was
  // passed on.
  EXPECT_TRUE(router->requests().empty());
}

TEST(HostileRequestTest, OversizedTrailerOrRouterFieldEndsOnlyThatExchange) {
  // Written raw: no Beast message can even hold such a field.
  Peer router([](Socket& s, boost::beast::flat_buffer& buf) {
    http::request_parser<http::empty_body> p;
    boost::beast::error_code ec;
    // Takes in the request's header first, so that the oversized answer comes as a reply to a
    // request and not ahead of it.
    http::read_header(s, buf, p, ec);
    std::string raw =
        "HTTP/1.1 200 OK\r\nX-Huge: " + std::string(70000, 'r') + "\r\nContent-Length: 1\r\n\r\nx";
    boost::asio::write(s, boost::asio::buffer(raw), ec);
  });
  TestDaemon d({.upstream = router.url()});
  StringResponse r = Fetch(d.port(), Get("/Action/huge"));
  // Here the router sent the oversized field, so the client is told of a bad gateway and not of a
  // mistake of its own.
  EXPECT_EQ(r.result_int(), 502);
  EXPECT_EQ(r["X-Content-Type-Options"], "nosniff");

  LogCapture log;
  // The one-byte chunk and the closing "0" are well formed; only the trailer after them is too
  // large. This time the client is at fault, so the answer is 400 where the router's field gave
  // 502.
  r = Fetch(d.port(),
            "POST /Action/t HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
            "1\r\na\r\n0\r\nX-Trailer: " +
                std::string(70000, 't') + "\r\n\r\n");
  EXPECT_EQ(r.result_int(), 400);
  ExpectAlive(d);
}

// The body of each request holds a whole request of its own; it must never be
// read as one, here or at the router.
TEST(HostileRequestTest, FramingIsNeverSeparatedFromTheBody) {
  auto router = RecordingRouter();
  TestDaemon d({.upstream = router->url(), .auth = kLoggedIn});
  // This theme is there to be lost: if the delete request hidden in a body were ever carried out,
  // its directory would be gone.
  vt::testing::WriteFile(theme::Store(d.engine().ThemeRoot).dir("alpha") + "/theme.json",
                         R"({"name":"alpha"})");
  // Aimed at the daemon's own route. With kLoggedIn it would pass the login check, so only correct
  // framing keeps it from running.
  const std::string smuggled = Post("/api/local/delete", R"({"name":"alpha"})");
  // Aimed at the router. A proxy removes the fields that Connection names; without its
  // Content-Length the outer request would seem to have no body, and these bytes would be read as
  // the next request.
  const std::string hidden =
      "POST /Action/SMUGGLED HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n";
  // The cases fall into three groups: Connection naming a field that the framing or routing
  // depends on, a Transfer-Encoding other than a single "chunked", and a Content-Length given more
  // than once, even where the numbers agree.
  struct Case {
    const char* what;
    std::string raw;
  } cases[] = {
      {"Connection names Content-Length",
       "POST /Action/front HTTP/1.1\r\nHost: x\r\nConnection: Content-Length\r\n"
       "Content-Length: " +
           std::to_string(hidden.size()) + "\r\n\r\n" + hidden},
      {"Connection names Transfer-Encoding",
       "POST /Action/front HTTP/1.1\r\nHost: x\r\nConnection: keep-alive, transfer-encoding\r\n"
       "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n"},
      {"Connection names Host",
       "GET /Action/front HTTP/1.1\r\nHost: x\r\nConnection: Host\r\n\r\n"},
      {"chunked, identity",
       "POST /Action/front HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, identity\r\n\r\n" +
           smuggled},
      {"gzip, identity",
       "POST /Action/front HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, identity\r\n\r\n" +
           smuggled},
      {"identity",
       "POST /Action/front HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: identity\r\n\r\n" + smuggled},
      {"gzip, chunked",
       "POST /Action/front HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n\r\n"
       "0\r\n\r\n" +
           smuggled},
      {"chunked twice in one field",
       "POST /Action/front HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, chunked\r\n\r\n"
       "0\r\n\r\n" +
           smuggled},
      {"chunked in two fields",
       "POST /Action/front HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: identity\r\n"
       "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n" +
           smuggled},
      {"empty coding",
       "POST /Action/front HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: \r\n\r\n" + smuggled},
      {"on the daemon's own route",
       "POST /api/local/health HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, "
       "identity\r\n\r\n" +
           smuggled},
      {"Content-Length as a list of equal numbers",
       "POST /Action/front HTTP/1.1\r\nHost: x\r\nContent-Length: 3, 3\r\n\r\nabc" + smuggled},
      {"Content-Length as a list without a space",
       "POST /Action/front HTTP/1.1\r\nHost: x\r\nContent-Length: 3,3\r\n\r\nabc" + smuggled},
      {"Content-Length twice",
       "POST /Action/front HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nContent-Length: 3\r\n"
       "\r\nabc" +
           smuggled},
      {"Content-Length list on the daemon's own route",
       "POST /api/local/delete HTTP/1.1\r\nHost: x\r\nContent-Length: 16, 16\r\n\r\n"
       "{\"name\":\"alpha\"}"},
  };
  for (const auto& c : cases) {
    Conn conn(d.port());
    conn.Send(c.raw);
    StringResponse r = conn.Read();
    EXPECT_EQ(r.result_int(), 400) << c.what;
    // The status alone is not enough: on a connection left open, the bytes after the refused
    // header would be parsed as a request.
    EXPECT_TRUE(conn.Closed()) << c.what;
    EXPECT_TRUE(fs::DirExists(theme::Store(d.engine().ThemeRoot).dir("alpha"))) << c.what;
  }
  // Checked once after the loop, since a request passed on in any of the cases would still be on
  // record.
  EXPECT_TRUE(router->requests().empty());

  // Letter case is no reason to refuse.
  StringResponse r =
      Fetch(d.port(),
            "POST /Action/ok HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: Chunked\r\n\r\n"
            "2\r\nok\r\n0\r\n\r\n");
  EXPECT_EQ(r.result_int(), 200);
  auto got = router->requests();
  // The record still holds everything since the start of the test, so a count of one also shows
  // that nothing arrived late from the cases above.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].target(), "/Action/ok");
  // The router sees the content of the chunk, without the size line "2" or the closing "0".
  EXPECT_EQ(got[0].body(), "ok");
}

TEST(HostileRequestTest, BrokenChunkIsTheClientsFault) {
  auto router = RecordingRouter();
  TestDaemon d({.upstream = router->url()});
  LogCapture log;
  // "zz" is not a hexadecimal number and so cannot be a chunk size. The body breaks while it is
  // being passed on, and the answer has to be 400, not the 502 that stands for a failing router.
  StringResponse r = Fetch(d.port(),
                           "POST /Action/call HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n"
                           "\r\nzz\r\nabc\r\n0\r\n\r\n");
  EXPECT_EQ(r.result_int(), 400);
  EXPECT_EQ(r["X-Content-Type-Options"], "nosniff");
  // The whole list is compared, so a further line, such as one that blames the router, would fail
  // the test too.
  EXPECT_EQ(log.Lines(),
            std::vector<std::string>{"http: bad request body from 127.0.0.1: bad chunk"});
  ExpectAlive(d);
}

// Names that the file system would read as another name, or that would
// forge a log line or read as another name on screen.
TEST(HostileRequestTest, NamesWithControlCharactersNeverReachTheStore) {
  auto router = RecordingRouter();
  TestDaemon d({.upstream = router->url(), .auth = kLoggedIn});
  // A valid theme goes in first, so that the names below have something to hit: "alpha" followed
  // by a null byte is plain "alpha" to a function that reads C strings.
  ASSERT_EQ(Fetch(d.port(), Upload(ThemeZip(R"({"name":"alpha"})"))).result_int(), 200);
  ASSERT_TRUE(fs::FileExists(theme::Store(d.engine().ThemeRoot).dir("alpha") + "/www/index.html"));
  // Taken after that upload, so alpha's files are part of the state that no later request may
  // change.
  const std::string before = TreeListing(d.dir().path());
  // The JSON escapes in raw become real control characters once parsed, while message is a raw
  // string and holds the visible form, "\x00" as four characters. U+202E reverses the direction of
  // the text after it, so "ahpla" would show on screen as "alpha".
  struct Case {
    std::string raw;
    std::string message;
  } cases[] = {
      {Upload(ThemeZip(R"({"name":"active\u0000"})"), "?overwrite=1"),
       R"(非法主题名（含控制字符）: "active\x00")"},
      {Upload(ThemeZip(R"({"name":"official\u0000"})"), "?overwrite=1"),
       R"(非法主题名（含控制字符）: "official\x00")"},
      {Upload(ThemeZip(R"({"name":"alpha\u0000"})"), "?overwrite=1"),
       R"(非法主题名（含控制字符）: "alpha\x00")"},
      {Upload(ThemeZip(R"({"name":"x\r\n2026/01/01 00:00:00 theme removed: alpha"})")),
       R"(非法主题名（含控制字符）: "x\r\n2026/01/01 00:00:00 theme removed: alpha")"},
      {Upload(ThemeZip(R"({"name":"\u202eahpla"})")), R"(非法主题名（含控制字符）: "\u202eahpla")"},
      {Upload(ThemeZip(R"({"name":"beta","overlay":["json/menu.json\u0000"]})")),
       R"(overlay "json/menu.json\x00": 非法路径（含控制字符）: "json/menu.json\x00")"},
      {Post("/api/local/delete", R"({"name":"alpha\u0000"})"),
       R"(非法主题名（含控制字符）: "alpha\x00")"},
      {Post("/api/local/delete", R"({"name":"\u0000"})"), R"(非法主题名（含控制字符）: "\x00")"},
      {Post("/api/local/delete", R"({"name":"alpha\n"})"),
       R"(非法主题名（含控制字符）: "alpha\n")"},
  };
  for (const auto& c : cases) {
    // A new capture for each case, so the lines checked below belong to this request alone.
    LogCapture log;
    StringResponse r = Fetch(d.port(), c.raw);
    EXPECT_EQ(r.result_int(), 400) << c.message;
    // Parsing undoes the escaping of the JSON body, so the comparison is with the message itself.
    EXPECT_EQ(Json::parse(r.body())["message"], c.message);
    for (const std::string& line : log.Lines()) {
      // The null byte is appended as a char, because a literal passed as a C string would end
      // before it and the search would miss it.
      EXPECT_EQ(line.find_first_of("\r\n"s + '\0'), std::string::npos) << Quote(line);
    }
    ExpectAlive(d);
    // Compares the daemon's whole directory, so files left behind by a half-finished upload would
    // show as well as a changed theme.
    EXPECT_EQ(TreeListing(d.dir().path()), before) << c.message;
  }
}

TEST(HostileRequestTest, LogLinesCarryNoLineBreaks) {
  LogCapture log;
  // The text tries two things: a line break, to start what looks like an entry of its own, and ESC
  // [2K, which makes a terminal erase the line. Both have to come out as visible characters within
  // one line.
  logf("upload rejected: %s", "x\r\n2026/01/01 00:00:00 theme removed: alpha\x1b[2K");
  EXPECT_EQ(log.Lines(),
            std::vector<std::string>{
                "upload rejected: x\\r\\n2026/01/01 00:00:00 theme removed: alpha\\x1b[2K"});
}

TEST(HostileRequestTest, EveryAnswerCarriesNosniff) {
  auto router = RecordingRouter();
  // This login check refuses everyone, so the 200 for the health route also shows that it needs no
  // login.
  TestDaemon d({.upstream = router->url(),
                .auth = [](const RequestHeader&) { return Error::New("会话已过期，请重新登录"); }});
  // Collects answers of many kinds: success, redirect, wrong method, no login, foreign origin, a
  // broken escape in the path and a line that is not HTTP. The delete with a foreign Origin fails
  // the login check as well, so its 403 shows that the origin is judged first.
  struct Case {
    std::string raw;
    int status;
  } cases[] = {
      {Get("/api/local/health"), 200},
      {Get("/api/local//health?x=1"), 301},
      {Get("/index.html"), 200},
      {Get("/api/local/upload"), 405},
      {Post("/api/local/delete", "{}"), 401},
      {Post("/api/local/delete", "{}", "Origin: http://evil.example\r\n"), 403},
      {"GET /a%zz HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"BLAH\r\n\r\n", 400},
  };
  for (const auto& c : cases) {
    StringResponse r = Fetch(d.port(), c.raw);
    EXPECT_EQ(r.result_int(), c.status) << c.raw;
    EXPECT_EQ(r["X-Content-Type-Options"], "nosniff") << c.raw;
  }
  // A second daemon is needed for the gateway error, because the first one's router always
  // answers. Nothing listens on this port, so the request cannot be passed on and the daemon has
  // to make the 502 itself.
  TestDaemon down(
      {.upstream = "http://127.0.0.1:" + std::to_string(vt::http::testing::DeadPort())});
  StringResponse r = Fetch(down.port(), Get("/Action/call"));
  EXPECT_EQ(r.result_int(), 502);
  EXPECT_EQ(r["X-Content-Type-Options"], "nosniff");
}

}  // namespace
}  // namespace vt::server
