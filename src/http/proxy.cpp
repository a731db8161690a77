/*
 * Forwards one client request to the target server and streams the answer back as it arrives.
 * Serve builds the outgoing header, dials, sends the header and body, reads answer headers until a
 * final one comes, and then either tunnels an upgrade or copies the body. Until the answer's
 * header goes out, a failure can still be turned into a complete answer of the proxy's own; after
 * that the exchange can only be cut short. ex.close is set wherever the client connection cannot
 * carry another request.
 */
#include "http/proxy.h"

#include <cstdio>

#include <boost/asio/error.hpp>
#include <boost/beast/core/string.hpp>

#include "http/proxy_headers.h"
#include "http/route_table.h"
#include "util/logger.h"
#include "util/text.h"

namespace vt::http {

namespace beast = boost::beast;

namespace {

constexpr size_t kMaxResponseHeader = 1 << 20;

using ResponseParser = http::response_parser<http::buffer_body>;

// Reads up to n body bytes of whatever has arrived; 0 at the end. Gives up
// at once when the client (`watch`) goes away.
net::Co<Result<size_t>> ReadSomeBody(net::AsyncSocket& up, Input& in, ResponseParser& p, char* out,
                                     size_t n, net::AsyncSocket& watch) {
  // The parser writes body bytes to out and lowers body.size by as many. With n at 4096 and 1000
  // bytes parsed, size comes back as 3096 and got is 1000. A pass may yield no body bytes at all,
  // for example when only chunk framing arrived; the loop then reads on, because returning 0 would
  // mean the end.
  auto& body = p.get().body();
  while (!p.is_done()) {
    body.data = out;
    body.size = n;
    beast::error_code ec = co_await ReadSome(up, in, p, &watch);
    size_t got = n - body.size;
    body.data = nullptr;
    body.size = 0;
    // The parser reports a full output buffer this way, which is no failure: the bytes are handed
    // on and the next call brings a new buffer.
    if (ec == http::error::need_buffer) ec = {};
    if (ec) co_return Error::New(StreamErrorText(ec));
    if (got > 0) co_return got;
  }
  co_return size_t{0};
}

// Trailer fields are parsed into the message after its header fields.
std::string TrailerText(const http::fields& all, size_t header_count) {
  // Stays empty when no trailer came, so the callers' closing chunk is then just "0\r\n\r\n".
  std::string out;
  size_t i = 0;
  for (const auto& f : all) {
    if (i++ < header_count) continue;
    out.append(f.name_string()).append(": ").append(f.value()).append("\r\n");
  }
  return out;
}

// The line that opens a chunk of n bytes.
std::string ChunkHead(size_t n) {
  // The size is in hexadecimal: 26 bytes give "1a\r\n". Sixteen digits, the line break and the
  // final null fit in 24. Callers leave their loop before passing 0, since a chunk of size 0 would
  // end the body.
  char buf[24];
  int len = std::snprintf(buf, sizeof buf, "%zx\r\n", n);
  return std::string(buf, static_cast<size_t>(len));
}

}  // namespace

Proxy::Proxy(boost::urls::url target, UnreachableAnswer unreachable)
    : target_(std::move(target)), unreachable_(std::move(unreachable)) {
  // An IPv6 host is taken without its brackets, as dialing needs the bare address. A URL with no
  // port, or with a colon and nothing after it, gets port 80.
  host_ = target_.host_type() == boost::urls::host_type::ipv6 ? std::string(target_.host_address())
                                                              : std::string(target_.host());
  port_ = target_.has_port() && !target_.port().empty() ? std::string(target_.port()) : "80";
}

net::Co<void> Proxy::fail(AsyncExchange& ex, const Error& err) const {
  logf("upstream %s unreachable: %s", std::string(target_.buffer()).c_str(), err.message().c_str());
  Response res = unreachable_(err);
  co_await ex.Write(std::move(res));
}

net::Co<void> Proxy::refuseBody(AsyncExchange& ex, const Error& err) const {
  // The rest of the body cannot be told apart from a next request, so the connection must not be
  // reused.
  ex.close = true;
  if (!ex.body_malformed) co_return;  // the client has gone; nobody to answer
  logf("http: bad request body from %s: %s", ex.ip.c_str(), err.message().c_str());
  Response res = TextResponse(http::status::bad_request, "400 Bad Request");
  co_await ex.Write(std::move(res));
}

net::Co<Proxy::Sent> Proxy::sendRequest(AsyncExchange& ex, net::AsyncSocket& up,
                                        const http::request_header<>& out, bool chunked) const {
  const std::string head = HeaderText(out);
  beast::error_code ec = co_await net::WriteAll(up, {head});
  // Returning here can leave part of the client's body unread; Serve checks for that and closes
  // the connection afterwards.
  if (ec) co_return Sent{.upstream = Error::New(StreamErrorText(ec))};
  char* buf = up.reactor().body_scratch();
  for (;;) {
    auto n = co_await ex.ReadBody(buf, net::Reactor::kScratch);
    if (!n.ok()) co_return Sent{.client = n.error()};
    if (*n == 0) break;
    const std::string_view data(buf, *n);
    // Each read becomes a chunk of its own, so chunk sizes need not match the client's. Without
    // chunking both framing strings are empty and only the data goes out.
    const std::string chunk_head = chunked ? ChunkHead(*n) : "";
    ec = co_await net::WriteAll(up, {chunk_head, data, chunked ? "\r\n" : ""});
    if (ec) co_return Sent{.upstream = Error::New(StreamErrorText(ec))};
  }
  if (chunked) {
    const std::string last = "0\r\n" + TrailerText(ex.parser.get(), ex.header_fields) + "\r\n";
    ec = co_await net::WriteAll(up, {last});
    if (ec) co_return Sent{.upstream = Error::New(StreamErrorText(ec))};
  }
  co_return Sent{};
}

net::Co<void> Proxy::Serve(AsyncExchange& ex) const {
  auto in_target = ParseTarget(ex.request().target());
  if (!in_target.ok()) co_return co_await fail(ex, in_target.error());
  const bool chunked = ex.parser.chunked();
  const auto out = OutgoingRequest(ex.request(), chunked, target_, *in_target, ex.ip);
  const std::string up_type = UpgradeType(ex.request());
  const bool head_request = ex.request().method() == http::verb::head;

  auto dialed = co_await net::Dial(ex.sock.reactor(), host_, port_, kDialTimeout);
  if (!dialed.ok()) co_return co_await fail(ex, dialed.error());
  net::AsyncSocket& up = **dialed;
  up.SetStall(ex.stall);

  // The router may answer before it has read the whole body; that answer
  // still goes back, so a failed send is reported only when none comes. A
  // body the client broke is the client's fault: the request ends there.
  Sent sent = co_await sendRequest(ex, up, out, chunked);
  if (!sent.client.ok()) co_return co_await refuseBody(ex, sent.client);
  // Unread body bytes would otherwise be taken for the start of the client's next request.
  if (!ex.parser.is_done()) ex.close = true;

  Input uin;
  std::optional<ResponseParser> rp;
  for (;;) {
    // A parser handles a single message, so each interim answer needs a fresh one. uin lives
    // outside the loop because it may already hold bytes of the next answer.
    rp.emplace();
    rp->header_limit(kMaxResponseHeader);
    rp->body_limit(boost::none);
    // An answer to HEAD may state a length but has no body; without this the parser would wait for
    // bytes that never come.
    if (head_request) rp->skip(true);
    beast::error_code ec = co_await ReadHeader(up, uin, *rp, &ex.sock);
    if (ec == boost::asio::error::connection_aborted) {
      ex.close = true;  // the client has gone: so does the router's connection
      co_return;
    }
    if (ec) {
      // A failed send came first and is the likelier cause, so it is preferred to the read error
      // that followed.
      const Error why = sent.upstream.ok() ? Error::New(StreamErrorText(ec)) : sent.upstream;
      co_return co_await fail(ex, why);
    }
    int status = rp->get().result_int();
    // 100 or 103 goes round again, while 101 leaves the loop like 200 does, because it is the last
    // HTTP answer on an upgraded connection.
    if (status < 100 || status > 199 || status == 101) break;
    // Interim answers (100 Continue) concern this hop only.
  }
  auto& res = rp->get();

  if (res.result() == http::status::switching_protocols) {
    std::string res_type = UpgradeType(res);
    if (up_type.empty() || !beast::iequals(res_type, up_type)) {
      const Error why = Error::New("backend tried to switch protocol " + Quote(res_type) +
                                   " when " + Quote(up_type) + " was requested");
      co_return co_await fail(ex, why);
    }
    // Copied without RemoveHopByHop, as the client needs the Connection and Upgrade fields to
    // complete the switch.
    http::response_header<> head(res.base());
    head.version(11);
    ex.responded = true;
    ex.close = true;
    const std::string text = HeaderText(head);
    // WriteRaw gives an error that is true on failure, so the tunnel starts only after the header
    // went out. uin goes along because the router may have sent protocol bytes right behind its
    // header.
    if (!(co_await ex.WriteRaw({text}))) co_await Tunnel(ex, up, uin);
    co_return;
  }

  http::response<http::empty_body> head(res.base());
  head.version(11);
  RemoveHopByHop(head);
  // Has to be counted before the body is read, since trailer fields join the same message later.
  const size_t header_count = FieldCount(res);
  const bool has_body = !rp->is_done();
  const bool sized = rp->content_length().has_value();
  // The length goes on as the router framed the body, whatever its
  // Connection header named.
  if (sized) head.content_length(*rp->content_length());
  // A body of unknown length goes out in chunks to an HTTP/1.1 client. An HTTP/1.0 client does not
  // know chunks and reads until the connection closes.
  const bool to_chunked = has_body && !sized && ex.request().version() >= 11;
  if (has_body && !sized && !to_chunked) ex.close = true;  // ends with the connection
  if (to_chunked) {
    head.chunked(true);
    auto announced = res.find(http::field::trailer);
    // Taken from res, because RemoveHopByHop has dropped the field from head.
    if (announced != res.end()) head.set(http::field::trailer, announced->value());
  }
  if (head.find(http::field::date) == head.end()) head.set(http::field::date, HttpDate());
  // Comes after the framing decision, which may have set ex.close, so that the Connection field
  // tells the client what will really happen.
  head.keep_alive(ex.KeepAlive());
  if (!head.keep_alive()) ex.close = true;

  ex.responded = true;
  const std::string head_text = HeaderText(head.base());
  if (co_await ex.WriteRaw({head_text})) co_return;

  char* buf = up.reactor().body_scratch();
  for (;;) {
    auto n = co_await ReadSomeBody(up, uin, *rp, buf, net::Reactor::kScratch, ex.sock);
    if (!n.ok()) {
      // The answer has begun; all that is left is to end it short.
      ex.close = true;
      co_return;
    }
    if (*n == 0) break;
    const std::string_view data(buf, *n);
    const std::string chunk_head = to_chunked ? ChunkHead(*n) : "";
    if (co_await ex.WriteRaw({chunk_head, data, to_chunked ? "\r\n" : ""})) co_return;
  }
  // Reached only when the router's body ended properly. A broken one returns above without the
  // closing chunk, which lets the client notice the cut.
  if (to_chunked) {
    const std::string last = "0\r\n" + TrailerText(res, header_count) + "\r\n";
    co_await ex.WriteRaw({last});
  }
}

}  // namespace vt::http
