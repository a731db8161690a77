// The refusal of cross-site requests to the routes that change the theme
// store. Those requests carry the router's session cookie, which a browser
// also attaches when a page of another web site posts a form to this port;
// the Origin header (or, without one, the Referer) tells such a request
// apart. Pure function, any thread.
#pragma once

#include <optional>

#include "http/exchange.h"

namespace vt::server {

inline constexpr char kCrossSiteMessage[] = "拒绝跨站请求";

// True when the request's Origin, or when that is absent its Referer, names
// another host or port than the request's own Host header (default ports
// ignored), or cannot be read as an origin at all: empty, with a user name,
// a port that is not all digits, or (in Origin) anything after the port.
// False when neither header is present.
bool IsCrossSite(const http::RequestHeader& req);

// The checks every route that changes the store makes of the header before
// the session check: the refusal of a method other than POST (405), then of
// a cross-site request (403); nothing when the request may go on.
std::optional<http::Response> RefuseChange(const http::RequestHeader& req);

}  // namespace vt::server
