// RouteTable maps request paths to handlers for the connection server:
// patterns that each match one path exactly (same case, no trailing slash
// added), patterns ending in "/" that take every path below them (the
// longest such wins; the pattern's own path without more is not one of
// them), and "/", which takes every path no other pattern matches. Patterns
// carry no method and no host. A request whose path has repeated slashes or
// "." or ".." segments is answered with a permanent redirect to the cleaned
// path, query kept. Read-only once built; it routes on the I/O thread
// (handler.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/handler.h"
#include "util/result.h"

namespace vt::http {

// The parts of a request target ("/a%20b?x=1", or an absolute URL).
struct RequestTarget {
  std::string path;       // decoded
  std::string raw_path;   // as sent, escapes kept
  std::string raw_query;  // after "?", as sent
  bool has_query = false;
};

// Splits and decodes a request target; fails on a form or escape that is not
// valid.
Result<RequestTarget> ParseTarget(std::string_view target);

// The path with repeated slashes, "." and ".." segments resolved, a leading
// "/" ensured and a trailing "/" kept.
std::string CleanRequestPath(std::string_view p);

// The path in escaped form for a URL ("/a b" -> "/a%20b").
std::string EscapePath(std::string_view p);
// s with every byte but letters, digits and "-._~" percent-encoded: safe as
// a query or cookie value whatever bytes s holds.
std::string EscapeValue(std::string_view s);
// Percent-decodes s (in a query "+" also stands for a space); the error
// names the first escape that is not one.
Result<std::string> Unescape(std::string_view s, bool plus_is_space = false);

// The first value of `key` in a raw query ("a=1&b=2"), unescaped; "" when
// there is none. Pairs holding ";" or a bad escape are skipped.
std::string FirstQueryValue(std::string_view raw_query, std::string_view key);
// The same, nothing when the key is not there at all ("k" and "k=" give "").
std::optional<std::string> FindQueryValue(std::string_view raw_query, std::string_view key);

class RouteTable {
 public:
  // "/" registers the catch-all; a pattern ending in "/" a subtree; any other
  // pattern matches exactly.
  void Handle(std::string pattern, HandlerFunc handler);
  Outcome operator()(const RequestHeader& req) const;

 private:
  std::vector<std::pair<std::string, HandlerFunc>> exact_;
  std::vector<std::pair<std::string, HandlerFunc>> subtrees_;
  HandlerFunc fallback_;
};

}  // namespace vt::http
