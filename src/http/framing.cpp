/*
 * Decides whether a request header delimits its body in exactly one way. CheckFraming goes over
 * the Connection names first, then Content-Length, then Transfer-Encoding, and the first rule
 * broken supplies the error, so a header that breaks two reports the earlier one.
 */
#include "http/framing.h"

#include <string_view>

#include <boost/beast/core/string.hpp>

#include "http/proxy_headers.h"

namespace vt::http {

Error CheckFraming(const http::request_header<>& req) {
  for (const char* framing : {"Content-Length", "Transfer-Encoding", "Host"}) {
    if (HeaderHasToken(req, "Connection", framing)) {
      return Error::New(std::string("Connection header names ") + framing);
    }
  }
  int lengths = 0;
  for (const auto& f : req) {
    if (f.name() != http::field::content_length) continue;
    const std::string_view value = f.value();
    if (++lengths > 1 || value.empty() ||
        value.find_first_not_of("0123456789") != std::string_view::npos) {
      return Error::New("Content-Length is not one number");
    }
  }
  // Codings are counted across repeated fields, so "chunked" sent twice gives 2. `present` is kept
  // apart from the count so that a field without codings is not taken for no field.
  int codings = 0;
  bool only_chunked = true;
  bool present = false;
  for (const auto& f : req) {
    if (f.name() != http::field::transfer_encoding) continue;
    present = true;
    ForEachToken(f.value(), [&](std::string_view coding) {
      ++codings;
      only_chunked = only_chunked && boost::beast::iequals(coding, "chunked");
    });
  }
  if (!present) return {};
  if (codings != 1 || !only_chunked) return Error::New("unsupported transfer encoding");
  if (req.find(http::field::content_length) != req.end()) {
    return Error::New("both Transfer-Encoding and Content-Length");
  }
  return {};
}

}  // namespace vt::http
