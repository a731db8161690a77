#include "server/server.h"

#include <unistd.h>

#include <optional>

#include <boost/url/parse.hpp>

#include "cfg/config.h"
#include "util/logger.h"
#include "util/text.h"

namespace vt::server {

namespace {

// The pass-through's answer when the router gave none: the envelope with the
// cause under "upstream_error".
Response RouterUnreachable(const Error& err) {
  Json results = Json::object();
  results["upstream_error"] = err.message();
  return writeJSON(http::status::bad_gateway,
                   Envelope(502, kUpstreamDownMessage, std::move(results)));
}

}  // namespace

Result<std::unique_ptr<Server>> New(Config options) {
  if (options.Listen.empty()) return Error::New("listen address is required");
  std::string upstream_text = options.Upstream.empty() ? cfg::kDefaultUpstream : options.Upstream;
  auto parsed = boost::urls::parse_uri_reference(upstream_text);
  if (!parsed) {
    return Error::Wrap(
        "bad upstream " + Quote(upstream_text) + ": ",
        Error::New("parse " + Quote(upstream_text) + ": " + parsed.error().message()));
  }
  std::unique_ptr<Server> s(new Server);
  s->cfg_ = std::move(options);
  s->upstream_ = boost::urls::url(*parsed);
  s->proxy_ = std::make_unique<http::Proxy>(s->upstream_, RouterUnreachable);
  if (!s->cfg_.AuthCheck) {
    const Server* self = s.get();
    s->cfg_.AuthCheck = [self](const RequestHeader& req) { return self->checkSession(req); };
  }
  return s;
}

http::Router Server::Handler() const {
  using http::Outcome;
  using Answer = Response (Server::*)(const RequestHeader&) const;
  using Route = Outcome (Server::*)(const RequestHeader&) const;
  auto answer = [this](Answer fn) {
    return [this, fn](const RequestHeader& req) { return Outcome::Answer((this->*fn)(req)); };
  };
  auto work = [this](Answer fn) {
    return [this, fn](const RequestHeader&) {
      return Outcome::Work([this, fn](Exchange& ex) { ex.Write((this->*fn)(ex.request())); });
    };
  };
  auto route = [this](Route fn) {
    return [this, fn](const RequestHeader& req) { return (this->*fn)(req); };
  };
  http::Router r;
  r.Handle("/api/local/health", answer(&Server::handleHealth));
  r.Handle("/api/local/themes", work(&Server::handleThemes));
  r.Handle("/api/local/status", work(&Server::handleStatus));
  r.Handle("/api/local/upload", route(&Server::handleUpload));
  r.Handle("/api/local/delete", route(&Server::handleDelete));
  r.Handle("/api/local/trial", route(&Server::handleTrial));
  r.Handle("/api/local/trial/confirm",
           [this](const RequestHeader& req) { return handleTrialEnd(req, /*keep=*/true); });
  r.Handle("/api/local/trial/revert",
           [this](const RequestHeader& req) { return handleTrialEnd(req, /*keep=*/false); });
  r.Handle("/api/local/preview", answer(&Server::handlePreviewPort));
  r.Handle("/api/local/preview/", [this](const RequestHeader&) {
    return Outcome::Work([this](Exchange& ex) { thumbnail(ex); });
  });
  r.Handle("/login", route(&Server::handleUI));
  r.Handle("/", route(&Server::handleUI));
  return r;
}

Error Server::ListenAndServe() const {
  std::string host, port;
  Result<http::Listener> listener = Error::New("missing port in address");
  if (http::SplitHostPort(cfg_.Listen, host, port)) listener = http::Listener::Listen(host, port);
  if (!listener.ok()) return Error::Wrap("绑定 " + cfg_.Listen + " 失败: ", listener.error());
  const std::string addr = listener->LocalAddress();
  logf("vorel-theme switcher listening on %s (upstream %s)", addr.c_str(), cfg_.Upstream.c_str());
  std::string line = "listening on " + addr + "\n";
  if (::write(STDOUT_FILENO, line.data(), line.size()) < 0) {
    // Nobody reads standard output; serving goes on all the same.
  }
  // The preview is an extra: a port that cannot be bound is logged, and the
  // switcher serves without it.
  std::optional<http::Listener> preview;
  if (!cfg_.PreviewListen.empty()) {
    Result<http::Listener> bound = Error::New("missing port in address");
    if (http::SplitHostPort(cfg_.PreviewListen, host, port)) {
      bound = http::Listener::Listen(host, port);
    }
    if (bound.ok()) {
      preview = std::move(*bound);
      logf("theme preview listening on %s", preview->LocalAddress().c_str());
    } else {
      logf("theme preview off: %s",
           Error::Wrap("绑定 " + cfg_.PreviewListen + " 失败: ", bound.error()).message().c_str());
    }
  }
  http::ConnServer conns(cfg_.Limits);
  AddListeners(conns, *listener, preview ? &*preview : nullptr);
  return conns.Serve();
}

void Server::AddListeners(http::ConnServer& conns, http::Listener& main,
                          http::Listener* preview) const {
  auto port_of = [](const http::Listener& l) {
    const std::string addr = l.LocalAddress();
    return std::stoi(addr.substr(addr.rfind(':') + 1));
  };
  main_port_ = port_of(main);
  conns.Add(main, Handler());
  if (preview != nullptr) {
    preview_port_ = port_of(*preview);
    conns.Add(*preview, PreviewHandler());
  }
}

}  // namespace vt::server
