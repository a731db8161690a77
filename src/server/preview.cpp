// The preview listener: a stored theme (or the stock backup) served
// read-only on a port of its own, working against the real router. The
// theme comes from a cookie that "?theme=<name>" sets; its index.html, its
// static tree and the overlay items it ships come from the store, through
// no link; the firmware's appmarket and everything else go through the same
// pass-through proxy as on the main port. Nothing here writes anything.
#include <algorithm>

#include "http/proxy.h"
#include "http/route_table.h"
#include "server/file_answer.h"
#include "server/preview_page.h"
#include "server/preview_request.h"
#include "server/server.h"
#include "server/ui.h"

namespace vt::server {

namespace {

using http::Outcome;

Response Html(http::status status, std::string body) {
  Response res(status, 11);
  res.set(http::field::content_type, "text/html; charset=utf-8");
  res.set(http::field::cache_control, "no-store");
  res.body() = std::move(body);
  return res;
}

Response SeeOther(const std::string& location, const std::string& cookie) {
  Response res(http::status::see_other, 11);
  res.set(http::field::location, location);
  res.set(http::field::set_cookie, cookie);
  res.set(http::field::cache_control, "no-store");
  return res;
}

Response NotFound() {
  Response res = http::TextResponse(http::status::not_found, "404 page not found\n");
  res.set(http::field::cache_control, "no-store");
  return res;
}

bool Valid(const std::string& name) {
  return name == theme::kOfficial || theme::ValidateName(name).ok();
}

// The listen address's host, for links when the request names none usable.
std::string ListenHost(const std::string& listen) {
  std::string host, port;
  if (!net::SplitHostPort(listen, host, port) || host.empty() || host == "0.0.0.0" ||
      host == "::") {
    return "127.0.0.1";
  }
  return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

}  // namespace

http::RouteTable Server::PreviewHandler() const {
  http::RouteTable r;
  r.Handle("/", [this](const RequestHeader& req) { return handlePreview(req); });
  return r;
}

Outcome Server::handlePreview(const RequestHeader& req) const {
  auto target = http::ParseTarget(req.target());
  if (!target.ok()) return Outcome::Answer(NotFound(), true);
  const std::string switcher = SwitcherURL(req, ListenHost(cfg_.Listen), main_port_);

  // "?theme=<name>" picks the theme and leads to the same path without the
  // query; an empty name ends the preview and leads back to the switcher.
  if (auto chosen = http::FindQueryValue(target->raw_query, "theme")) {
    if (chosen->empty()) return Outcome::Answer(SeeOther(switcher, PreviewCookie("")));
    if (!Valid(*chosen)) {
      return Outcome::Answer(Html(http::status::not_found,
                                  PreviewNotice(theme::ValidateName(*chosen).message(), switcher)));
    }
    // Escaped afresh from the cleaned path: a "\" as sent could make
    // browsers read "/\host" as another host.
    return Outcome::Answer(SeeOther(http::EscapePath(target->path), PreviewCookie(*chosen)));
  }
  std::optional<std::string> name = PreviewedTheme(req);
  if (!name)
    return Outcome::Answer(Html(http::status::ok, PreviewNotice(kNoPreviewMessage, switcher)));
  if (!Valid(*name)) {
    return Outcome::Answer(Html(http::status::not_found,
                                PreviewNotice(theme::ValidateName(*name).message(), switcher)));
  }
  switch (ClassifyPreviewPath(req.method(), target->path, target->raw_path)) {
    case PreviewPath::kRouter:
      return Outcome::Pass(*proxy_);
    case PreviewPath::kRefused:
      return Outcome::Answer(NotFound());
    default:
      return Outcome::Bounded([this, theme = *name](Exchange& ex) { previewFile(ex, theme); });
  }
}

void Server::previewFile(Exchange& ex, const std::string& theme) const {
  const RequestHeader& req = ex.request();
  auto target = http::ParseTarget(req.target());
  if (!target.ok()) {
    ex.Write(NotFound());
    return;
  }
  const PreviewPath kind = ClassifyPreviewPath(req.method(), target->path, target->raw_path);
  const std::string switcher = SwitcherURL(req, ListenHost(cfg_.Listen), main_port_);
  auto source = cfg_.Engine->Previewed(theme);
  if (!source.ok()) {
    ex.Write(Html(http::status::not_found, PreviewNotice(source.error().message(), switcher)));
    return;
  }
  const std::string rel = kind == PreviewPath::kIndex ? theme::kIndexFile : target->path.substr(1);
  if (kind == PreviewPath::kOverlay &&
      std::find(source->Overlay.begin(), source->Overlay.end(), rel) == source->Overlay.end()) {
    ex.PassOn(*proxy_);
    return;
  }
  auto file = cfg_.Engine->OpenPreviewFile(theme, rel);
  if (!file.ok()) {
    // An overlay item the theme does not ship (as a regular file) is the
    // router's own.
    if (kind == PreviewPath::kOverlay) {
      ex.PassOn(*proxy_);
    } else {
      ex.Write(NotFound());
    }
    return;
  }
  Response header(http::status::ok, 11);
  header.set(http::field::content_type, ContentTypeFor(target->path));
  header.set(http::field::cache_control, "no-store");
  const std::string banner =
      kind == PreviewPath::kIndex ? PreviewBanner(source->Label, switcher, theme) : "";
  SendFile(ex, std::move(*file), std::move(header), banner);
}

}  // namespace vt::server
