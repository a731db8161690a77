// How the preview listener reads a request: which theme the browser
// previews (the cookie that "?theme=<name>" sets), where the switcher page
// is for the links back, and what a path is to the previewed theme. Pure
// functions over the request header; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "http/exchange.h"

namespace vt::server {

// The cookie that carries the previewed theme's name, percent-encoded.
inline constexpr char kPreviewCookie[] = "vorel_preview";

// The Set-Cookie value that makes the browser preview `name`; for "" the one
// that ends the preview.
std::string PreviewCookie(std::string_view name);
// The name the request's cookie carries; nothing when it carries none.
std::optional<std::string> PreviewedTheme(const http::RequestHeader& req);

// What a path is on the preview listener.
enum class PreviewPath {
  kIndex,    // "/" and "/index.html": the theme's index.html, with the banner
  kFile,     // under "/static/": the theme's file
  kOverlay,  // the theme's copy when it is one of its overlay items and ships it, else the router's
  kRouter,  // "/static/appmarket" (the firmware's), "/Action/…", and every method but GET and HEAD
  kRefused,  // would be a file, but was written with an encoded "/" or "\", or holds a "\" or NUL
};
// `path` decoded and cleaned, `raw_path` as sent.
PreviewPath ClassifyPreviewPath(http::verb method, std::string_view path,
                                std::string_view raw_path);

// "http://<host>:<port>/": the switcher page at the host name the browser
// used (the request's Host, when it is a plain host name or address) and
// the daemon's own port; `fallback_host` otherwise.
std::string SwitcherURL(const http::RequestHeader& req, const std::string& fallback_host, int port);

}  // namespace vt::server
