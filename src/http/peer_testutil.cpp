/*
 * Runs a small HTTP server inside the test process, with one thread that accepts and one more for
 * each connection. The connection threads run the script and take themselves off the list of open
 * descriptors when it returns; the destructor uses that list to wake those still blocked.
 * Answering builds on this with a script that loops over requests on a kept-alive connection and
 * records each one.
 */
#include "http/peer_testutil.h"

#include <sys/socket.h>

#include <stdexcept>

namespace vt::http::testing {

namespace beast = boost::beast;
namespace {

int PortOf(const std::string& hostport) {
  return std::stoi(hostport.substr(hostport.rfind(':') + 1));
}

}  // namespace

Peer::Peer(Script script) : script_(std::move(script)) {
  auto l = net::Listener::Listen("127.0.0.1", "0");
  if (!l.ok()) throw std::runtime_error(l.error().message());
  listener_ = std::move(*l);
  port_ = PortOf(listener_.LocalAddress());
  acceptor_ = std::thread([this] {
    for (;;) {
      auto s = listener_.Accept();
      if (!s.ok() || stopping_) return;
      std::lock_guard<std::mutex> lock(mu_);
      fds_.push_back(s->fd());
      conns_.emplace_back([this, sock = std::move(*s)]() mutable {
        beast::flat_buffer buf;
        // Connections run the same script object at the same time, so state it captures needs its
        // own lock.
        script_(sock, buf);
        std::lock_guard<std::mutex> lock(mu_);
        // The descriptor leaves the list before it is closed, both under the lock, so the
        // destructor cannot shut down a number that has been reused.
        std::erase(fds_, sock.fd());
        sock.Close();
      });
    }
  });
}

std::unique_ptr<Peer> Peer::Answering(std::function<StringResponse(const StringRequest&)> respond) {
  auto recorded = std::make_shared<Recorded>();
  auto peer = std::make_unique<Peer>([recorded, respond](net::Socket& s, beast::flat_buffer& buf) {
    for (;;) {
      http::request_parser<http::string_body> p;
      p.body_limit(boost::none);
      beast::error_code ec;
      http::read(s, buf, p, ec);
      if (ec) return;
      StringRequest req = p.release();
      {
        std::lock_guard<std::mutex> lock(recorded->mu);
        // Recorded before the answer goes out, so a test that has its answer also finds the
        // request.
        recorded->requests.push_back(req);
      }
      StringResponse res = respond(req);
      res.prepare_payload();
      http::write(s, res, ec);
      if (ec || !req.keep_alive()) return;
    }
  });
  peer->recorded_ = recorded;
  return peer;
}

Peer::~Peer() {
  stopping_ = true;
  listener_.Shutdown();
  // Once the acceptor has ended, conns_ no longer grows. The joins below run without the lock,
  // since each connection thread needs it to finish.
  acceptor_.join();
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
  }
  for (auto& t : conns_) t.join();
}

std::vector<StringRequest> Peer::requests() const {
  std::lock_guard<std::mutex> lock(recorded_->mu);
  return recorded_->requests;
}

int DeadPort() {
  auto l = net::Listener::Listen("127.0.0.1", "0");
  if (!l.ok()) throw std::runtime_error(l.error().message());
  return PortOf(l->LocalAddress());  // closed again when l goes
}

StringResponse Answer(int status, std::string body,
                      std::vector<std::pair<std::string, std::string>> fields) {
  StringResponse res{static_cast<http::status>(status), 11};
  for (const auto& [name, value] : fields) res.set(name, value);
  res.body() = std::move(body);
  return res;
}

}  // namespace vt::http::testing
