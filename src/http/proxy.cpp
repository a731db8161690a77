#include "http/proxy.h"

#include <boost/asio/write.hpp>
#include <boost/beast/core/string.hpp>

#include "http/framing.h"
#include "http/proxy_headers.h"
#include "http/router.h"
#include "util/logger.h"
#include "util/text.h"

namespace vt::http {

namespace beast = boost::beast;
namespace asio = boost::asio;

namespace {

constexpr size_t kRelayBuffer = 32 * 1024;
constexpr size_t kMaxResponseHeader = 1 << 20;
constexpr std::chrono::seconds kDialTimeout{30};

using ResponseParser = http::response_parser<http::buffer_body>;

// Reads up to n body bytes of whatever has arrived; 0 at the end.
Result<size_t> ReadSomeBody(Socket& up, beast::flat_buffer& buf, ResponseParser& p, char* out,
                            size_t n) {
  auto& body = p.get().body();
  while (!p.is_done()) {
    body.data = out;
    body.size = n;
    beast::error_code ec;
    ReadGuarded(ec, [&](beast::error_code& e) { http::read_some(up, buf, p, e); });
    size_t got = n - body.size;
    body.data = nullptr;
    body.size = 0;
    if (ec == http::error::need_buffer) ec = {};
    if (ec) return Error::New(StreamErrorText(ec));
    if (got > 0) return got;
  }
  return size_t{0};
}

// Writes everything or reports why not.
template <typename Buffers>
Error WriteAll(Socket& s, const Buffers& buffers) {
  beast::error_code ec;
  asio::write(s, buffers, ec);
  return ec ? Error::New(StreamErrorText(ec)) : Error();
}

// Trailer fields are parsed into the message after its header fields.
http::fields TrailerFields(const http::fields& all, size_t header_count) {
  http::fields trailers;
  size_t i = 0;
  for (const auto& f : all) {
    if (i++ >= header_count) trailers.insert(f.name_string(), f.value());
  }
  return trailers;
}

}  // namespace

Proxy::Proxy(boost::urls::url target, UnreachableAnswer unreachable)
    : target_(std::move(target)), unreachable_(std::move(unreachable)) {
  host_ = target_.host_type() == boost::urls::host_type::ipv6 ? std::string(target_.host_address())
                                                              : std::string(target_.host());
  port_ = target_.has_port() && !target_.port().empty() ? std::string(target_.port()) : "80";
}

void Proxy::fail(Exchange& ex, const Error& err) const {
  logf("upstream %s unreachable: %s", std::string(target_.buffer()).c_str(), err.message().c_str());
  ex.Write(unreachable_(err));
}

void Proxy::refuseBody(Exchange& ex, const Error& err) const {
  ex.CloseAfter();
  if (!ex.BodyMalformed()) return;  // the client has gone; nobody to answer
  logf("http: bad request body from %s: %s", ex.RemoteIP().c_str(), err.message().c_str());
  ex.Write(TextResponse(http::status::bad_request, "400 Bad Request"));
}

Proxy::Sent Proxy::sendRequest(Exchange& ex, Socket& up, const http::request_header<>& out,
                               bool chunked) const {
  http::request<http::empty_body> msg(out);
  http::request_serializer<http::empty_body> sr(msg);
  beast::error_code ec;
  http::write_header(up, sr, ec);
  if (ec) return {.upstream = Error::New(StreamErrorText(ec))};
  char buf[kRelayBuffer];
  for (;;) {
    auto n = ex.ReadBody(buf, sizeof buf);
    if (!n.ok()) return {.client = n.error()};
    if (*n == 0) break;
    Error err = chunked ? WriteAll(up, http::make_chunk(asio::buffer(buf, *n)))
                        : WriteAll(up, asio::buffer(buf, *n));
    if (!err.ok()) return {.upstream = err};
  }
  if (chunked) {
    return {.upstream = WriteAll(up, http::make_chunk_last(
                                         TrailerFields(ex.parser().get(), ex.HeaderFieldCount())))};
  }
  return {};
}

void Proxy::Serve(Exchange& ex) const {
  auto in_target = ParseTarget(ex.request().target());
  if (!in_target.ok()) return fail(ex, in_target.error());
  const bool chunked = ex.parser().chunked();
  const auto out = OutgoingRequest(ex.request(), chunked, target_, *in_target, ex.RemoteIP());
  const std::string up_type = UpgradeType(ex.request());

  auto up = Socket::Connect(host_, port_, Clock::now() + kDialTimeout);
  if (!up.ok()) return fail(ex, up.error());
  up->SetDeadline(std::nullopt);

  // The router may answer before it has read the whole body; that answer
  // still goes back, so a failed send is reported only when none comes. A
  // body the client broke is the client's fault: the request ends there.
  Sent sent = sendRequest(ex, *up, out, chunked);
  if (!sent.client.ok()) return refuseBody(ex, sent.client);
  if (!ex.BodyDone()) ex.CloseAfter();

  beast::flat_buffer ubuf;
  ubuf.reserve(kRelayBuffer * 2);  // reads take at most the capacity
  std::optional<ResponseParser> rp;
  for (;;) {
    rp.emplace();
    rp->header_limit(kMaxResponseHeader);
    rp->body_limit(boost::none);
    if (ex.request().method() == http::verb::head) rp->skip(true);
    beast::error_code ec;
    ReadGuarded(ec, [&](beast::error_code& e) { http::read_header(*up, ubuf, *rp, e); });
    if (ec) return fail(ex, sent.upstream.ok() ? Error::New(StreamErrorText(ec)) : sent.upstream);
    int status = rp->get().result_int();
    if (status < 100 || status > 199 || status == 101) break;
    // Interim answers (100 Continue) concern this hop only.
  }
  auto& res = rp->get();

  if (res.result() == http::status::switching_protocols) {
    std::string res_type = UpgradeType(res);
    if (up_type.empty() || !beast::iequals(res_type, up_type)) {
      return fail(ex, Error::New("backend tried to switch protocol " + Quote(res_type) + " when " +
                                 Quote(up_type) + " was requested"));
    }
    http::response<http::empty_body> head(res.base());
    head.version(11);
    http::response_serializer<http::empty_body> sr(head);
    beast::error_code ec;
    http::write_header(ex.stream(), sr, ec);
    ex.MarkResponded();
    ex.CloseAfter();
    if (!ec) Tunnel(ex.stream(), ex.buffer(), *up, ubuf);
    return;
  }

  http::response<http::empty_body> head(res.base());
  head.version(11);
  RemoveHopByHop(head);
  const size_t header_count = FieldCount(res);
  const bool has_body = !rp->is_done();
  const bool sized = rp->content_length().has_value();
  // The length goes on as the router framed the body, whatever its
  // Connection header named.
  if (sized) head.content_length(*rp->content_length());
  const bool to_chunked = has_body && !sized && ex.request().version() >= 11;
  if (has_body && !sized && !to_chunked) ex.CloseAfter();  // ends with the connection
  if (to_chunked) {
    head.chunked(true);
    auto announced = res.find(http::field::trailer);
    if (announced != res.end()) head.set(http::field::trailer, announced->value());
  }
  if (head.find(http::field::date) == head.end()) head.set(http::field::date, HttpDate());
  head.keep_alive(ex.KeepAlive());
  if (!head.keep_alive()) ex.CloseAfter();

  http::response_serializer<http::empty_body> sr(head);
  beast::error_code ec;
  http::write_header(ex.stream(), sr, ec);
  ex.MarkResponded();
  if (ec) return ex.CloseAfter();

  char buf[kRelayBuffer];
  for (;;) {
    auto n = ReadSomeBody(*up, ubuf, *rp, buf, sizeof buf);
    if (!n.ok()) {
      // The answer has begun; all that is left is to end it short.
      return ex.CloseAfter();
    }
    if (*n == 0) break;
    Error err = to_chunked ? WriteAll(ex.stream(), http::make_chunk(asio::buffer(buf, *n)))
                           : WriteAll(ex.stream(), asio::buffer(buf, *n));
    if (!err.ok()) return ex.CloseAfter();
  }
  if (to_chunked) {
    Error err = WriteAll(ex.stream(), http::make_chunk_last(TrailerFields(res, header_count)));
    if (!err.ok()) ex.CloseAfter();
  }
}

}  // namespace vt::http
