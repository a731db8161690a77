// The switcher daemon: its options (Config), the service (Server) built from
// them by New, and the route table that serves the page, the JSON API, package
// uploads and deletions behind the router's session check, and passes every
// other request through to the router's web server. A second listener, the
// preview, serves a stored theme's files read-only with a banner, and passes
// the rest (the router's API above all) through the same way.
//
// A Server is read-only once New returns. Its routes decide on the connection
// server's I/O thread (http/handler.h): health, the page, the redirects and
// the refusals that need no engine or router work are answered there, the
// pass-through runs there, and the rest (themes and status with their entry
// probe, the session check, upload and delete) runs on worker threads, many
// at once. The engine it refers to is shared and not owned.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/url/url.hpp>

#include "cfg/config.h"
#include "http/conn_server.h"
#include "http/exchange.h"
#include "http/proxy.h"
#include "http/route_table.h"
#include "server/envelope.h"
#include "server/web_tree.h"
#include "theme/engine.h"
#include "util/json.h"
#include "util/signals.h"

namespace vt::server {

using http::Exchange;
using http::RequestHeader;
using http::Response;

// Decides whether a request may change the theme store; an error's message is
// shown to the caller.
using AuthCheckFunc = std::function<Error(const RequestHeader& request)>;

struct Config {
  std::string Listen{};    // host:port; required
  std::string Upstream{};  // the router's web server; empty means cfg::kDefaultUpstream
  theme::Engine* Engine = nullptr;
  std::string Version{};
  AuthCheckFunc AuthCheck{};  // absent: the router session check
  // The page tree served by handleUI; absent: the one compiled in.
  const std::vector<WebFile>* UITree = nullptr;
  // Time-outs and admission of the connection server.
  http::Limits Limits{};
  // host:port of the preview listener; empty for none.
  std::string PreviewListen{};
  // SIGTERM and SIGINT read from it stop the daemon in order, SIGHUP is
  // logged once and ignored; absent: no signal is handled here.
  SignalWatch* Signals = nullptr;
  // The length of a trial switch whose request names none.
  int64_t TrialSeconds = cfg::kDefaultTrialSeconds;
};

// The message of the 502 answer when the router's web server gives none.
inline constexpr char kUpstreamDownMessage[] =
    "无法连接设备 Web 服务（127.0.0.1）。主题可能损坏，可尝试还原原始主题。";
inline constexpr std::chrono::seconds kSessionCheckTimeout{15};
// One MiB above the package limit that Install applies itself.
inline constexpr uint64_t kMaxUploadBody = 65ull << 20;
inline constexpr size_t kMaxDeleteBody = 4096;

// The first kMaxDeleteBody bytes of a small request body (a JSON record),
// and the failure of the read, if any: it counts only when what arrived
// before it is no whole value.
struct SmallBody {
  std::string text;
  Error read_err;
};
SmallBody ReadSmallBody(http::Exchange& ex);
inline constexpr size_t kMaxSessionAnswer = 8192;
// How long a stop waits for the work under way (an upload being installed,
// a deletion), and how much longer that work may take to end once its
// connections are closed before the process ends without it.
inline constexpr std::chrono::seconds kStopGrace{30};
inline constexpr std::chrono::seconds kStopOverrun{10};

class Server {
 public:
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The route table; built afresh on each call.
  http::RouteTable Handler() const;
  // The preview listener's route table.
  http::RouteTable PreviewHandler() const;
  // Listens on cfg.Listen, and on cfg.PreviewListen when it is given and can
  // be bound (else logs why not and goes on without); once both accept,
  // prints "listening on <address>" and serves until the main listener fails
  // (returns that failure) or a stop signal has been served (returns
  // nothing).
  Error ListenAndServe() const;
  // Adds the listeners with their route tables to `conns`, and takes note of
  // their ports for the preview's links and GET /api/local/preview.
  void AddListeners(http::ConnServer& conns, net::Listener& main, net::Listener* preview) const;
  // The preview listener's port; 0 while there is none.
  int preview_port() const { return preview_port_; }

  const Config& cfg() const { return cfg_; }
  const boost::urls::url& upstream() const { return upstream_; }

  // ---- Handlers ----
  // Answers without blocking; the I/O thread.
  Response handleHealth(const RequestHeader& req) const;
  // Run the entry probe; a worker thread.
  Response handleThemes(const RequestHeader& req) const;
  Response handleStatus(const RequestHeader& req) const;
  // Route on the I/O thread: the page, or the pass-through.
  http::Outcome handleUI(const RequestHeader& req) const;
  // Route on the I/O thread: the method and cross-site refusals, or the
  // rest of the exchange on a worker (upload, remove).
  http::Outcome handleUpload(const RequestHeader& req) const;
  http::Outcome handleDelete(const RequestHeader& req) const;
  void upload(Exchange& ex) const;
  void remove(Exchange& ex) const;
  // /api/local/trial and its confirm and revert (trial_api.cpp): the
  // refusals or the settings on the I/O thread, the rest on a worker.
  http::Outcome handleTrial(const RequestHeader& req) const;
  http::Outcome handleTrialEnd(const RequestHeader& req, bool keep) const;
  void startTrial(Exchange& ex) const;
  void endTrial(Exchange& ex, bool keep) const;
  // GET /api/local/preview: the preview port; the I/O thread.
  Response handlePreviewPort(const RequestHeader& req) const;
  // GET /api/local/preview/<name>: the theme's thumbnail; a worker thread.
  void thumbnail(Exchange& ex) const;
  // Every request on the preview listener: the choice of a theme and the
  // router's paths on the I/O thread, the theme's files on a worker.
  http::Outcome handlePreview(const RequestHeader& req) const;
  void previewFile(Exchange& ex, const std::string& theme) const;

  // Runs AuthCheck; on refusal answers 401 with code 1008 and returns false.
  bool authorize(Exchange& ex) const;
  // Asks the router whether the request's cookie carries a live login
  // session; nothing when it does, else the reason for the user.
  Error checkSession(const RequestHeader& req) const;

 private:
  friend Result<std::unique_ptr<Server>> New(Config options);
  Server() = default;

  Config cfg_;
  boost::urls::url upstream_;
  std::unique_ptr<http::Proxy> proxy_;
  std::chrono::milliseconds client_timeout_ = kSessionCheckTimeout;
  // Set by AddListeners before anything is served.
  mutable std::atomic<int> main_port_{0};
  mutable std::atomic<int> preview_port_{0};
};

// Checks the options and builds the service: "listen address is required",
// "bad upstream %q: %w".
Result<std::unique_ptr<Server>> New(Config options);

}  // namespace vt::server
