#include "server/same_origin.h"

#include <cctype>
#include <optional>
#include <string>

#include <boost/url/parse.hpp>

#include "util/text.h"

namespace vt::server {

namespace {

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

std::string_view HeaderValue(const RequestHeader& req, http::field name) {
  auto it = req.find(name);
  return it == req.end() ? std::string_view() : TrimSpace(it->value());
}

std::optional<HostPort> OriginOf(std::string_view url) {
  auto u = boost::urls::parse_uri(url);
  if (!u || u->encoded_host().empty()) return std::nullopt;
  std::string scheme = Lower(u->scheme());
  HostPort hp;
  hp.host =
      Lower(u->host_type() == boost::urls::host_type::ipv6 ? u->host_address() : u->encoded_host());
  hp.port = u->port();
  if ((scheme == "http" && hp.port == "80") || (scheme == "https" && hp.port == "443")) {
    hp.port.clear();
  }
  return hp;
}

std::optional<HostPort> HostHeaderOf(std::string_view host) {
  if (host.empty()) return std::nullopt;
  // The Host header has no scheme; the same URL reader takes it with one.
  auto hp = OriginOf("http://" + std::string(host));
  if (hp && hp->port == "443") hp->port.clear();
  return hp;
}

}  // namespace

bool IsCrossSite(const RequestHeader& req) {
  std::string_view source = HeaderValue(req, http::field::origin);
  if (source.empty()) source = HeaderValue(req, http::field::referer);
  if (source.empty()) return false;
  auto from = OriginOf(source);
  auto own = HostHeaderOf(HeaderValue(req, http::field::host));
  return !from || !own || !(*from == *own);
}

}  // namespace vt::server
