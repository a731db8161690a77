// A scripted HTTP peer on an ephemeral loopback port, for tests that need a
// router on the other end: each connection is served on its own thread by a
// script that gets the socket, or by a function from request to answer.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "http/beast.h"
#include "net/socket.h"

namespace vt::http::testing {

using StringRequest = boost::beast::http::request<boost::beast::http::string_body>;
using StringResponse = boost::beast::http::response<boost::beast::http::string_body>;

// A scripted router: serves each connection on its own thread with `script`,
// which gets the socket and the connection's read buffer.
class Peer {
 public:
  using Script = std::function<void(net::Socket&, boost::beast::flat_buffer&)>;
  explicit Peer(Script script);
  // A peer that answers every request with respond(request) and records it.
  static std::unique_ptr<Peer> Answering(
      std::function<StringResponse(const StringRequest&)> respond);
  ~Peer();
  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // What an Answering peer received.
  std::vector<StringRequest> requests() const;

  struct Recorded {
    std::mutex mu;
    std::vector<StringRequest> requests;
  };

 private:
  Script script_;
  net::Listener listener_;
  int port_ = 0;
  std::thread acceptor_;
  mutable std::mutex mu_;
  std::vector<std::thread> conns_;
  std::vector<int> fds_;
  std::shared_ptr<Recorded> recorded_ = std::make_shared<Recorded>();
  std::atomic<bool> stopping_{false};
};

// A port on 127.0.0.1 where nothing listens.
int DeadPort();

// An answer with a status, a body and optional extra header fields.
StringResponse Answer(int status, std::string body = "",
                      std::vector<std::pair<std::string, std::string>> fields = {});

}  // namespace vt::http::testing
