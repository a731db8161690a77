// The connection server with route tables of its own: each listener serves
// its own table on the one I/O thread, and a fault in a route ends only its
// request, wherever the route runs.
#include "http/conn_server.h"

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <thread>

#include <boost/asio/write.hpp>

#include "http/router.h"
#include "util/logger.h"

namespace vt::http {
namespace {

namespace beast = boost::beast;

// A ConnServer over listeners on ephemeral loopback ports, serving on a
// thread of its own while it lives.
class Served {
 public:
  explicit Served(std::vector<HandlerFunc> tables) {
    for (auto& table : tables) {
      auto l = Listener::Listen("127.0.0.1", "0");
      if (!l.ok()) throw std::runtime_error(l.error().message());
      listeners_.push_back(std::make_unique<Listener>(std::move(*l)));
      const std::string addr = listeners_.back()->LocalAddress();
      ports_.push_back(addr.substr(addr.rfind(':') + 1));
      server_.Add(*listeners_.back(), std::move(table));
    }
    thread_ = std::thread([this] { server_.Serve(); });
  }
  ~Served() {
    server_.Stop();
    thread_.join();
  }

  // One GET on a fresh connection: status and body ("" and 0 for none).
  std::pair<int, std::string> Get(size_t port_index, const std::string& target) {
    auto s =
        Socket::Connect("127.0.0.1", ports_[port_index], Clock::now() + std::chrono::seconds(5));
    if (!s.ok()) return {0, ""};
    s->SetDeadline(Clock::now() + std::chrono::seconds(5));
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
  std::vector<std::unique_ptr<Listener>> listeners_;
  std::vector<std::string> ports_;
  std::thread thread_;
};

Outcome Text(std::string body) { return Outcome::Answer(TextResponse(http::status::ok, body)); }

TEST(ConnServerTest, EachListenerServesItsOwnTable) {
  Router main, other;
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
  Router r;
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

}  // namespace
}  // namespace vt::http
