// The header rules of the pass-through proxy: which headers belong to one
// hop and are dropped in both directions, protocol-upgrade detection, and the
// request that goes to the router. Pure functions, any thread.
#pragma once

#include <string>
#include <string_view>

#include <boost/beast/http.hpp>
#include <boost/url/url_view.hpp>

#include "http/route_table.h"
#include "util/text.h"

namespace vt::http {

// Calls fn with each comma-separated token of a header value, white space
// trimmed, empty ones skipped.
template <typename Fn>
void ForEachToken(std::string_view value, Fn fn) {
  while (!value.empty()) {
    size_t comma = value.find(',');
    std::string_view token = TrimSpace(value.substr(0, comma));
    if (!token.empty()) fn(token);
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
}

// True when one of the comma-separated values of the `name` headers is
// `token`, letter case ignored.
bool HeaderHasToken(const http::fields& f, std::string_view name, std::string_view token);

// Drops the headers that "Connection" names, then the hop-by-hop headers.
void RemoveHopByHop(http::fields& f);

// The protocol asked for ("websocket"), or "" when the message asks for no
// upgrade.
std::string UpgradeType(const http::fields& f);

// The request target at the router: the target URL's path and the request's
// path joined with exactly one slash, then the queries joined with "&".
std::string OutgoingTarget(const boost::urls::url_view& target, const RequestTarget& in);

// The header of the request sent to the router for `in` from client_ip: the
// same method and headers, Host set to the target's host, one-hop headers
// dropped ("Te: trailers" kept when the client asked for trailers, the
// upgrade headers put back for an upgrade), X-Forwarded-For appended, and the
// body framed as the client framed it.
http::request_header<> OutgoingRequest(const http::request_header<>& in, bool chunked_body,
                                       const boost::urls::url_view& target,
                                       const RequestTarget& in_target,
                                       const std::string& client_ip);

}  // namespace vt::http
