/*
 * Writes memory or file ranges to a socket and opens outgoing connections, suspending whenever the
 * socket cannot go on. The pattern is to try the call, and on -EAGAIN to wait for kOut and try
 * again; a wait that ends with an error ends the whole operation. Nothing in the reactor's scratch
 * buffer is relied on across a suspension.
 */
#include "net/async_io.h"

#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include <boost/asio/error.hpp>

namespace vt::net {

namespace asio = boost::asio;
using boost::system::error_code;

error_code WaitError(int err) {
  if (err == ETIMEDOUT) return asio::error::timed_out;
  if (err == ECANCELED) return asio::error::operation_aborted;
  return error_code(err, boost::system::system_category());
}

// The views are copied into the coroutine, but the bytes they point at are not, so they must stay
// valid until the first suspension. If all pieces are empty it succeeds without a send.
Co<error_code> WriteAll(AsyncSocket& s, Pieces pieces) {
  iovec iov[3];
  int count = 0;
  for (std::string_view p : pieces.part) {
    if (!p.empty()) iov[count++] = {const_cast<char*>(p.data()), p.size()};
  }
  std::string rest;  // what is left once the first write falls short
  int first = 0;
  while (first < count) {
    ssize_t n = s.Send(iov + first, count - first);
    if (n >= 0) {
      // Skips the pieces sent whole, then trims the one sent in part. With pieces of 5 and 10
      // bytes and 8 sent, the first is passed, 3 remain, and the second goes on from offset 3 with
      // 7 bytes.
      size_t sent = static_cast<size_t>(n);
      while (first < count && sent >= iov[first].iov_len) sent -= iov[first++].iov_len;
      if (first < count) {
        iov[first].iov_base = static_cast<char*>(iov[first].iov_base) + sent;
        iov[first].iov_len -= sent;
      }
      continue;
    }
    if (n != -EAGAIN) co_return error_code(static_cast<int>(-n), boost::system::system_category());
    // Copies only before the first wait. From then on iov[0] points into `rest`, so later rounds
    // just trim it and must not append to it, which could move its storage.
    if (rest.empty()) {
      for (int i = first; i < count; ++i) {
        rest.append(static_cast<const char*>(iov[i].iov_base), iov[i].iov_len);
      }
      iov[0] = {rest.data(), rest.size()};
      first = 0;
      count = 1;
    }
    Waiter w = co_await s.Wait(AsyncSocket::kOut);
    if (w.error != 0) co_return WaitError(w.error);
  }
  co_return error_code();
}

Co<error_code> WriteFileRange(AsyncSocket& s, int fd, int64_t from, int64_t to) {
  char* scratch = s.reactor().scratch();
  while (from < to) {
    // Read only what the socket can take now: nothing waits in memory.
    Waiter w = co_await s.Wait(AsyncSocket::kOut);
    if (w.error != 0) co_return WaitError(w.error);
    const size_t want = static_cast<size_t>(std::min<int64_t>(Reactor::kScratch, to - from));
    // Reading at an explicit offset leaves the descriptor's own file position alone.
    ssize_t got = ::pread(fd, scratch, want, from);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) co_return error_code(errno, boost::system::system_category());
    if (got == 0) co_return asio::error::eof;
    iovec iov{scratch, static_cast<size_t>(got)};
    ssize_t sent = s.Send(&iov, 1);
    if (sent >= 0) {
      // Advances only by what the socket took. After a short send or -EAGAIN the unsent bytes are
      // read again from the file, since the scratch buffer may be overwritten during the next
      // wait.
      from += sent;
    } else if (sent != -EAGAIN) {
      co_return error_code(static_cast<int>(-sent), boost::system::system_category());
    }
  }
  co_return error_code();
}

// Tries the addresses in order and returns the first that connects. A refused address moves on to
// the next, but a timeout or cancellation ends the dial, as one deadline covers all addresses.
Co<Result<std::unique_ptr<AsyncSocket>>> Dial(Reactor& r, std::string host, std::string port,
                                              std::chrono::milliseconds timeout) {
  auto endpoints = ResolveForDial(host, port);
  if (!endpoints.ok()) co_return endpoints.error();
  const auto deadline = Clock::now() + timeout;
  // Reported if the list of addresses turns out empty.
  int last_err = ECONNREFUSED;
  for (const Endpoint& a : *endpoints) {
    int fd = ::socket(a.family, a.socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a.protocol);
    if (fd < 0) {
      last_err = errno;
      continue;
    }
    // Registered only once the connect has begun: epoll reports a socket
    // that is not connecting yet as hung up.
    const bool pending = ::connect(fd, reinterpret_cast<const sockaddr*>(&a.addr), a.len) != 0;
    if (pending && errno != EINPROGRESS) {
      last_err = errno;
      ::close(fd);
      continue;
    }
    auto s = std::make_unique<AsyncSocket>(r, fd);
    if (pending) {
      // A new AsyncSocket counts as writable, so without this the wait would return before the
      // connect had finished.
      s->NotReady(AsyncSocket::kOut);
      s->SetDeadline(deadline);
      Waiter w = co_await s->Wait(AsyncSocket::kOut);
      if (w.error == ETIMEDOUT) co_return Error::New(DialError(host, port, "i/o timeout"));
      if (w.error != 0) co_return Error::New(DialError(host, port, ErrnoText(w.error)));
      // Becoming writable only means the connect has ended; SO_ERROR tells whether it succeeded.
      int so_err = 0;
      socklen_t len = sizeof so_err;
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_err, &len);
      if (so_err != 0) {
        last_err = so_err;
        // Leaving the scope destroys `s`, which closes the descriptor.
        continue;
      }
      // The dial's deadline must not cut off later waits on the connected socket.
      s->SetDeadline(std::nullopt);
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    co_return std::move(s);
  }
  co_return Error::New(DialError(host, port, "connect: " + ErrnoText(last_err)));
}

}  // namespace vt::net
