// The connection server with route tables of its own: each listener serves
// its own table on the one I/O thread, a fault in a route ends only its
// request, wherever the route runs, bounded work keeps to its share, and a
// drain lets the work under way finish while it closes everything else.
#include "http/conn_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <boost/asio/write.hpp>

#include "http/route_table.h"
#include "util/logger.h"

namespace vt::http {
namespace {

namespace beast = boost::beast;

// A ConnServer over listeners on ephemeral loopback ports, serving on a
// thread of its own while it lives.
class Served {
 public:
  explicit Served(std::vector<HandlerFunc> tables, Limits limits = {}) : server_(limits) {
    for (auto& table : tables) {
      auto l = net::Listener::Listen("127.0.0.1", "0");
      if (!l.ok()) throw std::runtime_error(l.error().message());
      listeners_.push_back(std::make_unique<net::Listener>(std::move(*l)));
      const std::string addr = listeners_.back()->LocalAddress();
      ports_.push_back(addr.substr(addr.rfind(':') + 1));
      server_.Add(*listeners_.back(), std::move(table));
    }
    thread_ = std::thread([this] {
      server_.Serve().IgnoreError("judged by its answers and by returning");
      returned_ = true;
    });
  }
  ~Served() {
    server_.Stop();
    thread_.join();
  }
  ConnServer& server() { return server_; }
  const std::string& port(size_t i = 0) const { return ports_[i]; }
  // Whether Serve has returned, waiting up to `ms` for it.
  bool Returned(int ms) {
    for (auto until = net::Clock::now() + std::chrono::milliseconds(ms);
         net::Clock::now() < until;) {
      if (returned_) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return returned_;
  }

  // One GET on a fresh connection: status and body ("" and 0 for none).
  std::pair<int, std::string> Get(size_t port_index, const std::string& target) {
    auto s = net::Socket::Connect("127.0.0.1", ports_[port_index],
                                  net::Clock::now() + std::chrono::seconds(5));
    if (!s.ok()) return {0, ""};
    s->SetDeadline(net::Clock::now() + std::chrono::seconds(5));
    const std::string raw = "GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n";
    beast::error_code ec;
    boost::asio::write(*s, boost::asio::buffer(raw), ec);
    beast::flat_buffer buf;
    http::response<http::string_body> res;
    http::read(*s, buf, res, ec);
    if (ec) return {0, ""};
    return {res.result_int(), res.body()};
  }

 private:
  ConnServer server_;
  std::vector<std::unique_ptr<net::Listener>> listeners_;
  std::vector<std::string> ports_;
  std::thread thread_;
  std::atomic<bool> returned_{false};
};

Outcome Text(std::string body) { return Outcome::Answer(TextResponse(http::status::ok, body)); }

// A client connection from a loopback address of its choosing; every wait is
// bounded by 5 s.
class Client {
 public:
  Client(const std::string& port, const std::string& from = "127.0.0.1") {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{}, to{};
    addr.sin_family = to.sin_family = AF_INET;
    ::inet_pton(AF_INET, from.c_str(), &addr.sin_addr);
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    to.sin_port = htons(static_cast<uint16_t>(std::stoi(port)));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      ::close(fd);
      return;
    }
    sock_ = net::Socket(fd);
  }
  bool connected() const { return sock_.is_open(); }
  void Send(std::string_view raw) {
    sock_.SetDeadline(net::Clock::now() + std::chrono::seconds(5));
    beast::error_code ec;
    boost::asio::write(sock_, boost::asio::buffer(raw.data(), raw.size()), ec);
  }
  void Get(const std::string& target) { Send("GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n"); }
  // The next answer's status and body; 0 when none came.
  std::pair<int, std::string> Read() {
    sock_.SetDeadline(net::Clock::now() + std::chrono::seconds(5));
    http::response<http::string_body> res;
    beast::error_code ec;
    http::read(sock_, buf_, res, ec);
    if (ec) return {0, ""};
    return {res.result_int(), res.body()};
  }
  // Whether the server has closed the connection.
  bool Closed() {
    sock_.SetDeadline(net::Clock::now() + std::chrono::seconds(5));
    char c;
    beast::error_code ec;
    sock_.ReadSome(&c, 1, ec);
    return ec == boost::asio::error::eof || ec == boost::asio::error::connection_reset;
  }

 private:
  net::Socket sock_;
  beast::flat_buffer buf_;
};

// Holds the jobs that pass it until it opens, and counts them.
class Gate {
 public:
  void Pass() {
    std::unique_lock<std::mutex> lock(mu_);
    ++arrived_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return open_; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  // Whether n jobs have arrived, waiting up to 5 s.
  bool Arrived(int n) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(5), [&] { return arrived_ >= n; });
  }
  int arrived() {
    std::lock_guard<std::mutex> lock(mu_);
    return arrived_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int arrived_ = 0;
  bool open_ = false;
};

// Opens the gate when the test ends, however it ends, before the server it
// holds is stopped.
struct OpenOnExit {
  Gate& gate;
  ~OpenOnExit() { gate.Open(); }
};

// A job on a worker that answers `body` once the gate is open.
WorkFunc Held(Gate& gate, std::string body) {
  return [&gate, body](Exchange& ex) {
    gate.Pass();
    ex.Write(TextResponse(http::status::ok, body));
  };
}

TEST(ConnServerTest, EachListenerServesItsOwnTable) {
  RouteTable main, other;
  main.Handle("/", [](const RequestHeader&) { return Text("main"); });
  other.Handle("/", [](const RequestHeader&) {
    return Outcome::Work([](Exchange& ex) { ex.Write(TextResponse(http::status::ok, "other")); });
  });
  Served s({main, other});
  EXPECT_EQ(s.Get(0, "/x"), std::make_pair(200, std::string("main")));
  EXPECT_EQ(s.Get(1, "/x"), std::make_pair(200, std::string("other")));
}

TEST(ConnServerTest, FaultInARouteEndsOnlyItsRequest) {
  std::mutex mu;
  std::vector<std::string> lines;
  redirectLog([&](std::string_view line) {
    std::lock_guard<std::mutex> lock(mu);
    lines.emplace_back(line.substr(20));  // after the time stamp
    return true;
  });
  RouteTable r;
  r.Handle("/io",
           [](const RequestHeader&) -> Outcome { throw std::runtime_error("on the I/O thread"); });
  r.Handle("/worker", [](const RequestHeader&) {
    return Outcome::Work([](Exchange&) { throw std::runtime_error("on a worker"); });
  });
  r.Handle("/", [](const RequestHeader&) { return Text("alive"); });
  {
    Served s({r});
    for (const char* target : {"/io", "/worker"}) {
      EXPECT_EQ(s.Get(0, target).first, 500) << target;
      EXPECT_EQ(s.Get(0, "/"), std::make_pair(200, std::string("alive"))) << target;
    }
  }
  redirectLog(nullptr);
  ASSERT_EQ(lines.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(lines[i].rfind("http: panic serving 127.0.0.1:", 0), 0u) << lines[i];
  }
  EXPECT_NE(lines[0].find(": on the I/O thread\n"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find(": on a worker\n"), std::string::npos) << lines[1];
}

TEST(ConnServerTest, BoundedWorkKeepsToItsShareAndTheRestIsRefusedAtOnce) {
  Gate gate;
  RouteTable r;
  r.Handle("/file", [&](const RequestHeader&) { return Outcome::Bounded(Held(gate, "file")); });
  r.Handle("/api", [&](const RequestHeader&) {
    return Outcome::Work([](Exchange& ex) { ex.Write(TextResponse(http::status::ok, "api")); });
  });
  r.Handle("/", [](const RequestHeader&) { return Text("ping"); });
  Served s({r}, Limits{.max_workers = 4,
                       .bounded_running = 2,
                       .bounded_running_per_client = 1,
                       .bounded_waiting = 3,
                       .bounded_waiting_per_client = 2});
  OpenOnExit open{gate};
  // The I/O thread has routed every request sent before this answer.
  auto routed = [&] { return s.Get(0, "/") == std::make_pair(200, std::string("ping")); };

  std::vector<std::unique_ptr<Client>> held;
  auto send = [&](const std::string& from) {
    held.push_back(std::make_unique<Client>(s.port(), from));
    held.back()->Get("/file");
    return held.back().get();
  };
  send("127.0.0.2");  // runs
  ASSERT_TRUE(gate.Arrived(1));
  send("127.0.0.2");  // waits: the address has a job running
  send("127.0.0.2");  // waits
  ASSERT_TRUE(routed());
  Client* over_share = send("127.0.0.2");
  EXPECT_EQ(over_share->Read().first, 503) << "two of the address's jobs wait already";
  held.pop_back();
  send("127.0.0.3");  // runs
  ASSERT_TRUE(gate.Arrived(2));
  send("127.0.0.3");  // waits: three wait now
  ASSERT_TRUE(routed());
  Client newcomer(s.port(), "127.0.0.4");
  newcomer.Get("/file");
  EXPECT_EQ(newcomer.Read().first, 503) << "the queue is full";

  // Other work keeps its workers.
  Client api(s.port(), "127.0.0.5");
  api.Get("/api");
  EXPECT_EQ(api.Read(), std::make_pair(200, std::string("api")));
  EXPECT_EQ(gate.arrived(), 2);

  gate.Open();
  for (auto& c : held) EXPECT_EQ(c->Read(), std::make_pair(200, std::string("file")));
}

TEST(ConnServerTest, DrainLetsTheWorkFinishAndClosesTheRest) {
  Gate gate;
  RouteTable r;
  r.Handle("/held", [&](const RequestHeader&) { return Outcome::Work(Held(gate, "done")); });
  r.Handle("/", [](const RequestHeader&) { return Text("hi"); });
  Served s({r});
  OpenOnExit open{gate};
  Client held(s.port());
  held.Get("/held");
  ASSERT_TRUE(gate.Arrived(1));
  Client kept(s.port());
  kept.Get("/");
  ASSERT_EQ(kept.Read(), std::make_pair(200, std::string("hi")));
  Client silent(s.port());
  Client half(s.port());
  half.Send("GET / HTTP/1.1\r\n");
  ASSERT_EQ(s.Get(0, "/").first, 200);  // the half header has been read

  s.server().Drain(std::chrono::seconds(5));
  EXPECT_TRUE(kept.Closed()) << "kept alive and waiting";
  EXPECT_TRUE(silent.Closed()) << "waiting for its first request";
  EXPECT_FALSE(Client(s.port()).connected()) << "no longer listening";
  half.Send("Host: x\r\n\r\n");
  EXPECT_EQ(half.Read().first, 503);
  EXPECT_TRUE(half.Closed());
  EXPECT_FALSE(s.Returned(100)) << "a request is still on a worker";

  gate.Open();
  EXPECT_EQ(held.Read(), std::make_pair(200, std::string("done")));
  EXPECT_TRUE(held.Closed());
  EXPECT_TRUE(s.Returned(5000));
}

TEST(ConnServerTest, DrainClosesEverythingAfterItsGrace) {
  Gate gate;
  RouteTable r;
  r.Handle("/", [&](const RequestHeader&) { return Outcome::Work(Held(gate, "late")); });
  Served s({r});
  OpenOnExit open{gate};
  Client held(s.port());
  held.Get("/");
  ASSERT_TRUE(gate.Arrived(1));
  s.server().Drain(std::chrono::milliseconds(200));
  EXPECT_EQ(held.Read().first, 0) << "closed without an answer";
  EXPECT_FALSE(s.Returned(100)) << "Serve waits for its workers";
  gate.Open();
  EXPECT_TRUE(s.Returned(5000));
}

}  // namespace
}  // namespace vt::http
