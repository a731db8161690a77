#include "server/same_origin.h"

#include <cctype>
#include <optional>
#include <string>

#include <boost/url/parse.hpp>

#include "server/envelope.h"
#include "util/text.h"

namespace vt::server {

namespace {

namespace urls = boost::urls;

struct HostPort {
  std::string host;  // lower case, IPv6 without brackets
  std::string port;  // "" for the scheme's default
  bool operator==(const HostPort&) const = default;
};

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The host and port of an authority that names nothing else: no user
// information, a host, a port of digits only.
std::optional<HostPort> HostPortOf(const urls::authority_view& a) {
  if (a.has_userinfo() || a.encoded_host().empty()) return std::nullopt;
  HostPort hp;
  hp.host = Lower(a.host_type() == urls::host_type::ipv6 ? a.host_address() : a.encoded_host());
  hp.port = a.port();
  return hp;
}

// The origin a browser names in Origin ("http://host:port", nothing after)
// or in Referer (the same followed by a path, and perhaps a query). Anything
// else, a user name before the host above all, is no origin.
std::optional<HostPort> OriginOf(std::string_view value, bool referer) {
  auto u = urls::parse_uri(value);
  if (!u || !u->has_authority() || u->has_fragment()) return std::nullopt;
  std::string scheme = Lower(u->scheme());
  if (scheme != "http" && scheme != "https") return std::nullopt;
  // After the authority only a path that begins with "/" may follow; this
  // version of the URL reader takes "http://h:80abc" as port 80 and path
  // "abc", which no browser sends.
  std::string_view path = u->encoded_path();
  if (!path.empty() && path.front() != '/') return std::nullopt;
  if (!referer && (!path.empty() || u->has_query())) return std::nullopt;
  auto hp = HostPortOf(u->authority());
  if (hp && ((scheme == "http" && hp->port == "80") || (scheme == "https" && hp->port == "443"))) {
    hp->port.clear();
  }
  return hp;
}

// The request's own Host header, which has no scheme: either default port.
std::optional<HostPort> HostHeaderOf(std::string_view host) {
  auto a = urls::parse_authority(host);
  if (!a) return std::nullopt;
  auto hp = HostPortOf(*a);
  if (hp && (hp->port == "80" || hp->port == "443")) hp->port.clear();
  return hp;
}

}  // namespace

bool IsCrossSite(const http::RequestHeader& req) {
  auto origin = req.find(http::field::origin);
  auto referer = req.find(http::field::referer);
  std::optional<HostPort> from;
  if (origin != req.end()) {
    from = OriginOf(TrimSpace(origin->value()), false);
  } else if (referer != req.end()) {
    from = OriginOf(TrimSpace(referer->value()), true);
  } else {
    return false;  // a script or the firmware: no browser sent it
  }
  auto host = req.find(http::field::host);
  auto own = host == req.end() ? std::nullopt : HostHeaderOf(TrimSpace(host->value()));
  return !from || !own || !(*from == *own);
}

std::optional<http::Response> RefuseChange(const http::RequestHeader& req) {
  if (req.method_string() != "POST") {
    return ErrorJSON(http::status::method_not_allowed, "仅支持 POST");
  }
  if (IsCrossSite(req)) return ErrorJSON(http::status::forbidden, kCrossSiteMessage);
  return std::nullopt;
}

}  // namespace vt::server
