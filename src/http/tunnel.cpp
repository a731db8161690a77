// The two-way copy behind a protocol upgrade (a WebSocket, say).
#include <errno.h>
#include <poll.h>

#include <boost/asio/write.hpp>

#include "http/proxy.h"

namespace vt::http {

namespace beast = boost::beast;

namespace {

bool Flush(beast::flat_buffer& pending, Socket& to) {
  beast::error_code ec;
  boost::asio::write(to, pending.data(), ec);
  pending.consume(pending.size());
  return !ec;
}

// Moves what `from` has to `to`; false when either side has ended.
bool Pump(Socket& from, Socket& to) {
  char buf[16 * 1024];
  beast::error_code ec;
  size_t n = from.ReadSome(buf, sizeof buf, ec);
  if (ec || n == 0) return false;
  boost::asio::write(to, boost::asio::buffer(buf, n), ec);
  return !ec;
}

}  // namespace

void Tunnel(Socket& client, beast::flat_buffer& client_pending, Socket& upstream,
            beast::flat_buffer& upstream_pending) {
  client.SetDeadline(std::nullopt);
  upstream.SetDeadline(std::nullopt);
  if (!Flush(client_pending, upstream) || !Flush(upstream_pending, client)) return;
  for (;;) {
    pollfd fds[2] = {{client.fd(), POLLIN, 0}, {upstream.fd(), POLLIN, 0}};
    int n = ::poll(fds, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // A hang-up or error shows as readable too; the read then reports it.
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) && !Pump(client, upstream)) return;
    if ((fds[1].revents & (POLLIN | POLLHUP | POLLERR)) && !Pump(upstream, client)) return;
  }
}

}  // namespace vt::http
