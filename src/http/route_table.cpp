/*
 * Splits request targets, picks the handler for a path and looks up query values. RouteTable first
 * parses the target, then redirects to the cleaned path if it differs, and only then tries exact
 * patterns, the longest matching subtree and the fallback, in that order. Handlers are matched
 * against the decoded path, while redirects are built from the cleaned path encoded again plus the
 * query as it came.
 */
#include "http/route_table.h"

#include <boost/url/encoding_opts.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/pct_string_view.hpp>

#include "util/path.h"
#include "util/text.h"

namespace vt::http {

namespace {

// Leaves "/" alone so that the path keeps its segments, but not "%", "?" or "#", which would
// change the meaning of the result.
bool KeepInPath(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '~':
    case '$':
    case '&':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '=':
    case '@':
      return true;
    default:
      return false;
  }
}

bool Unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

std::string PercentEncode(std::string_view s, bool (*keep)(unsigned char)) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The unsigned type keeps c >> 4 within 0 to 15 for bytes above 127. A blank, 0x20, becomes
  // "%20".
  for (unsigned char c : s) {
    if (keep(c)) {
      out += static_cast<char>(c);
    } else {
      out += {'%', kHex[c >> 4], kHex[c & 15]};
    }
  }
  return out;
}

Response Redirect(const RequestHeader& req, const std::string& location) {
  Response res(http::status::moved_permanently, 11);
  res.set(http::field::location, location);
  auto method = req.method();
  if (method == http::verb::get || method == http::verb::head) {
    res.set(http::field::content_type, "text/html; charset=utf-8");
    res.body() = "<a href=\"" + HtmlEscape(location) + "\">Moved Permanently</a>.\n\n";
  }
  return res;
}

}  // namespace

Result<RequestTarget> ParseTarget(std::string_view target) {
  RequestTarget t;
  std::string_view raw = target;
  if (raw.empty() || raw.front() != '/') {
    // The absolute form, as a client talking to a proxy sends it.
    auto uri = boost::urls::parse_uri(raw);
    if (!uri) return Error::New("invalid request target");
    raw = uri->encoded_resource();
    if (raw.empty()) raw = "/";
    // encoded_resource includes the fragment, which is no part of a request target.
    size_t hash = raw.find('#');
    if (hash != std::string_view::npos) raw = raw.substr(0, hash);
    if (raw.front() != '/') {
      t.raw_path = "/";
    }
  }
  size_t q = raw.find('?');
  t.raw_path += std::string(raw.substr(0, q));
  if (q != std::string_view::npos) {
    // Tells "/a?" from "/a", since raw_query is empty for both.
    t.has_query = true;
    t.raw_query = std::string(raw.substr(q + 1));
  }
  auto decoded = Unescape(t.raw_path);
  if (!decoded.ok()) return decoded.error();
  t.path = std::move(*decoded);
  return t;
}

std::string CleanRequestPath(std::string_view p) {
  if (p.empty()) return "/";
  std::string rooted = p.front() == '/' ? std::string(p) : "/" + std::string(p);
  std::string cleaned = path::Clean(rooted);
  // The final slash is put back because it matters for matching; without it a request for
  // "/files/" would be redirected to "/files".
  if (rooted.back() == '/' && cleaned != "/") cleaned += '/';
  return cleaned;
}

std::string EscapePath(std::string_view p) { return PercentEncode(p, KeepInPath); }

std::string EscapeValue(std::string_view s) { return PercentEncode(s, Unreserved); }

// Percent-decoding is Boost.URL's.
Result<std::string> Unescape(std::string_view s, bool plus_is_space) {
  // "+" turns into a blank only when plus_is_space is set, as in form-style queries; in a path it
  // stays a plus sign.
  auto escaped = boost::urls::make_pct_string_view(s);
  if (escaped) {
    boost::urls::encoding_opts opts;
    opts.space_as_plus = plus_is_space;
    return escaped->decode(opts);
  }
  // Looks for the first bad escape just to name it in the error. A cut one at the end, such as
  // "%4", is shown as far as it goes.
  for (size_t i = s.find('%'); i != std::string_view::npos; i = s.find('%', i + 1)) {
    std::string_view escape = s.substr(i, 3);
    if (!boost::urls::make_pct_string_view(escape)) {
      return Error::New("invalid URL escape " + std::string(escape));
    }
  }
  return Error::New("invalid URL escape");  // not reached: Boost.URL refuses only bad escapes
}

// The pattern must not be empty, since its last character decides the kind. A second "/" replaces
// the first, but for other duplicates the one added first wins.
void RouteTable::Handle(std::string pattern, HandlerFunc handler) {
  if (pattern == "/") {
    fallback_ = std::move(handler);
  } else if (pattern.back() == '/') {
    subtrees_.emplace_back(std::move(pattern), std::move(handler));
  } else {
    exact_.emplace_back(std::move(pattern), std::move(handler));
  }
}

Outcome RouteTable::operator()(const RequestHeader& req) const {
  auto target = ParseTarget(req.target());
  if (!target.ok()) {
    return Outcome::Answer(TextResponse(http::status::bad_request, "400 Bad Request"), true);
  }
  std::string clean = CleanRequestPath(target->path);
  // Compares decoded paths, so an escape that was merely unnecessary causes no redirect.
  if (clean != target->path) {
    std::string location = EscapePath(clean);
    if (!target->raw_query.empty()) location += "?" + target->raw_query;
    return Outcome::Answer(Redirect(req, location));
  }
  for (const auto& [pattern, handler] : exact_) {
    if (pattern == target->path) return handler(req);
  }
  const HandlerFunc* below = nullptr;
  size_t longest = 0;
  for (const auto& [pattern, handler] : subtrees_) {
    const std::string& p = target->path;
    // The path must be longer than the pattern, so "/files/" itself is not below "/files/" and
    // goes on to the fallback. With "/a/" and "/a/b/" registered, "/a/b/c" goes to the second, as
    // 5 characters beat 3.
    if (p.size() > pattern.size() && p.compare(0, pattern.size(), pattern) == 0 &&
        pattern.size() > longest) {
      below = &handler;
      longest = pattern.size();
    }
  }
  if (below != nullptr) return (*below)(req);
  if (fallback_) return fallback_(req);
  return Outcome::Answer(TextResponse(http::status::not_found, "404 page not found\n"));
}

std::string FirstQueryValue(std::string_view raw_query, std::string_view key) {
  // A missing key and an empty value look the same here; FindQueryValue tells them apart.
  return FindQueryValue(raw_query, key).value_or("");
}

std::optional<std::string> FindQueryValue(std::string_view raw_query, std::string_view key) {
  while (!raw_query.empty()) {
    size_t amp = raw_query.find('&');
    std::string_view pair = raw_query.substr(0, amp);
    // Moves on before the checks below, so that skipping a pair cannot repeat it forever.
    raw_query = amp == std::string_view::npos ? std::string_view() : raw_query.substr(amp + 1);
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    size_t eq = pair.find('=');
    auto k = Unescape(pair.substr(0, eq), true);
    if (!k.ok()) continue;
    std::string v;
    if (eq != std::string_view::npos) {
      auto value = Unescape(pair.substr(eq + 1), true);
      if (!value.ok()) continue;
      v = std::move(*value);
    }
    // The first usable match wins: "a=1&a=2" gives "1". A key without "=" gives an empty string,
    // not nullopt.
    if (*k == key) return v;
  }
  return std::nullopt;
}

}  // namespace vt::http
