/*
 * Reads from the request header which theme is previewed, what role its path plays, and where the
 * switcher's links should lead. PreviewCookie and PreviewedTheme are two ends of one encoding and
 * must change together. The name read back is only decoded here; the caller still has to validate
 * it.
 */
#include "server/preview_request.h"

#include <cctype>

#include "http/route_table.h"

namespace vt::server {

namespace {

bool HostChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.';
}

bool V6Char(char c) { return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.'; }

// The host part of a Host header that names a host plainly ("router.lan",
// "192.168.1.1", "[fe80::1]"); "" for anything else.
std::string PlainHost(std::string_view host) {
  // Whatever follows the bracket is dropped, so "[fe80::1]:8080" yields "[fe80::1]".
  if (host.starts_with("[")) {
    const size_t end = host.find(']');
    if (end == std::string_view::npos) return "";
    std::string_view inner = host.substr(1, end - 1);
    for (char c : inner) {
      if (!V6Char(c)) return "";
    }
    return inner.empty() ? "" : std::string(host.substr(0, end + 1));
  }
  // Without a colon, find gives npos and the whole host stays; "router.lan:8080" becomes
  // "router.lan".
  host = host.substr(0, host.find(':'));
  for (char c : host) {
    if (!HostChar(c)) return "";
  }
  return std::string(host);
}

}  // namespace

std::string PreviewCookie(std::string_view name) {
  const std::string attributes = "; Path=/; HttpOnly; SameSite=Lax";
  // Max-Age=0 makes the browser drop the cookie; the path must match the one it was set with.
  if (name.empty()) return std::string(kPreviewCookie) + "=; Max-Age=0" + attributes;
  return std::string(kPreviewCookie) + "=" + http::EscapeValue(name) + attributes;
}

std::optional<std::string> PreviewedTheme(const http::RequestHeader& req) {
  for (auto it = req.find(http::field::cookie);
       it != req.end() && it->name() == http::field::cookie; ++it) {
    std::string_view rest = it->value();
    while (!rest.empty()) {
      const size_t semi = rest.find(';');
      std::string_view pair = rest.substr(0, semi);
      // The rest moves on before the pair is examined, so the continue below cannot loop on the
      // same pair.
      rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
      while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
      const size_t eq = pair.find('=');
      if (eq == std::string_view::npos || pair.substr(0, eq) != kPreviewCookie) continue;
      auto value = http::Unescape(pair.substr(eq + 1));
      // The first cookie of this name decides: if it is empty or malformed, later ones are not
      // tried.
      if (!value.ok() || value->empty()) return std::nullopt;
      return *value;
    }
  }
  return std::nullopt;
}

PreviewPath ClassifyPreviewPath(http::verb method, std::string_view path,
                                std::string_view raw_path) {
  // The router's cases come first, so a POST with "%2F" in its path still passes through instead
  // of being refused.
  if (method != http::verb::get && method != http::verb::head) return PreviewPath::kRouter;
  if (path == "/static/appmarket" || path.starts_with("/static/appmarket/") ||
      path.starts_with("/Action/")) {
    return PreviewPath::kRouter;
  }
  // Whatever could be a theme's file is refused when its path hides a
  // separator, rather than guessed at.
  const bool hidden_separator =
      (raw_path.find("%2f") != raw_path.npos || raw_path.find("%2F") != raw_path.npos ||
       raw_path.find("%5c") != raw_path.npos || raw_path.find("%5C") != raw_path.npos ||
       path.find('\\') != path.npos || path.find('\0') != path.npos);
  // The raw path is needed because "/static%2Fcss%2Fa.css" decodes to an ordinary
  // "/static/css/a.css".
  if (hidden_separator) return PreviewPath::kRefused;
  if (path == "/" || path == "/index.html") return PreviewPath::kIndex;
  if (path.starts_with("/static/")) return PreviewPath::kFile;
  return PreviewPath::kOverlay;
}

std::string SwitcherURL(const http::RequestHeader& req, const std::string& fallback_host,
                        int port) {
  std::string host = PlainHost(req[http::field::host]);
  // The fallback is inserted as it stands, so an IPv6 address must already have its brackets.
  if (host.empty()) host = fallback_host;
  return "http://" + host + ":" + std::to_string(port) + "/";
}

}  // namespace vt::server
