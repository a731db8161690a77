// ConnServer accepts TCP connections and serves HTTP/1.1 on each, one thread
// per connection, synchronously: it reads a request header (10 s from the
// first byte, or from the accept for the first request), hands the request to
// the handler as an Exchange, and keeps the connection for the next request
// while both sides allow it. There are no read, write or idle time-outs after
// the header. Serve runs on the caller's thread; Stop may be called from any
// other thread (tests use it; the daemon serves until it dies).
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>

#include "http/exchange.h"
#include "http/socket.h"

namespace vt::http {

using HandlerFunc = std::function<void(Exchange&)>;

inline constexpr std::chrono::seconds kHeaderTimeout{10};

class ConnServer {
 public:
  explicit ConnServer(HandlerFunc handler) : handler_(std::move(handler)) {}
  ConnServer(const ConnServer&) = delete;
  ConnServer& operator=(const ConnServer&) = delete;
  ~ConnServer() { Stop(); }

  // Accepts until the listener fails for good, and returns that error.
  // Temporary shortages (descriptors, buffers, memory, threads) back off and
  // retry.
  Error Serve(Listener& listener);
  // Ends Serve and every open connection, and waits for their threads.
  void Stop();

 private:
  void ServeConn(Socket sock);
  // Serves requests on one connection until it is to close.
  void ServeRequests(Socket& sock);
  bool Track(int fd);
  void Untrack(int fd);

  HandlerFunc handler_;
  std::mutex mu_;
  std::condition_variable idle_;
  Listener* listener_ = nullptr;  // guarded by mu_
  std::set<int> conns_;           // guarded by mu_
  int threads_ = 0;               // guarded by mu_
  bool stopping_ = false;         // guarded by mu_
};

}  // namespace vt::http
