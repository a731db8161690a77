// AsyncExchange is one request on a client connection as the I/O thread
// serves it (the answers that need no blocking work, and the pass-through
// proxy): the header read, the body read on demand ("100 Continue" sent when
// the client waits for it), and the answer written. The same rules hold as
// for the synchronous Exchange: an answer given before the body has been
// read whole closes the connection after it. Owned by the connection's
// coroutine, on the I/O thread.
#pragma once

#include <chrono>
#include <string>

#include "http/exchange.h"
#include "http/stream.h"

namespace vt::http {

struct AsyncExchange {
  AsyncExchange(net::AsyncSocket& s, Input& input, RequestParser& p)
      : sock(s), in(input), parser(p), header_fields(FieldCount(p.get())) {}

  net::AsyncSocket& sock;
  Input& in;  // bytes read past the header
  RequestParser& parser;
  size_t header_fields;               // the header's field count (trailers follow)
  std::string ip;                     // the client's address, for X-Forwarded-For
  std::chrono::milliseconds stall{};  // the stall time-out of every transfer
  std::chrono::milliseconds idle{};   // how long a tunnel may stay silent
  bool responded = false;             // (a part of) an answer has gone out
  bool close = false;                 // the connection ends after this exchange
  bool body_malformed = false;        // the last body read found bad framing

  const RequestHeader& request() const { return parser.get().base(); }
  // Whether the connection may carry another request after this one.
  bool KeepAlive() const { return !close && parser.is_done() && parser.keep_alive(); }

  // Up to n body bytes into buf; 0 at the body's end. A failure closes the
  // connection; body_malformed tells bad framing from a client gone.
  net::Co<Result<size_t>> ReadBody(char* buf, size_t n);
  // Writes a whole answer, prepared as Exchange::Write prepares it.
  net::Co<void> Write(Response res);
  // Writes a file answer (header, then the file's bytes as the client takes
  // them); a failure, or a file that ends early, closes the connection.
  net::Co<void> WriteFile(FileAnswer& answer);
  // Writes bytes that the caller has framed; a failure closes the connection.
  net::Co<boost::beast::error_code> WriteRaw(net::Pieces pieces);

 private:
  bool continue_sent_ = false;
};

// The answer to a request that could not be read at all, as far as it
// deserves one ("400 Bad Request", "431 Request Header Fields Too Large");
// "" for none (the client left or was too slow).
std::string BadRequestStatus(const boost::beast::error_code& ec);
// A plain-text answer with that status that closes the connection.
std::string ClosingAnswer(const std::string& status);

}  // namespace vt::http
