// Proxy passes a request through to the router's web server and its answer
// back, on the connection server's I/O thread: header rules of a forwarding
// proxy (proxy_headers.h), request and answer bodies streamed with whatever
// has arrived written on at once, protocol upgrades tunnelled both ways, and
// the caller's own answer (with a log line) when no answer can be passed
// back. One upstream connection per request, closed as soon as the client
// goes away or either side makes no progress for the stall time-out. Only the
// bytes that could not be written on yet are held, never a whole body.
// Read-only after construction.
#pragma once

#include <functional>
#include <string>

#include <boost/url/url.hpp>

#include "http/async_exchange.h"

namespace vt::http {

// The answer to give when the router gave none; `err` says why.
using UnreachableAnswer = std::function<Response(const Error& err)>;

inline constexpr std::chrono::seconds kDialTimeout{30};

class Proxy {
 public:
  Proxy(boost::urls::url target, UnreachableAnswer unreachable);

  net::Co<void> Serve(AsyncExchange& ex) const;

 private:
  // What failed while the request went up: reading the client's body, or
  // writing to the router.
  struct Sent {
    Error client{};
    Error upstream{};
  };
  net::Co<Sent> sendRequest(AsyncExchange& ex, net::AsyncSocket& up,
                            const http::request_header<>& out, bool chunked) const;
  // Logs and gives the unreachable answer; `err` is why no answer could be
  // passed back.
  net::Co<void> fail(AsyncExchange& ex, const Error& err) const;
  // Ends an exchange whose request body the client broke: a 400 and a log
  // line naming the client when its framing was bad, nothing when it left.
  net::Co<void> refuseBody(AsyncExchange& ex, const Error& err) const;

  boost::urls::url target_;
  UnreachableAnswer unreachable_;
  std::string host_;  // for connecting, without brackets
  std::string port_;
};

// Coroutines here keep to one rule: no temporary with a destructor lives in
// a co_await expression (GCC 12 may destroy it twice); such values are named
// first.

// Copies bytes both ways between the client and the router until either
// side ends or both stay silent for the exchange's idle time, first passing
// on what each side's buffer already holds.
net::Co<void> Tunnel(AsyncExchange& ex, net::AsyncSocket& up, Input& up_pending);

}  // namespace vt::http
