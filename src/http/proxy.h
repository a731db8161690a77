// Proxy passes a request through to the router's web server and its answer
// back: header rules of a forwarding proxy (proxy_headers.h), request and
// answer bodies streamed through a fixed buffer with whatever has arrived
// written on at once, protocol upgrades tunnelled both ways, and the
// caller's own answer (with a log line) when no answer can be passed back.
// One upstream connection per request. Read-only after construction; any
// thread.
#pragma once

#include <functional>
#include <string>

#include <boost/url/url.hpp>

#include "http/exchange.h"
#include "http/socket.h"

namespace vt::http {

// The answer to give when the router gave none; `err` says why.
using UnreachableAnswer = std::function<Response(const Error& err)>;

class Proxy {
 public:
  Proxy(boost::urls::url target, UnreachableAnswer unreachable);

  void Serve(Exchange& ex) const;

 private:
  // Logs and gives the unreachable answer; `err` is why no answer could be
  // passed back.
  void fail(Exchange& ex, const Error& err) const;
  // What failed while the request went up: reading the client's body, or
  // writing to the router.
  struct Sent {
    Error client{};
    Error upstream{};
  };
  Sent sendRequest(Exchange& ex, Socket& up, const http::request_header<>& out, bool chunked) const;
  // Ends an exchange whose request body the client broke: a 400 and a log
  // line naming the client when its framing was bad, nothing when it left.
  void refuseBody(Exchange& ex, const Error& err) const;

  boost::urls::url target_;
  UnreachableAnswer unreachable_;
  std::string host_;  // for connecting, without brackets
  std::string port_;
};

// Copies bytes both ways between two connections until either side ends,
// first passing on what each side's buffer already holds.
void Tunnel(Socket& client, boost::beast::flat_buffer& client_pending, Socket& upstream,
            boost::beast::flat_buffer& upstream_pending);

}  // namespace vt::http
