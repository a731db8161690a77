// A scripted HTTP peer on an ephemeral loopback port, for tests: each
// connection's request head is handed to a handler that returns the raw bytes
// to answer (or nullopt to hold the connection open without answering).
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vt::testing {

class HttpPeer {
 public:
  using Handler = std::function<std::optional<std::string>(const std::string& head)>;
  explicit HttpPeer(Handler handler);
  ~HttpPeer();
  HttpPeer(const HttpPeer&) = delete;
  HttpPeer& operator=(const HttpPeer&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& path = "/") const;
  int requests() const { return requests_.load(); }
  std::vector<std::string> heads() const;

  // "HTTP/1.1 <status> X\r\n<headers>Content-Length: n\r\n\r\n<body>"
  static std::string Response(int status, const std::string& body = "",
                              const std::string& headers = "");

 private:
  void Serve(int fd);

  Handler handler_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  mutable std::mutex mu_;
  std::vector<std::string> heads_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

// A port on 127.0.0.1 where nothing listens (bound, then closed).
int UnusedPort();

}  // namespace vt::testing
