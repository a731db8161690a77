/*
 * Carries one request and its answer over a blocking socket: body bytes are pulled through the
 * parser in pieces, and the answer goes out whole or as a header followed by body bytes. The flag
 * close_ gathers failures that rule out reusing the connection, and KeepAlive joins it with the
 * parser's state. The answer's keep-alive setting comes from KeepAlive, so a body has to be read
 * to its end before answering if the connection is to carry another request. WriteHeader goes
 * before WriteBody, because it settles whether body bytes are sent at all.
 */
#include "http/exchange.h"

#include <time.h>

#include <boost/asio/error.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/string.hpp>

#include "http/framing.h"
#include "http/stream.h"

namespace vt::http {

namespace beast = boost::beast;

namespace {

constexpr size_t kBodyReadBuffer = 64 * 1024;

}  // namespace

Exchange::Exchange(net::Socket& stream, beast::flat_buffer& buffer, RequestParser& parser)
    : stream_(stream),
      buffer_(buffer),
      parser_(parser),
      remote_ip_(stream.PeerIP()),
      continue_pending_(ExpectsContinue(parser)) {}

// A request without a body is already done once its header is parsed, so it gets no interim answer
// even if it asks for one.
bool ExpectsContinue(const RequestParser& parser) {
  const auto& req = parser.get();
  auto expect = req.find(http::field::expect);
  return req.version() >= 11 && expect != req.end() &&
         beast::iequals(expect->value(), "100-continue") && !parser.is_done();
}

Error Exchange::SendContinue() {
  // Cleared before the write, so the interim answer is attempted at most once.
  continue_pending_ = false;
  beast::error_code ec;
  boost::asio::write(stream_, boost::asio::buffer(kContinue, sizeof kContinue - 1), ec);
  if (ec) return Error::New(StreamErrorText(ec));
  return {};
}

Result<size_t> Exchange::ReadBody(char* buf, size_t n) {
  if (n == 0 || parser_.is_done()) return size_t{0};
  char probe;
  if (limit_) {
    // With a cap of 10, 8 bytes read and n = 100, this call asks for 2; the next probes for 1, and
    // a byte found makes 11 and fails.
    if (body_read_ >= *limit_) {
      // One byte more tells a body that ends exactly at the cap from one that
      // goes past it.
      buf = &probe;
      n = 1;
    } else if (n > *limit_ - body_read_) {
      n = static_cast<size_t>(*limit_ - body_read_);
    }
  }
  // Sent only when a handler first wants the body, since the client may be holding it back until
  // then.
  if (continue_pending_) {
    Error err = SendContinue();
    if (!err.ok()) return err;
  }
  // Beast reads no more at a time than the buffer's capacity, so a small one
  // would move large bodies in small steps.
  if (buffer_.capacity() < kBodyReadBuffer) buffer_.reserve(kBodyReadBuffer);
  auto& body = parser_.get().body();
  // A read may consume only chunk framing; returning its 0 bytes would look like the end of the
  // body, so the loop goes on.
  for (;;) {
    body.data = buf;
    body.size = n;
    beast::error_code ec;
    // Trailer fields are parsed here and may be as long as header fields.
    ReadGuarded(ec, [&](beast::error_code& e) { http::read_some(stream_, buffer_, parser_, e); });
    // The parser lowers body.size to the room left, so the difference is what it stored.
    size_t got = n - body.size;
    body.data = nullptr;
    body.size = 0;
    // This code only says that the caller's buffer is full.
    if (ec == http::error::need_buffer) ec = {};
    if (ec) {
      close_ = true;
      return Error::New(StreamErrorText(ec));
    }
    if (got > 0) {
      body_read_ += got;
      if (limit_ && body_read_ > *limit_) {
        close_ = true;
        return Error::New(kBodyTooLarge);
      }
      return got;
    }
    if (parser_.is_done()) return size_t{0};
  }
}

// Unread body bytes would otherwise be taken for the start of the next request.
bool Exchange::KeepAlive() const { return !close_ && parser_.is_done() && parser_.keep_alive(); }

void PrepareAnswer(Response& res, bool keep_alive) {
  res.version(11);
  if (res.find(http::field::date) == res.end()) res.set(http::field::date, HttpDate());
  res.set("X-Content-Type-Options", "nosniff");
  res.prepare_payload();
  res.keep_alive(keep_alive);
}

void Exchange::Write(Response res) {
  responded_ = true;
  PrepareAnswer(res, KeepAlive());
  if (!res.keep_alive()) close_ = true;
  beast::error_code ec;
  if (request().method() == http::verb::head) {
    http::response_serializer<http::string_body> sr(res);
    http::write_header(stream_, sr, ec);
  } else {
    http::write(stream_, res, ec);
  }
  if (ec) close_ = true;
}

Error Exchange::WriteHeader(Response header, uint64_t length) {
  responded_ = true;
  header.body().clear();
  PrepareAnswer(header, KeepAlive());
  if (!header.keep_alive()) close_ = true;
  // Set after PrepareAnswer, which computes the length from the body just cleared.
  header.content_length(length);
  head_only_ = request().method() == http::verb::head;
  const std::string text = HeaderText(header.base());
  beast::error_code ec;
  boost::asio::write(stream_, boost::asio::buffer(text), ec);
  if (ec) {
    close_ = true;
    return Error::New(StreamErrorText(ec));
  }
  return {};
}

Error Exchange::WriteBody(const char* data, size_t n) {
  // For HEAD this reports success and sends nothing, so callers need no separate path.
  if (head_only_ || n == 0) return {};
  beast::error_code ec;
  boost::asio::write(stream_, boost::asio::buffer(data, n), ec);
  if (ec) {
    close_ = true;
    return Error::New(StreamErrorText(ec));
  }
  return {};
}

std::string StreamErrorText(const beast::error_code& ec) {
  if (ec == http::error::partial_message) return "unexpected EOF";
  if (ec == boost::asio::error::eof || ec == http::error::end_of_stream) return "EOF";
  if (ec == boost::asio::error::timed_out) return "i/o timeout";
  if (ec == boost::asio::error::connection_reset) return "connection reset by peer";
  if (ec == boost::asio::error::broken_pipe) return "broken pipe";
  return ec.message();
}

std::string HttpDate() {
  time_t now = ::time(nullptr);
  struct tm utc;
  ::gmtime_r(&now, &utc);
  char buf[64];
  size_t n = ::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &utc);
  return std::string(buf, n);
}

// Walks the whole list; a repeated name counts once per occurrence.
size_t FieldCount(const http::fields& f) {
  return static_cast<size_t>(std::distance(f.begin(), f.end()));
}

Response TextResponse(http::status status, std::string body) {
  Response res(status, 11);
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.set("X-Content-Type-Options", "nosniff");
  res.body() = std::move(body);
  return res;
}

}  // namespace vt::http
