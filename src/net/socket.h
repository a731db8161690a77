// Socket is a connected TCP stream with an optional deadline, usable wherever
// Boost.Beast expects a synchronous stream (read_some / write_some): the
// HTTP client's connections, and a worker's blocking reads and writes on a
// descriptor it borrows from the I/O thread for one piece of work. A Socket
// is used by one thread at a time. Reads and writes wait with poll() so that
// a deadline bounds them; without a deadline they wait as long as it takes.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>

#include "util/result.h"

namespace vt::net {

using Clock = std::chrono::steady_clock;

class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd);  // takes ownership; switches fd to non-blocking
  Socket(Socket&& other) noexcept;
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket();

  // Connects to host:port (a numeric address, or a name the resolver knows).
  static Result<Socket> Connect(const std::string& host, const std::string& port,
                                std::optional<Clock::time_point> deadline);

  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  void SetDeadline(std::optional<Clock::time_point> deadline) { deadline_ = deadline; }
  // The longest one read or write may wait for the peer; 0 for no limit.
  void SetStall(std::chrono::milliseconds stall) { stall_ = stall; }
  // Gives up the descriptor without closing it.
  int Release() { return std::exchange(fd_, -1); }
  void ShutdownWrite();
  void Close();
  // "host:port" of the peer, IPv6 in brackets; empty when unknown.
  std::string PeerAddress() const;
  std::string PeerIP() const;

  // Waits until the socket is readable or the deadline passes; false on time-out.
  bool WaitReadable(int timeout_ms) const;

  // Raw byte I/O: at least one byte, 0 at end of stream.
  size_t ReadSome(void* buf, size_t n, boost::system::error_code& ec);
  size_t WriteSome(const void* buf, size_t n, boost::system::error_code& ec);

  // ---- Beast SyncReadStream / SyncWriteStream ----
  template <class MutableBufferSequence>
  size_t read_some(const MutableBufferSequence& buffers, boost::system::error_code& ec) {
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         it != boost::asio::buffer_sequence_end(buffers); ++it) {
      boost::asio::mutable_buffer b(*it);
      if (b.size() > 0) return ReadSome(b.data(), b.size(), ec);
    }
    ec = {};
    return 0;
  }
  template <class MutableBufferSequence>
  size_t read_some(const MutableBufferSequence& buffers) {
    boost::system::error_code ec;
    size_t n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }
  template <class ConstBufferSequence>
  size_t write_some(const ConstBufferSequence& buffers, boost::system::error_code& ec) {
    std::vector<std::pair<const void*, size_t>> parts;
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         it != boost::asio::buffer_sequence_end(buffers); ++it) {
      boost::asio::const_buffer b(*it);
      if (b.size() > 0) parts.emplace_back(b.data(), b.size());
      if (parts.size() == 64) break;
    }
    return WriteVec(parts, ec);
  }
  template <class ConstBufferSequence>
  size_t write_some(const ConstBufferSequence& buffers) {
    boost::system::error_code ec;
    size_t n = write_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

 private:
  size_t WriteVec(const std::vector<std::pair<const void*, size_t>>& parts,
                  boost::system::error_code& ec);
  // Waits for `events`; false with ec set on time-out or error.
  bool Wait(short events, boost::system::error_code& ec) const;

  int fd_ = -1;
  std::optional<Clock::time_point> deadline_;
  std::chrono::milliseconds stall_{0};
};

// A listening TCP socket.
class Listener {
 public:
  Listener() = default;
  Listener(Listener&& other) noexcept;
  Listener& operator=(Listener&& other) noexcept;
  ~Listener();
  // Binds host:port ("" host: every local address).
  static Result<Listener> Listen(const std::string& host, const std::string& port);
  // Blocks until a connection arrives. On failure *err (when given) receives
  // the errno value, so callers can tell a temporary shortage from the end.
  Result<Socket> Accept(int* err = nullptr);
  // Wakes a blocked Accept, which then fails; for an orderly stop.
  void Shutdown();
  // "host:port" actually bound, IPv6 in brackets.
  std::string LocalAddress() const;
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// One address to connect to.
struct Endpoint {
  int family = 0, socktype = 0, protocol = 0;
  sockaddr_storage addr{};
  socklen_t len = 0;
};

// The addresses of host:port to try in turn (a numeric host is not looked
// up); the error is worded as Connect words it.
Result<std::vector<Endpoint>> ResolveForDial(const std::string& host, const std::string& port);

// "dial tcp host:port: " + what, as Connect words its failures.
std::string DialError(const std::string& host, const std::string& port, const std::string& what);

// Splits "host:port" / "[v6]:port" as the listen address is written.
bool SplitHostPort(const std::string& hostport, std::string& host, std::string& port);

}  // namespace vt::net
