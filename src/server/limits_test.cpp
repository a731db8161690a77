// The daemon under clients that stall, leave, crowd in or sit idle: stalled
// transfers and idle connections end after their (here short) time-outs, a
// client that goes away takes its connection to the router with it, one
// address cannot hold more than its share of connections, running out of
// descriptors closes waiting connections or refuses newcomers at once, and
// busy workers never hold the answers of the I/O thread.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <boost/asio/write.hpp>

#include "server/server.h"
#include "server/server_testutil.h"
#include "util/json.h"
#include "util/tempdir_testutil.h"

namespace vt::server {
namespace {

namespace beast = boost::beast;
using namespace std::chrono_literals;
using net::Socket;
using testing::Conn;
using testing::Fetch;
using testing::Get;
using testing::Peer;
using testing::StringResponse;
using testing::TestDaemon;

const AuthCheckFunc kLoggedIn = [](const RequestHeader&) { return Error(); };

// A router that reads a request header, writes `reply` (maybe nothing, maybe
// part of an answer) and then waits for the daemon to end the connection,
// which `ended` reports.
struct StallingRouter {
  explicit StallingRouter(std::string reply)
      : peer([this, reply](Socket& s, beast::flat_buffer& buf) {
          http::request_parser<http::empty_body> p;
          beast::error_code ec;
          http::read_header(s, buf, p, ec);
          boost::asio::write(s, boost::asio::buffer(reply), ec);
          s.SetDeadline(net::Clock::now() + 10s);
          char sink[4096];
          while (!ec) s.ReadSome(sink, sizeof sink, ec);
          if (ec != boost::asio::error::timed_out) ended.set_value();
        }) {}
  bool Ended() { return ended_seen.wait_for(5s) == std::future_status::ready; }

  std::promise<void> ended;
  std::shared_future<void> ended_seen = ended.get_future().share();
  Peer peer;
};

// Whatever arrives on the connection until the daemon closes it, or "<open>"
// when it stays open for 5 s.
std::string UntilClosed(Conn& c) {
  std::string got;
  for (auto until = net::Clock::now() + 5s; net::Clock::now() < until;) {
    std::string more = c.ReadSome(4096, 100);
    if (!more.empty()) {
      got += more;
    } else if (c.Closed(50)) {
      return got;
    }
  }
  return "<open>";
}

// Reads until `text` has arrived; false when it has not within 5 s.
bool Await(Conn& c, std::string_view text) {
  std::string seen;
  for (auto until = net::Clock::now() + 5s; net::Clock::now() < until;) {
    seen += c.ReadSome(4096, 100);
    if (seen.find(text) != std::string::npos) return true;
  }
  return false;
}

// Whether a fresh connection from `from` gets a health answer within 5 s,
// once the daemon has seen earlier ones close.
bool ServedSoon(const TestDaemon& d, const std::string& from) {
  for (int i = 0; i < 100; ++i) {
    Conn c(d.port(), from);
    c.Send(Get("/api/local/health"));
    if (c.Read().result_int() == 200) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

TEST(DaemonLimitsTest, RouterConnectionEndsWithTheExchange) {
  const http::Limits stall_short{.stall_timeout = 300ms};
  const std::string body_cut =
      "POST /Action/up HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n0123";
  const std::string part_answer = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nfirst part";
  enum Then { kClientLeaves, kDaemonCloses, kStaysOpen };
  struct Case {
    const char* what;
    http::Limits limits;
    std::string request;
    std::string reply;     // what the router writes after the request header
    std::string answered;  // what the client gets first ("" for nothing)
    Then then;
  } cases[] = {
      {"request body stalls", stall_short, body_cut, "", "", kDaemonCloses},
      {"router silent", stall_short, Get("/Action/slow"), "", "502 Bad Gateway", kStaysOpen},
      {"answer stalls", stall_short, Get("/Action/slow"), part_answer, "first part", kDaemonCloses},
      {"client leaves mid-body", {}, body_cut, "", "", kClientLeaves},
      {"client leaves before the answer", {}, Get("/Action/slow"), "", "", kClientLeaves},
      {"client leaves mid-answer",
       {},
       Get("/Action/slow"),
       part_answer,
       "first part",
       kClientLeaves},
  };
  for (const auto& c : cases) {
    StallingRouter router(c.reply);
    TestDaemon d({.upstream = router.peer.url(), .limits = c.limits});
    Conn conn(d.port());
    conn.Send(c.request);
    if (!c.answered.empty()) {
      EXPECT_TRUE(Await(conn, c.answered)) << c.what;
    }
    if (c.then == kClientLeaves) conn.socket().Close();
    if (c.then == kDaemonCloses) {
      EXPECT_NE(UntilClosed(conn), "<open>") << c.what;
    }
    EXPECT_TRUE(router.Ended()) << c.what << ": the router's connection is still open";
  }
}

TEST(DaemonLimitsTest, StalledUploadIsRefused) {
  TestDaemon d({.auth = kLoggedIn, .limits = {.stall_timeout = 300ms}});
  Conn c(d.port());
  c.Send(
      "POST /api/local/upload HTTP/1.1\r\nHost: h\r\n"
      "Content-Type: multipart/form-data; boundary=b\r\nContent-Length: 1000\r\n\r\n--b\r\n");
  StringResponse r = c.Read();
  EXPECT_EQ(r.result_int(), 400);
  EXPECT_EQ(Json::parse(r.body())["message"], "读取上传内容失败：multipart: NextPart: i/o timeout");
  EXPECT_TRUE(c.Closed());
}

TEST(DaemonLimitsTest, WaitingConnectionsCloseOnTime) {
  TestDaemon d({.limits = {.header_timeout = 300ms, .idle_timeout = 300ms}});
  {
    Conn silent(d.port());
    EXPECT_EQ(UntilClosed(silent), "") << "a connection that never sends";
  }
  {
    Conn idle(d.port());
    idle.Send(Get("/api/local/health"));
    EXPECT_EQ(idle.Read().result_int(), 200);
    EXPECT_EQ(UntilClosed(idle), "") << "a kept-alive connection left idle";
  }
  Conn trickle(d.port());
  trickle.Send("GET /api/local/health HTTP/1.1\r\n");
  bool closed = false;
  for (int i = 0; i < 60 && !closed; ++i) {
    trickle.Send("X: y\r\n");  // a byte now and then never extends the header's time
    closed = trickle.Closed(50);
  }
  EXPECT_TRUE(closed) << "a header trickled past its time-out";
}

TEST(DaemonLimitsTest, OneAddressCannotTakeEveryConnection) {
  TestDaemon d({.limits = {.max_conns_per_client = 2}});
  auto health = [&](Conn& c) {
    c.Send(Get("/api/local/health"));
    return c.Read().result_int();
  };
  auto first = std::make_unique<Conn>(d.port(), "127.0.0.2");
  Conn second(d.port(), "127.0.0.2");
  ASSERT_EQ(health(*first), 200);
  ASSERT_EQ(health(second), 200);
  Conn third(d.port(), "127.0.0.2");
  third.Send(Get("/api/local/health"));
  EXPECT_EQ(UntilClosed(third), "") << "the third connection from one address";
  Conn other(d.port(), "127.0.0.3");
  EXPECT_EQ(health(other), 200) << "another address";

  // A connection that closes makes room for the next.
  first.reset();
  EXPECT_TRUE(ServedSoon(d, "127.0.0.2"));
}

// A probe that holds every status request until released.
struct HeldProbe {
  std::mutex mu;
  std::condition_variable cv;
  int waiting = 0;
  bool released = false;

  int operator()() {
    std::unique_lock<std::mutex> lock(mu);
    ++waiting;
    cv.notify_all();
    cv.wait(lock, [&] { return released; });
    return 200;
  }
  bool AwaitWaiting(int n) {
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, 5s, [&] { return waiting >= n; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mu);
    released = true;
    cv.notify_all();
  }
};

TEST(DaemonLimitsTest, BusyWorkersDoNotHoldTheIOThread) {
  auto router = Peer::Answering([](const auto&) { return http::testing::Answer(200, "router"); });
  HeldProbe probe;
  TestDaemon d(
      {.upstream = router->url(), .probe = [&] { return probe(); }, .limits = {.max_workers = 1}});
  Conn held(d.port()), queued(d.port());
  held.Send(Get("/api/local/status"));
  ASSERT_TRUE(probe.AwaitWaiting(1));
  queued.Send(Get("/api/local/themes"));
  EXPECT_EQ(Fetch(d.port(), Get("/api/local/health")).result_int(), 200);
  EXPECT_EQ(Fetch(d.port(), Get("/")).result_int(), 200);
  EXPECT_EQ(Fetch(d.port(), Get("/Action/call")).body(), "router");
  probe.Release();
  EXPECT_EQ(held.Read().result_int(), 200);
  EXPECT_EQ(queued.Read().result_int(), 200);
}

TEST(DaemonLimitsTest, SlowReadersOfThemeFilesHoldNoWorker) {
  // Two workers, one of them for theme files: a reader that stops reading
  // once held a worker for the stall time-out, so two would shut the
  // switcher out for 30 s.
  TestDaemon d({.limits = {.max_workers = 2, .bounded_running = 1}});
  const std::string www = d.dir() / "store/aurora/www";
  vt::testing::WriteFile(d.dir() / "store/aurora/theme.json", R"({"name":"aurora"})");
  const std::string big(8 << 20, 'x');
  vt::testing::WriteFile(www + "/index.html", "<body>" + big + "</body>");
  vt::testing::WriteFile(www + "/static/big.js", big);
  vt::testing::WriteFile(www + "/static/app.css", "a{}");
  const std::string cookie = "Cookie: vorel_preview=aurora\r\n";

  std::vector<std::unique_ptr<Conn>> readers;
  for (int i = 0; i < 32; ++i) {
    readers.push_back(
        std::make_unique<Conn>(d.preview_port(), "127.0.0." + std::to_string(2 + i % 4)));
    const int small = 4096;
    ::setsockopt(readers.back()->socket().fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    readers.back()->Send(Get(i % 2 == 0 ? "/static/big.js" : "/", cookie));
  }
  for (auto& r : readers) EXPECT_EQ(r->ReadSome(15), "HTTP/1.1 200 OK");

  EXPECT_EQ(Fetch(d.port(), Get("/api/local/themes")).result_int(), 200);
  EXPECT_EQ(Fetch(d.port(), Get("/api/local/preview/aurora")).result_int(), 404);
  Conn fresh(d.preview_port(), "127.0.0.9");
  fresh.Send(Get("/static/app.css", cookie));
  EXPECT_EQ(fresh.Read().body(), "a{}");
}

TEST(DaemonLimitsTest, RunningOutOfConnectionsClosesWaitingOnesFirst) {
  HeldProbe probe;
  TestDaemon d({.probe = [&] { return probe(); }, .limits = {.max_conns = 3}});
  auto health = [&](Conn& c) {
    c.Send(Get("/api/local/health"));
    return c.Read().result_int();
  };
  {
    // Three kept-alive connections wait for a request: the oldest makes room.
    std::vector<std::unique_ptr<Conn>> idle;
    for (int i = 0; i < 3; ++i) {
      idle.push_back(std::make_unique<Conn>(d.port()));
      ASSERT_EQ(health(*idle.back()), 200);
    }
    Conn newcomer(d.port());
    EXPECT_EQ(health(newcomer), 200);
    EXPECT_EQ(UntilClosed(*idle[0]), "") << "the oldest waiting connection";
    EXPECT_EQ(health(*idle[2]), 200) << "a younger one";
  }
  // Three connections busy with a request: the newcomer is refused at once.
  std::vector<std::unique_ptr<Conn>> busy;
  for (int i = 0; i < 3; ++i) {
    busy.push_back(std::make_unique<Conn>(d.port()));
    busy.back()->Send(Get("/api/local/status"));
  }
  ASSERT_TRUE(probe.AwaitWaiting(3));
  Conn refused(d.port());
  refused.Send(Get("/api/local/health"));
  EXPECT_EQ(UntilClosed(refused), "");
  probe.Release();
  for (auto& c : busy) EXPECT_EQ(c->Read().result_int(), 200);
  busy.clear();
  EXPECT_TRUE(ServedSoon(d, "127.0.0.1"));
}

// Takes every descriptor the process may open, and gives them back.
class DescriptorsTaken {
 public:
  DescriptorsTaken() {
    ::getrlimit(RLIMIT_NOFILE, &old_);
    rlimit low = old_;
    low.rlim_cur = std::min<rlim_t>(old_.rlim_cur, 512);
    ::setrlimit(RLIMIT_NOFILE, &low);
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) held_.push_back(fd);
  }
  ~DescriptorsTaken() {
    for (int fd : held_) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &old_);
  }
  // Gives one back, for the test's own client socket.
  void GiveOne() {
    ::close(held_.back());
    held_.pop_back();
  }

 private:
  rlimit old_{};
  std::vector<int> held_;
};

// GCC says so with __SANITIZE_ADDRESS__, clang (before 15) only through
// __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define VT_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VT_ADDRESS_SANITIZER 1
#endif
#endif

TEST(DaemonLimitsTest, NoDescriptorLeftClosesAWaitingConnectionOrRefuses) {
#ifdef VT_ADDRESS_SANITIZER
  // With no descriptor left, UBSan's vptr check, which probes memory
  // through a pipe as well, reports a sound object as "invalid vptr".
  GTEST_SKIP() << "the sanitizers check memory through a pipe, which needs descriptors";
#endif
  for (bool with_idle : {true, false}) {
    TestDaemon d;
    std::unique_ptr<Conn> idle;
    if (with_idle) {
      idle = std::make_unique<Conn>(d.port());
      idle->Send(Get("/api/local/health"));
      ASSERT_EQ(idle->Read().result_int(), 200);
    }
    {
      DescriptorsTaken taken;
      taken.GiveOne();
      Conn newcomer(d.port());
      newcomer.Send(Get("/api/local/health"));
      if (with_idle) {
        EXPECT_EQ(newcomer.Read().result_int(), 200) << "served in place of the idle one";
        EXPECT_EQ(UntilClosed(*idle), "");
      } else {
        EXPECT_EQ(UntilClosed(newcomer), "") << "refused at once with the spare descriptor";
      }
    }
    EXPECT_EQ(Fetch(d.port(), Get("/api/local/health")).result_int(), 200);
  }
}

}  // namespace
}  // namespace vt::server
