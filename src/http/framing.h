// Request framing rules that the parser leaves to us. A body is delimited by
// Content-Length or by the chunked coding alone; any other arrangement could
// let the rest of a body be read as a request of its own, here or at the
// router behind the proxy (RFC 9112 sections 6.1 and 6.3). Pure functions,
// any thread.
#pragma once

#include <stdexcept>

#include <boost/beast/core/error.hpp>
#include <boost/beast/http.hpp>

#include "http/beast.h"
#include "util/result.h"

namespace vt::http {

// Nothing when the request's framing is sound; otherwise why not:
// - a Connection header naming Content-Length, Transfer-Encoding or Host
//   (a proxy would drop that field and keep the body it framed);
// - a Transfer-Encoding other than exactly "chunked", in any letter case
//   (unknown or stacked codings, chunked twice, an empty value);
// - Transfer-Encoding together with Content-Length;
// - a Content-Length that is not one number: a list ("3, 3"), even of equal
//   values, or the field given twice (the router would get the list as sent).
Error CheckFraming(const boost::beast::http::request_header<>& req);

// Runs one Beast parse step. Beast throws std::length_error for a single
// field longer than its store allows (64 KiB), whatever limit the parser
// has; that becomes the header-limit error, as for any other header too
// large to take.
template <typename Read>
void ReadGuarded(boost::beast::error_code& ec, Read read) {
  try {
    read(ec);
  } catch (const std::length_error&) {
    ec = boost::beast::http::error::header_limit;
  }
}

}  // namespace vt::http
