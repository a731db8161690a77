/*
 * Rewrites headers and targets for a request that passes through the proxy. OutgoingRequest copies
 * the client's fields, strips those meant for one connection, and then puts back the few that the
 * next hop needs, reading them from the untouched input. RemoveHopByHop and UpgradeType also serve
 * the answer's direction, so both directions follow the same rules.
 */
#include "http/proxy_headers.h"

#include <vector>

#include <boost/beast/core/string.hpp>

#include "util/text.h"

namespace vt::http {

namespace beast = boost::beast;

namespace {

constexpr std::string_view kHopByHop[] = {
    "Connection",
    "Proxy-Connection",
    "Keep-Alive",
    "Proxy-Authenticate",
    "Proxy-Authorization",
    "Te",
    "Trailer",
    "Transfer-Encoding",
    "Upgrade",
};

// Visits every field of that name, so a list split over two Connection lines is read like one. The
// tokens are views into the field values, so fn must not erase fields.
template <typename Fn>
void ForEachToken(const http::fields& f, std::string_view name, Fn fn) {
  for (const auto& field : f) {
    if (beast::iequals(field.name_string(), name)) ForEachToken(field.value(), fn);
  }
}

}  // namespace

bool HeaderHasToken(const http::fields& f, std::string_view name, std::string_view token) {
  bool found = false;
  ForEachToken(f, name, [&](std::string_view t) { found = found || beast::iequals(t, token); });
  return found;
}

void RemoveHopByHop(http::fields& f) {
  // Names are copied first, because erasing a field would free the text its tokens point to.
  // "Connection: close, X-Foo" removes X-Foo and then, through the fixed list, Connection itself.
  std::vector<std::string> named;
  ForEachToken(f, "Connection", [&](std::string_view t) { named.emplace_back(t); });
  for (const std::string& name : named) f.erase(name);
  for (std::string_view name : kHopByHop) f.erase(name);
}

std::string UpgradeType(const http::fields& f) {
  if (!HeaderHasToken(f, "Connection", "Upgrade")) return "";
  auto it = f.find(http::field::upgrade);
  return it == f.end() ? "" : std::string(it->value());
}

std::string OutgoingTarget(const boost::urls::url_view& target, const RequestTarget& in) {
  // Works on the encoded forms throughout, so "%20" or "%41" reaches the router as the client
  // wrote it. "/base/" and "/a" give "/base/a"; the target's query comes first, as in "k=v&x=1".
  std::string base(target.encoded_path());
  std::string path;
  bool base_slash = !base.empty() && base.back() == '/';
  bool in_slash = !in.raw_path.empty() && in.raw_path.front() == '/';
  if (base.empty()) {
    path = in.raw_path;
  } else if (base_slash && in_slash) {
    path = base + in.raw_path.substr(1);
  } else if (!base_slash && !in_slash) {
    path = base + "/" + in.raw_path;
  } else {
    path = base + in.raw_path;
  }
  if (path.empty()) path = "/";
  std::string query(target.encoded_query());
  if (!target.has_query() || query.empty()) {
    query = in.raw_query;
  } else if (!in.raw_query.empty()) {
    query += "&" + in.raw_query;
  }
  return query.empty() ? path : path + "?" + query;
}

http::request_header<> OutgoingRequest(const http::request_header<>& in, bool chunked_body,
                                       const boost::urls::url_view& target,
                                       const RequestTarget& in_target,
                                       const std::string& client_ip) {
  http::request_header<> out;
  out.method_string(in.method_string());
  out.target(OutgoingTarget(target, in_target));
  out.version(11);
  const std::string up_type = UpgradeType(in);
  // insert keeps repeated fields such as several Cookie lines, where set would leave only the
  // last.
  for (const auto& f : in) out.insert(f.name_string(), f.value());
  RemoveHopByHop(out);
  out.set(http::field::host, std::string(target.encoded_host_and_port()));
  if (HeaderHasToken(in, "Te", "trailers")) out.set(http::field::te, "trailers");
  if (!up_type.empty()) {
    out.set(http::field::connection, "Upgrade");
    out.set(http::field::upgrade, up_type);
  }
  std::string forwarded;
  for (const auto& f : in) {
    if (beast::iequals(f.name_string(), "X-Forwarded-For"))
      forwarded += std::string(f.value()) + ", ";
  }
  // Earlier values are joined into one line with the client last: "a" and "b" from client c become
  // "a, b, c". Without a client address the copied lines stay as they were.
  if (!client_ip.empty()) out.set("X-Forwarded-For", forwarded + client_ip);
  if (chunked_body) {
    // A message must not carry both a length and chunked framing.
    out.erase(http::field::content_length);
    out.set(http::field::transfer_encoding, "chunked");
  } else if (auto length = in.find(http::field::content_length); length != in.end()) {
    // The body goes on framed as it came, whatever the Connection header named.
    out.set(http::field::content_length, length->value());
  }
  return out;
}

}  // namespace vt::http
