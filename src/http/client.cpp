/*
 * Sends one request over a fresh connection and follows redirects until a final answer arrives,
 * then reads that answer's body up to a limit. The method, headers, body and URL are kept as
 * working copies, because each redirect may change them before the loop connects again. A failure
 * before the final header fails the whole call; a failure after it is recorded in the response
 * beside the bytes already read.
 */
#include "http/client.h"

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "http/beast.h"
#include "net/socket.h"
#include "util/text.h"

namespace vt::http {

namespace {
namespace urls = boost::urls;

constexpr int kMaxRedirects = 10;

// "Get", "Post": the method as the client's messages spell it.
std::string MethodWord(const std::string& method) {
  // Only the first letter is raised, so "GET" and "get" both become "Get".
  std::string w;
  for (size_t i = 0; i < method.size(); ++i) {
    char c = method[i];
    w += i == 0 ? static_cast<char>(std::toupper(static_cast<unsigned char>(c)))
                : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return w;
}

// A peer that closes early shows up either as Beast's partial message or as a plain end of file;
// both get the same words.
std::string ErrorText(const boost::beast::error_code& ec) {
  if (ec == http::error::partial_message || ec == boost::asio::error::eof) return "unexpected EOF";
  if (ec == boost::asio::error::timed_out) return "context deadline exceeded";
  return ec.message();
}

struct Target {
  std::string host;  // for connecting, without brackets
  std::string port;
  std::string host_port;  // for the Host header
  std::string resource;   // path and query
};

Result<Target> TargetOf(const urls::url_view& u) {
  if (u.scheme() != "http") {
    return Error::New("unsupported protocol scheme " + Quote(std::string(u.scheme())));
  }
  if (u.encoded_host().empty()) return Error::New("no Host in request URL");
  Target t;
  t.host = u.host_type() == urls::host_type::ipv6 ? std::string(u.host_address())
                                                  : std::string(u.host());
  t.port = u.has_port() && !u.port().empty() ? std::string(u.port()) : "80";
  t.host_port = std::string(u.encoded_host_and_port());
  t.resource = std::string(u.encoded_path());
  if (t.resource.empty()) t.resource = "/";
  if (u.has_query()) t.resource += "?" + std::string(u.encoded_query());
  return t;
}

bool IsRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

Result<ClientResponse> HttpDo(const ClientRequest& request, std::chrono::milliseconds timeout,
                              size_t max_body) {
  // Fixed once, before the loop, so redirects share the time instead of each starting it anew.
  const auto deadline = net::Clock::now() + timeout;
  std::string method = request.method;
  std::string body = request.body;
  HeaderList headers = request.headers;
  std::string url_text = request.url;
  auto fail = [&](const std::string& cause) {
    return Error::New(MethodWord(method) + " " + Quote(url_text) + ": " + cause);
  };

  auto parsed = urls::parse_uri(url_text);
  if (!parsed) return fail(parsed.error().message());
  urls::url current(*parsed);
  // Kept from the first URL: every later hop is compared with this host, not with the hop before
  // it.
  std::string original_host(current.encoded_host());

  for (int redirects = 0;; ++redirects) {
    auto target = TargetOf(current);
    if (!target.ok()) return fail(target.error().message());

    auto sock = net::Socket::Connect(target->host, target->port, deadline);
    if (!sock.ok()) return fail(sock.error().message());

    http::request<http::string_body> req{http::string_to_verb(method), target->resource, 11};
    // A method that Beast has no verb for is sent by its own spelling.
    if (req.method() == http::verb::unknown) req.method_string(method);
    req.set(http::field::host, target->host_port);
    req.set(http::field::user_agent, "vorel-theme/" VOREL_VERSION);
    for (const auto& [name, value] : headers) {
      if (boost::beast::iequals(name, "Host")) {
        req.set(http::field::host, value);
      } else {
        req.insert(name, value);
      }
    }
    // POST and PUT go through here even with an empty body, so that they announce a length of
    // zero.
    if (!body.empty() || method == "POST" || method == "PUT") {
      req.body() = body;
      req.prepare_payload();
    }
    boost::beast::error_code ec;
    http::write(*sock, req, ec);
    if (ec) return fail(ErrorText(ec));

    boost::beast::flat_buffer buffer;
    http::response_parser<http::buffer_body> parser;
    // The loop below limits the body itself, so the parser's own limit, which would fail a long
    // answer, is lifted.
    parser.body_limit(boost::none);
    // An answer to HEAD may announce a length but carries no body; without this the parser would
    // wait for one.
    if (method == "HEAD") parser.skip(true);
    http::read_header(*sock, buffer, parser, ec);
    if (ec) return fail(ErrorText(ec));

    const auto& res = parser.get();
    const int status = static_cast<int>(res.result_int());
    auto location = res.find(http::field::location);
    if (IsRedirect(status) && location != res.end() && !location->value().empty()) {
      // Ten redirects are followed: the tenth arrives with redirects at 9 and passes, the eleventh
      // finds 10 and fails.
      if (redirects + 1 > kMaxRedirects) return fail("stopped after 10 redirects");
      auto ref = urls::parse_uri_reference(location->value());
      if (!ref) return fail("failed to parse Location header " + Quote(location->value()));
      urls::url next;
      // Location may be relative, so it is resolved against the URL just asked: "/login" keeps the
      // current host and port.
      auto resolved = urls::resolve(current, *ref, next);
      if (!resolved) return fail("failed to resolve Location header");
      // 307 and 308 repeat the request as it was. The others drop the body with the headers that
      // describe it, and turn any method but GET and HEAD into GET.
      if (status != 307 && status != 308) {
        if (method != "GET" && method != "HEAD") method = "GET";
        body.clear();
        std::erase_if(headers, [](const auto& h) {
          return boost::beast::iequals(h.first, "Content-Type") ||
                 boost::beast::iequals(h.first, "Content-Length");
        });
      }
      // Credentials stay with the first host. Once removed they are gone for good, even if a later
      // redirect leads back.
      if (std::string(next.encoded_host()) != original_host) {
        std::erase_if(headers, [](const auto& h) {
          return boost::beast::iequals(h.first, "Cookie") ||
                 boost::beast::iequals(h.first, "Authorization");
        });
      }
      current = next;
      url_text = std::string(current.buffer());
      continue;
    }

    ClientResponse out;
    out.status = status;
    for (const auto& field : res) {
      out.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    char chunk[4096];
    while (!parser.is_done() && out.body.size() < max_body) {
      // The last piece shrinks to the room left: with max_body 5000, the reads ask for 4096 and
      // then 904 bytes.
      size_t want = std::min(sizeof chunk, max_body - out.body.size());
      parser.get().body().data = chunk;
      parser.get().body().size = want;
      http::read(*sock, buffer, parser, ec);
      size_t got = want - parser.get().body().size;
      // Appended before the error is looked at, so bytes that came with a failure are kept.
      out.body.append(chunk, got);
      if (ec == http::error::need_buffer) continue;
      if (ec) {
        out.body_error = Error::New(ErrorText(ec));
        break;
      }
    }
    return out;
  }
}

}  // namespace vt::http
