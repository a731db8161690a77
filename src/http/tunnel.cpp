// The two-way copy behind a protocol upgrade (a WebSocket, say).
#include <errno.h>

#include "http/proxy.h"

namespace vt::http {

namespace beast = boost::beast;

namespace {

// Writes on what `pending` holds and empties it.
net::Co<bool> Flush(Input& pending, net::AsyncSocket& to) {
  if (pending.size() == 0) co_return true;
  const std::string_view data(static_cast<const char*>(pending.data().data()), pending.size());
  beast::error_code ec = co_await net::WriteAll(to, {data});
  pending.consume(pending.size());
  pending.shrink_to_fit();
  co_return !ec;
}

}  // namespace

net::Co<void> Tunnel(AsyncExchange& ex, net::AsyncSocket& up, Input& up_pending) {
  net::AsyncSocket& client = ex.sock;
  if (!co_await Flush(ex.in, up)) co_return;
  if (!co_await Flush(up_pending, client)) co_return;
  // Every byte moved is progress on both sockets, so silence on both ends
  // the tunnel, and so does a side that stops taking what the other sends.
  client.SetStall(ex.idle);
  up.SetStall(ex.idle);
  net::AsyncSocket* sides[2] = {&client, &up};
  char* buf = client.reactor().scratch();
  for (;;) {
    // One read from each side in turn, so a busy side cannot starve the other.
    bool moved = false;
    for (int i = 0; i < 2; ++i) {
      ssize_t n = sides[i]->Recv(buf, net::Reactor::kScratch);
      if (n == -EAGAIN) continue;
      if (n <= 0) co_return;
      moved = true;
      beast::error_code ec = co_await net::WriteAll(*sides[1 - i], {std::string_view(buf, n)});
      if (ec) co_return;
    }
    if (moved) continue;
    net::Waiter w = co_await net::WaitAny(client, net::AsyncSocket::kIn, up, net::AsyncSocket::kIn);
    if (w.error != 0) co_return;
  }
}

}  // namespace vt::http
