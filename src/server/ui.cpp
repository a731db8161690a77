/*
 * Answers page requests from a file tree held in memory and passes the rest to the router's proxy.
 * handleUI decodes the path, lets isUIPath choose the side, looks the file up with uiFile and
 * falls back to index.html, so that routes known only to the page's own script still load it.
 * SetBody then picks the stored or the inflated bytes by what the client accepts.
 */
#include "server/ui.h"

#include <string>

#include "server/server.h"
#include "server/web_encoding.h"
#include "util/path.h"

namespace vt::server {

namespace {

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The file's bytes into res: as stored when it is stored gzip-compressed
// and the client takes gzip, inflated when the client does not.
Error SetBody(Response& res, const WebFile& file, const RequestHeader& req) {
  if (!file.gzipped) {
    res.body() = std::string(file.data);
    return {};
  }
  // Set before the choice, so that both forms carry it and a cache does not hand gzip bytes to a
  // client that cannot read them.
  res.set(http::field::vary, "Accept-Encoding");
  std::string accepted;
  auto [it, end] = req.equal_range(http::field::accept_encoding);
  // A list header may be sent as several fields; "br" and "gzip" on two lines are judged as "br,
  // gzip".
  for (; it != end; ++it) accepted += (accepted.empty() ? "" : ", ") + std::string(it->value());
  if (AcceptsGzip(accepted)) {
    res.set(http::field::content_encoding, "gzip");
    res.body() = std::string(file.data);
    return {};
  }
  auto plain = Gunzip(file.data);
  if (!plain.ok()) return plain.error();
  res.body() = std::move(*plain);
  return {};
}

}  // namespace

// The order matters: the fixed prefixes are settled before the dot rule, so "/ui/logo.png" is the
// page's and "/api/x" the router's although it has no dot.
bool isUIPath(std::string_view p) {
  if (p == "/" || p == "/index.html" || p == "/login") return true;
  if (StartsWith(p, "/ui/") || StartsWith(p, "/assets/")) return true;
  if (StartsWith(p, "/Action/") || StartsWith(p, "/api/")) return false;
  // Only the last segment counts: "/a.b/settings" gives "settings" and is the page's,
  // "/favicon.ico" is the router's. Without a slash, rfind gives npos, and npos + 1 wraps to 0,
  // the whole string.
  std::string_view last = p.substr(p.rfind('/') + 1);
  return last.find('.') == std::string_view::npos;
}

// The result points into `tree`, which must outlive it. Tree names have no leading slash.
Result<const WebFile*> uiFile(const std::vector<WebFile>& tree, std::string_view name) {
  if (StartsWith(name, "/")) name.remove_prefix(1);
  // Cleaning from the root drops leading "..": "/../index.html" becomes "/index.html". Two dots
  // that survive are part of a name, as in "a..b", and are refused below.
  std::string cleaned = path::Clean("/" + std::string(name));
  auto not_found = [&] {
    return Error::New("open " + std::string(name) + ": file does not exist");
  };
  if (cleaned.find("..") != std::string::npos) return not_found();
  std::string_view rel = std::string_view(cleaned).substr(1);
  if (rel.empty()) return not_found();
  for (const WebFile& f : tree) {
    if (f.name == rel) return &f;
  }
  return not_found();
}

// Suffixes match by exact letter case, so "x.CSS" falls through to HTML, as do paths without a
// suffix.
std::string_view ContentTypeFor(std::string_view p) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".css", "text/css; charset=utf-8"},
      {".js", "application/javascript; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
  };
  for (const auto& [suffix, type] : kTypes) {
    if (EndsWith(p, suffix)) return type;
  }
  return "text/html; charset=utf-8";
}

http::Outcome Server::handleUI(const RequestHeader& req) const {
  auto target = http::ParseTarget(req.target());
  // A target that does not parse is treated as "/" and gets the page.
  const std::string path = target.ok() ? target->path : "/";
  if (!isUIPath(path)) return http::Outcome::Pass(*proxy_);

  const auto& tree = cfg_.UITree != nullptr ? *cfg_.UITree : WebTree();
  auto file = uiFile(tree, path);
  if (!file.ok()) file = uiFile(tree, "/index.html");
  if (!file.ok()) {
    return http::Outcome::Answer(
        http::TextResponse(http::status::internal_server_error, kUIMissing));
  }
  Response res(http::status::ok, 11);
  // The type follows the requested path, not the file found: "/assets/missing.css" gets
  // index.html's bytes labelled text/css.
  res.set(http::field::content_type, ContentTypeFor(path));
  res.set(http::field::cache_control, "no-store, must-revalidate");
  res.set("X-Content-Type-Options", "nosniff");
  // Fails only when a stored gzip file has to be inflated and cannot be.
  if (Error err = SetBody(res, **file, req); !err.ok()) {
    return http::Outcome::Answer(
        http::TextResponse(http::status::internal_server_error, err.message() + "\n"));
  }
  return http::Outcome::Answer(std::move(res));
}

}  // namespace vt::server
