// How the compiled-in page goes on the wire: files the build stored
// gzip-compressed are sent as they are, with Content-Encoding: gzip, to
// clients whose Accept-Encoding takes gzip, and inflated for every other
// client. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

#include "util/result.h"

namespace vt::server {

// True when an Accept-Encoding value (the request's fields joined by ", ")
// accepts gzip: "gzip" or "x-gzip" with a non-zero q, or, when neither is
// named, "*" with a non-zero q. An empty value (no field) takes no gzip, so
// such a client gets the plain bytes.
bool AcceptsGzip(std::string_view accept_encoding);

// The bytes of a gzip stream; fails on anything that is not one whole stream.
Result<std::string> Gunzip(std::string_view gz);

}  // namespace vt::server
