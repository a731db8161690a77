#include "server/server.h"

#include <signal.h>
#include <unistd.h>

#include <optional>
#include <system_error>
#include <thread>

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

Result<net::Listener> Bind(const std::string& listen) {
  std::string host, port;
  Result<net::Listener> listener = Error::New("missing port in address");
  if (net::SplitHostPort(listen, host, port)) listener = net::Listener::Listen(host, port);
  if (!listener.ok()) return Error::Wrap("绑定 " + listen + " 失败: ", listener.error());
  return listener;
}

// Ends the process should the work under way outlast a stop's grace by far
// (a web-server reload that hangs, say); the intent record lets the next
// start finish or undo a change cut short there.
void EndAfter(std::chrono::seconds limit) {
  try {
    std::thread([limit] {
      std::this_thread::sleep_for(limit);
      logf("stopped with work still running after %llds", static_cast<long long>(limit.count()));
      ::_exit(0);
    }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the stop waits as long as the work does.
  }
}

// What the daemon's signals have done so far.
struct Stopping {
  int signal = 0;  // the signal that stops it; 0 while serving
  bool hup_logged = false;
};

// Takes the signals that have arrived, on the I/O thread: the first SIGTERM
// or SIGINT logs "stopping on SIGTERM" (or SIGINT) and drains `conns` for
// kStopGrace, and the process ends kStopOverrun after that at the latest;
// SIGHUP is logged the first time and otherwise ignored.
void HandleSignals(SignalWatch& signals, http::ConnServer& conns, Stopping& stopping) {
  for (int sig; (sig = signals.Next()) != 0;) {
    if (sig == SIGHUP) {
      // A closed terminal or login session that started the daemon.
      if (!stopping.hup_logged) logf("ignoring SIGHUP");
      stopping.hup_logged = true;
    } else if (stopping.signal == 0) {
      stopping.signal = sig;
      logf("stopping on %s", SignalName(sig));
      conns.Drain(kStopGrace);
      EndAfter(kStopGrace + kStopOverrun);
    }
  }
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

http::RouteTable Server::Handler() const {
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
  http::RouteTable r;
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
    return Outcome::Bounded([this](Exchange& ex) { thumbnail(ex); });
  });
  r.Handle("/login", route(&Server::handleUI));
  r.Handle("/", route(&Server::handleUI));
  return r;
}

Error Server::ListenAndServe() const {
  auto listener = Bind(cfg_.Listen);
  if (!listener.ok()) return listener.error();
  // The preview is an extra: a port that cannot be bound is logged, and the
  // switcher serves without it.
  std::optional<net::Listener> preview;
  std::string preview_line;
  if (!cfg_.PreviewListen.empty()) {
    auto bound = Bind(cfg_.PreviewListen);
    if (bound.ok()) {
      preview = std::move(*bound);
      preview_line = "theme preview listening on " + preview->LocalAddress();
    } else {
      preview_line = "theme preview off: " + bound.error().message();
    }
  }
  const std::string addr = listener->LocalAddress();
  logf("vorel-theme switcher listening on %s (upstream %s)", addr.c_str(), cfg_.Upstream.c_str());
  if (!preview_line.empty()) LogLine(preview_line);

  http::ConnServer conns(cfg_.Limits);
  AddListeners(conns, *listener, preview ? &*preview : nullptr);
  Stopping stopping;
  if (cfg_.Signals != nullptr && cfg_.Signals->fd() >= 0) {
    conns.Watch(cfg_.Signals->fd(), [&] { HandleSignals(*cfg_.Signals, conns, stopping); });
  }
  // Every listener accepts from here on (the kernel queues connections until
  // the loop takes them): the daemon is ready.
  std::string line = "listening on " + addr + "\n";
  if (::write(STDOUT_FILENO, line.data(), line.size()) < 0) {
    // Nobody reads standard output; serving goes on all the same.
  }
  Error served = conns.Serve();
  return stopping.signal != 0 ? Error() : served;
}

void Server::AddListeners(http::ConnServer& conns, net::Listener& main,
                          net::Listener* preview) const {
  auto port_of = [](const net::Listener& l) {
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
