/*
 * Performs TCP transfers on non-blocking descriptors, so that waiting happens in poll(), where a
 * limit can be applied. A transfer tries recv or sendmsg first and turns to Wait only when the
 * kernel has nothing to give or no room to take, then tries again. Connect walks the addresses
 * from ResolveForDial until one answers. The descriptor inside Listener stays blocking, while
 * those Accept returns are switched over by the Socket constructor. Setup failures come back as
 * worded Result errors, transfer failures as error codes.
 */
#include "net/socket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstring>

#include <boost/asio/error.hpp>

namespace vt::net {

namespace {

namespace asio = boost::asio;

void SetNonBlocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Gives poll() its timeout: -1 waits without limit, and 0 for a deadline already passed only
// checks. The cast drops fractions, so 0.9 ms left counts as 0. The cap, about 11.5 days, keeps
// the count within an int.
int RemainingMs(std::optional<Clock::time_point> deadline) {
  if (!deadline) return -1;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
  if (left.count() <= 0) return 0;
  return left.count() > 1000000000 ? 1000000000 : static_cast<int>(left.count());
}

// The brackets keep an IPv6 address's own colons apart from the one before the port, so
// SplitHostPort can take the text apart again. Any other family gives an empty string.
std::string FormatAddress(const sockaddr_storage& ss) {
  char host[INET6_ADDRSTRLEN] = {};
  if (ss.ss_family == AF_INET) {
    auto* sin = reinterpret_cast<const sockaddr_in*>(&ss);
    ::inet_ntop(AF_INET, &sin->sin_addr, host, sizeof host);
    return std::string(host) + ":" + std::to_string(ntohs(sin->sin_port));
  }
  if (ss.ss_family == AF_INET6) {
    auto* sin6 = reinterpret_cast<const sockaddr_in6*>(&ss);
    ::inet_ntop(AF_INET6, &sin6->sin6_addr, host, sizeof host);
    return "[" + std::string(host) + "]:" + std::to_string(ntohs(sin6->sin6_port));
  }
  return "";
}

std::string JoinHostPort(const std::string& host, const std::string& port) {
  if (host.find(':') != std::string::npos) return "[" + host + "]:" + port;
  return host + ":" + port;
}

// Numeric hosts and ports are parsed without consulting the name service, so
// the static executable needs none of the C library's loadable modules for
// them.
int NumericFlags(const std::string& host, const std::string& port) {
  int flags = 0;
  unsigned char buf[sizeof(in6_addr)];
  // Only the verdict of inet_pton matters; buf is scratch space large enough for either family. An
  // empty host counts as numeric too, so it causes no name lookup.
  if (host.empty() || ::inet_pton(AF_INET, host.c_str(), buf) == 1 ||
      ::inet_pton(AF_INET6, host.c_str(), buf) == 1) {
    flags |= AI_NUMERICHOST;
  }
  if (!port.empty() && port.find_first_not_of("0123456789") == std::string::npos) {
    flags |= AI_NUMERICSERV;
  }
  return flags;
}

// Frees the list on whichever path the caller returns; list stays null when the lookup gave
// nothing.
struct AddrInfo {
  addrinfo* list = nullptr;
  ~AddrInfo() {
    if (list) ::freeaddrinfo(list);
  }
};

}  // namespace

// Cuts at the last colon: "[::1]:80" gives "::1" and "80", ":80" gives an empty host, and a bare
// "::1:80" is refused because its port cannot be told from the address. The port text is not
// checked, and host and port may already be overwritten when this returns false.
bool SplitHostPort(const std::string& hostport, std::string& host, std::string& port) {
  size_t colon = hostport.rfind(':');
  if (colon == std::string::npos) return false;
  host = hostport.substr(0, colon);
  port = hostport.substr(colon + 1);
  if (!host.empty() && host.front() == '[') {
    if (host.back() != ']') return false;
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string::npos) {
    return false;
  }
  return true;
}

// Transfers rely on this mode: on a blocking descriptor recv and sendmsg would wait in the kernel,
// where neither the deadline nor the stall limit applies.
Socket::Socket(int fd) : fd_(fd) { SetNonBlocking(fd_); }

Socket::Socket(Socket&& other) noexcept
    : fd_(other.fd_), deadline_(other.deadline_), stall_(other.stall_) {
  other.fd_ = -1;
}

Socket& Socket::operator=(Socket&& other) noexcept {
  // Without this test a self-move would close the descriptor and then lose it.
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    deadline_ = other.deadline_;
    stall_ = other.stall_;
    other.fd_ = -1;
  }
  return *this;
}

Socket::~Socket() { Close(); }

void Socket::Close() {
  if (fd_ >= 0) ::close(fd_);
  // The kernel may hand the same number to another open descriptor, so a second Close, or the
  // destructor, must not see it again.
  fd_ = -1;
}

// The peer sees the end of the stream, but reading still works and the descriptor stays owned.
void Socket::ShutdownWrite() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

std::string Socket::PeerAddress() const {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return "";
  return FormatAddress(ss);
}

std::string Socket::PeerIP() const {
  std::string addr = PeerAddress();
  std::string host, port;
  if (!SplitHostPort(addr, host, port)) return "";
  return host;
}

Result<std::vector<Endpoint>> ResolveForDial(const std::string& host, const std::string& port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Naming the socket type keeps getaddrinfo from listing each address once per type.
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = NumericFlags(host, port);
  AddrInfo ai;
  int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &ai.list);
  if (rc != 0)
    return Error::New(DialError(host, port, "lookup " + host + ": " + ::gai_strerror(rc)));
  std::vector<Endpoint> out;
  for (addrinfo* a = ai.list; a != nullptr; a = a->ai_next) {
    Endpoint e;
    e.family = a->ai_family;
    e.socktype = a->ai_socktype;
    e.protocol = a->ai_protocol;
    e.len = a->ai_addrlen;
    // Copied because the list is freed on return; sockaddr_storage has room for an address of
    // either IP family.
    std::memcpy(&e.addr, a->ai_addr, a->ai_addrlen);
    out.push_back(e);
  }
  return out;
}

std::string DialError(const std::string& host, const std::string& port, const std::string& what) {
  return "dial tcp " + JoinHostPort(host, port) + ": " + what;
}

Result<Socket> Socket::Connect(const std::string& host, const std::string& port,
                               std::optional<Clock::time_point> deadline) {
  auto endpoints = ResolveForDial(host, port);
  if (!endpoints.ok()) return endpoints.error();
  // Reported only if the list holds no address; otherwise the failure of the last one tried
  // replaces it.
  int last_err = ECONNREFUSED;
  for (const Endpoint& a : *endpoints) {
    // Non-blocking from the start, so connect returns EINPROGRESS instead of waiting past the
    // deadline.
    int fd = ::socket(a.family, a.socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a.protocol);
    if (fd < 0) {
      last_err = errno;
      continue;
    }
    // From here s owns fd, so each continue below closes it. The deadline set next also stays in
    // force for later reads and writes until SetDeadline changes it.
    Socket s(fd);
    s.deadline_ = deadline;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&a.addr), a.len) != 0) {
      if (errno != EINPROGRESS) {
        last_err = errno;
        continue;
      }
      pollfd p{fd, POLLOUT, 0};
      int n;
      do {
        // The time left is worked out anew after each signal, so interruptions do not stretch the
        // deadline.
        n = ::poll(&p, 1, RemainingMs(deadline));
      } while (n < 0 && errno == EINTR);
      // The deadline covers all addresses together, so the remaining ones would have no time left.
      if (n == 0) return Error::New(DialError(host, port, "i/o timeout"));
      // A descriptor turns writable when the attempt fails as well; SO_ERROR tells which happened.
      int so_err = 0;
      socklen_t len = sizeof so_err;
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_err, &len);
      if (n < 0 || so_err != 0) {
        last_err = n < 0 ? errno : so_err;
        continue;
      }
    }
    // Sends small writes at once instead of holding them back until earlier data is acknowledged.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return s;
  }
  return Error::New(DialError(host, port, "connect: " + ErrnoText(last_err)));
}

// True may also mean a hang-up or socket error, which poll() reports unasked; the caller's next
// recv or sendmsg then brings it to light.
bool Socket::Wait(short events, boost::system::error_code& ec) const {
  pollfd p{fd_, events, 0};
  for (;;) {
    int ms = RemainingMs(deadline_);
    // The shorter limit wins: 5000 ms to the deadline with a stall of 2000 waits 2000, and with no
    // deadline (-1) the stall applies alone.
    if (stall_.count() > 0 && (ms < 0 || ms > stall_.count()))
      ms = static_cast<int>(stall_.count());
    int n = ::poll(&p, 1, ms);
    if (n > 0) return true;
    if (n == 0) {
      ec = asio::error::timed_out;
      return false;
    }
    if (errno != EINTR) {
      ec = boost::system::error_code(errno, boost::system::system_category());
      return false;
    }
  }
}

// Only timeout_ms bounds this wait, and it starts afresh after a signal. End of stream counts as
// readable, so true does not promise data.
bool Socket::WaitReadable(int timeout_ms) const {
  pollfd p{fd_, POLLIN, 0};
  int n;
  do {
    n = ::poll(&p, 1, timeout_ms);
  } while (n < 0 && errno == EINTR);
  return n > 0;
}

size_t Socket::ReadSome(void* buf, size_t len, boost::system::error_code& ec) {
  ec = {};
  for (;;) {
    ssize_t n = ::recv(fd_, buf, len, 0);
    if (n > 0) return static_cast<size_t>(n);
    // recv also returns 0 for a zero length, which would look like the end of the stream;
    // read_some skips empty buffers and so keeps the two apart.
    if (n == 0) {
      ec = asio::error::eof;
      return 0;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!Wait(POLLIN, ec)) return 0;
      continue;
    }
    ec = boost::system::error_code(errno, boost::system::system_category());
    return 0;
  }
}

size_t Socket::WriteSome(const void* buf, size_t len, boost::system::error_code& ec) {
  return WriteVec({{buf, len}}, ec);
}

// Sends the parts in order with one call, which may take only some of the bytes; the caller
// continues from the count returned.
size_t Socket::WriteVec(const std::vector<std::pair<const void*, size_t>>& parts,
                        boost::system::error_code& ec) {
  ec = {};
  if (parts.empty()) return 0;
  std::vector<iovec> iov;
  iov.reserve(parts.size());
  for (const auto& [data, size] : parts) iov.push_back({const_cast<void*>(data), size});
  msghdr msg{};
  msg.msg_iov = iov.data();
  msg.msg_iovlen = iov.size();
  for (;;) {
    // With MSG_NOSIGNAL a vanished peer gives EPIPE here rather than a SIGPIPE, which by default
    // ends the process.
    ssize_t n = ::sendmsg(fd_, &msg, MSG_NOSIGNAL);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!Wait(POLLOUT, ec)) return 0;
      continue;
    }
    ec = boost::system::error_code(errno, boost::system::system_category());
    return 0;
  }
}

Listener::Listener(Listener&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

Listener& Listener::operator=(Listener&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

Listener::~Listener() {
  if (fd_ >= 0) ::close(fd_);
}

Result<Listener> Listener::Listen(const std::string& host, const std::string& port) {
  const std::string target = JoinHostPort(host, port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | NumericFlags(host, port);
  AddrInfo ai;
  // A null host together with AI_PASSIVE yields the wildcard addresses.
  int rc = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &ai.list);
  if (rc != 0) {
    return Error::New("listen tcp " + target + ": lookup " + host + ": " + ::gai_strerror(rc));
  }
  // With no host, prefer the IPv6 wildcard, which also takes IPv4.
  addrinfo* pick = ai.list;
  if (host.empty()) {
    for (addrinfo* a = ai.list; a != nullptr; a = a->ai_next) {
      if (a->ai_family == AF_INET6) pick = a;
    }
  }
  // l owns the descriptor as soon as it exists, so the error returns below close it.
  Listener l;
  l.fd_ = ::socket(pick->ai_family, pick->ai_socktype | SOCK_CLOEXEC, pick->ai_protocol);
  if (l.fd_ < 0) return Error::New("listen tcp " + target + ": socket: " + ErrnoText(errno));
  // Lets a restarted server bind while old connections on the port are still in TIME_WAIT; it must
  // be set before bind.
  int one = 1;
  ::setsockopt(l.fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (pick->ai_family == AF_INET6 && host.empty()) {
    int zero = 0;
    ::setsockopt(l.fd_, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
  }
  if (::bind(l.fd_, pick->ai_addr, pick->ai_addrlen) != 0) {
    return Error::New("listen tcp " + target + ": bind: " + ErrnoText(errno));
  }
  if (::listen(l.fd_, SOMAXCONN) != 0) {
    return Error::New("listen tcp " + target + ": listen: " + ErrnoText(errno));
  }
  return l;
}

Result<Socket> Listener::Accept(int* err) {
  for (;;) {
    int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      return Socket(fd);
    }
    // ECONNABORTED concerns one client that left while queued, not the listener, so waiting goes
    // on.
    if (errno == EINTR || errno == ECONNABORTED) continue;
    // Saved first, since later calls may change errno.
    int saved = errno;
    if (err != nullptr) *err = saved;
    return Error::New("accept: " + ErrnoText(saved));
  }
}

// The descriptor is not closed, so its number cannot be reused while another thread is still
// inside Accept.
void Listener::Shutdown() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

// After listening on port "0" this shows the port the kernel chose.
std::string Listener::LocalAddress() const {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return "";
  return FormatAddress(ss);
}

}  // namespace vt::net
