/*
 * Reads a request's body and writes its answer on the I/O thread, as coroutines that suspend
 * instead of blocking. A transfer that fails sets the shared close flag, which KeepAlive consults
 * before another request may follow on the connection.
 */
#include "http/async_exchange.h"

#include <boost/asio/error.hpp>

namespace vt::http {

namespace beast = boost::beast;

net::Co<Result<size_t>> AsyncExchange::ReadBody(char* buf, size_t n) {
  if (n == 0 || parser.is_done()) co_return size_t{0};
  if (!continue_sent_ && ExpectsContinue(parser)) {
    continue_sent_ = true;
    beast::error_code ec = co_await WriteRaw({kContinue});
    if (ec) co_return Error::New(StreamErrorText(ec));
  }
  auto& body = parser.get().body();
  for (;;) {
    // The parser fills the caller's buffer directly and leaves in body.size the room not used:
    // with n = 4096 and 1000 left over, got is 3096.
    body.data = buf;
    body.size = n;
    beast::error_code ec = co_await ReadSome(sock, in, parser);
    size_t got = n - body.size;
    body.data = nullptr;
    body.size = 0;
    // A full buffer is the normal end of one read, not a failure.
    if (ec == http::error::need_buffer) ec = {};
    if (ec) {
      close = true;
      // Borrows bad_chunk only for its category: a parser error counts as bad framing unless it
      // merely says that the client stopped sending.
      body_malformed = ec.category() == http::make_error_code(http::error::bad_chunk).category() &&
                       ec != http::error::partial_message && ec != http::error::end_of_stream;
      co_return Error::New(StreamErrorText(ec));
    }
    if (got > 0) co_return got;
    if (parser.is_done()) co_return size_t{0};
  }
}

net::Co<beast::error_code> AsyncExchange::WriteRaw(net::Pieces pieces) {
  beast::error_code ec = co_await net::WriteAll(sock, pieces);
  if (ec) close = true;
  co_return ec;
}

net::Co<void> AsyncExchange::Write(Response res) {
  // Set before the first byte goes out, so that a failed write is not followed by a second answer.
  responded = true;
  PrepareAnswer(res, KeepAlive());
  if (!res.keep_alive()) close = true;
  const std::string head = HeaderText(res.base());
  const bool head_only = request().method() == http::verb::head;
  co_await WriteRaw({head, head_only ? std::string_view() : std::string_view(res.body())});
}

net::Co<void> AsyncExchange::WriteFile(FileAnswer& a) {
  responded = true;
  Response& header = a.header;
  header.body().clear();
  PrepareAnswer(header, KeepAlive());
  if (!header.keep_alive()) close = true;
  header.content_length(a.length());
  const std::string head = HeaderText(header.base());
  beast::error_code ec = co_await WriteRaw({head});
  if (ec || request().method() == http::verb::head) co_return;
  const int fd = a.file.fd();
  // With size 1000 and the insert at 200, the client gets bytes 0 to 200, the insert, then 200 to
  // 1000.
  const int64_t at = a.insert.empty() ? a.size : a.insert_at;
  ec = co_await net::WriteFileRange(sock, fd, 0, at);
  if (!ec && !a.insert.empty()) {
    ec = co_await net::WriteAll(sock, {a.insert});
    if (!ec) ec = co_await net::WriteFileRange(sock, fd, at, a.size);
  }
  // The length announced cannot be kept: the connection ends so that the
  // client sees a cut answer, not a wrong one.
  if (ec) close = true;
}

std::string BadRequestStatus(const beast::error_code& ec) {
  if (ec == http::error::end_of_stream || ec == boost::asio::error::eof ||
      ec == http::error::partial_message || ec.category() == boost::system::system_category()) {
    return "";
  }
  return ec == http::error::header_limit ? "431 Request Header Fields Too Large"
                                         : "400 Bad Request";
}

// No length is announced, so the caller must close the connection to mark the body's end.
std::string ClosingAnswer(const std::string& status) {
  return "HTTP/1.1 " + status +
         "\r\nContent-Type: text/plain; charset=utf-8\r\n"
         "X-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n" +
         status;
}

}  // namespace vt::http
