/*
 * Answers HTTP requests on loopback with whatever a handler returns: one thread accepts, and each
 * connection gets its own thread that reads the head, records it, asks the handler and closes. The
 * loops wait in short polls or sleeps and check stop_ between them, which is how the destructor
 * ends them. mu_ guards the recorded heads and the thread list, but not the handler, which may run
 * on several threads at once.
 */
#include "util/http_peer_testutil.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace vt::testing {

namespace {

int BindLoopback(int* port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // The port stays zero, so the kernel picks a free one and getsockname reads it back.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    throw std::runtime_error("bind");
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  *port = ntohs(addr.sin_port);
  return fd;
}

}  // namespace

int UnusedPort() {
  int port = 0;
  int fd = BindLoopback(&port);
  ::close(fd);
  return port;
}

HttpPeer::HttpPeer(Handler handler) : handler_(std::move(handler)) {
  listen_fd_ = BindLoopback(&port_);
  ::listen(listen_fd_, 64);
  acceptor_ = std::thread([this] {
    for (;;) {
      pollfd p{listen_fd_, POLLIN, 0};
      int n = ::poll(&p, 1, 50);
      if (stop_) return;
      if (n <= 0) continue;
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard<std::mutex> lock(mu_);
      threads_.emplace_back([this, fd] { Serve(fd); });
    }
  });
}

HttpPeer::~HttpPeer() {
  stop_ = true;
  // The acceptor goes first, so no thread can be added after the swap. The others are joined
  // without mu_ held, since Serve takes it to record a head.
  acceptor_.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mu_);
    threads.swap(threads_);
  }
  for (auto& t : threads) t.join();
  ::close(listen_fd_);
}

std::string HttpPeer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> HttpPeer::heads() const {
  std::lock_guard<std::mutex> lock(mu_);
  return heads_;
}

std::string HttpPeer::Response(int status, const std::string& body, const std::string& headers) {
  // Each line in headers must bring its own CRLF, as Content-Length follows directly.
  return "HTTP/1.1 " + std::to_string(status) + " X\r\n" + headers +
         "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

void HttpPeer::Serve(int fd) {
  std::string head;
  char buf[4096];
  // Also ends when the client closes early; the handler then gets the partial head. Body bytes
  // read along with the head stay in it.
  while (head.find("\r\n\r\n") == std::string::npos && !stop_) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    head.append(buf, static_cast<size_t>(n));
  }
  ++requests_;
  {
    std::lock_guard<std::mutex> lock(mu_);
    heads_.push_back(head);
  }
  std::optional<std::string> answer = handler_(head);
  if (answer) {
    ::send(fd, answer->data(), answer->size(), MSG_NOSIGNAL);
  } else {
    while (!stop_) ::usleep(20000);
  }
  ::close(fd);
}

}  // namespace vt::testing
