// Exchange is one HTTP request on a client connection, as a handler sees it:
// the request header, a pull stream over the request body (with an optional
// cap, and "100 Continue" sent when the client waits for it), and the ways to
// answer. A handler that answers before the body has been read whole gets the
// connection closed after its answer, so an unread body is never parsed as
// the next request. Built by the connection server for work that blocks
// (handler.h): it lives on one worker thread, over the connection's
// descriptor, which the I/O thread leaves alone until the work returns.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "http/beast.h"
#include "net/socket.h"
#include "util/fs.h"
#include "util/reader.h"

namespace vt::http {

class Proxy;

using RequestHeader = http::request_header<>;
using Response = http::response<http::string_body>;
using RequestParser = http::request_parser<http::buffer_body>;

// The platform's text for a body read past its cap.
inline constexpr char kBodyTooLarge[] = "http: request body too large";
inline constexpr char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";

// Whether the client waits for "100 Continue" before it sends the body.
bool ExpectsContinue(const RequestParser& parser);

// An answer whose body is the first `size` bytes of an open file, with
// `insert` put in before byte `insert_at` (nothing when it is empty). Work
// finds and opens the file; the I/O thread writes it as fast as the client
// reads (ConnServer), so a slow reader holds a descriptor, never a worker or
// a buffer.
struct FileAnswer {
  Response header;  // status and fields; the length is set when it is written
  fs::File file;
  int64_t size = 0;
  int64_t insert_at = 0;
  std::string insert;

  uint64_t length() const { return static_cast<uint64_t>(size) + insert.size(); }
};

class Exchange {
 public:
  Exchange(net::Socket& stream, boost::beast::flat_buffer& buffer, RequestParser& parser);
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  const RequestHeader& request() const { return parser_.get().base(); }
  // The client's IP address, without port or brackets.
  const std::string& RemoteIP() const { return remote_ip_; }

  // Caps the body: a read that would go past `max` bytes fails.
  void LimitBody(uint64_t max) { limit_ = max; }
  // Up to n bytes of the body; 0 at its end.
  Result<size_t> ReadBody(char* buf, size_t n);
  // The request's parser: its header, and once the body is read the trailer
  // fields.
  RequestParser& parser() { return parser_; }

  // Writes a whole answer. Fills in Date, Content-Length and the connection
  // header; a HEAD request gets the header alone.
  void Write(Response res);

  // Starts an answer whose body the caller then streams with WriteBody: the
  // header as Write prepares it, announcing `length` body bytes. A HEAD
  // request gets the header alone, and WriteBody then writes nothing. A
  // failed write closes the connection after the exchange.
  Error WriteHeader(Response header, uint64_t length);
  Error WriteBody(const char* data, size_t n);

  // Answers with a file: taken over by the I/O thread, which writes it once
  // the work has returned (as WriteHeader and WriteBody would).
  void WriteFile(FileAnswer answer) {
    responded_ = true;
    file_answer_ = std::move(answer);
  }
  std::optional<FileAnswer> TakeFileAnswer() { return std::exchange(file_answer_, std::nullopt); }

  // Hands the request, unanswered and with its body unread, back to the I/O
  // thread for the pass-through proxy: for work that finds only on disk
  // that the request is the router's.
  void PassOn(const Proxy& proxy) { pass_on_ = &proxy; }
  const Proxy* passed_on() const { return responded_ ? nullptr : pass_on_; }

  // Whether the connection may carry another request after this answer.
  bool KeepAlive() const;
  bool responded() const { return responded_; }
  bool closing() const { return close_ || !KeepAlive(); }

 private:
  Error SendContinue();

  net::Socket& stream_;
  boost::beast::flat_buffer& buffer_;
  RequestParser& parser_;
  std::string remote_ip_;
  std::optional<uint64_t> limit_;
  uint64_t body_read_ = 0;
  bool continue_pending_;
  bool close_ = false;
  bool responded_ = false;
  bool head_only_ = false;  // a HEAD answer's header has gone out
  const Proxy* pass_on_ = nullptr;
  std::optional<FileAnswer> file_answer_;
};

// A vt::Reader over an exchange's request body.
class BodyReader : public Reader {
 public:
  explicit BodyReader(Exchange& ex) : ex_(ex) {}
  Result<size_t> Read(char* buf, size_t n) override { return ex_.ReadBody(buf, n); }

 private:
  Exchange& ex_;
};

// The text of a read or write failure on a connection, worded as the
// system's messages show it ("unexpected EOF", "i/o timeout", ...).
std::string StreamErrorText(const boost::beast::error_code& ec);

// "Mon, 02 Jan 2006 15:04:05 GMT" for now.
std::string HttpDate();

size_t FieldCount(const http::fields& f);

// Fills in what every answer carries: Date, nosniff, the body's length and
// the Connection header for keep_alive.
void PrepareAnswer(Response& res, bool keep_alive);

// A plain-text answer, as the server gives for its own errors.
Response TextResponse(http::status status, std::string body);

}  // namespace vt::http
