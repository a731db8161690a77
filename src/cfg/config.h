// Config is the one record of the system's settings. They come from the
// environment, each with a built-in default; there is no configuration file.
// Load runs once at start, on the main thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vt::cfg {

inline constexpr std::chrono::seconds kDefaultStallTimeout{30};
inline constexpr std::chrono::seconds kDefaultIdleTimeout{60};
inline constexpr int kDefaultMaxConnsPerClient = 64;
// A trial switch's length: the page's default (the longest one is
// kMaxTrialSeconds, util/duration.h).
inline constexpr int64_t kDefaultTrialSeconds = 60;

struct Config {
  std::string Port;        // APP_PORT_WEB, the daemon's TCP port
  std::string ListenAddr;  // APP_LISTEN_ADDR; empty means the LAN address
  std::string ThemeRoot;   // VOREL_THEME_ROOT, the theme store
  std::string WebRoot;     // VOREL_THEME_WEBROOT, the router's live web root
  std::string Upstream;    // VOREL_THEME_UPSTREAM, base URL of the router's web server
  std::string DataDir;     // APP_DATA_DIR, receives the daemon's log file
  // For running outside a router (tests, the local demo); the defaults are
  // the router's own.
  std::string ProbeURL;    // VOREL_THEME_PROBE_URL, the entry page the probe asks
  std::string WebServers;  // VOREL_THEME_WEBSERVER, ":"-separated control programs
  // Limits of the daemon's connections (0 turns one off).
  // VOREL_THEME_STALL_TIMEOUT: a request body or proxied answer that moves
  // no byte for this long ends its exchange.
  std::chrono::milliseconds StallTimeout = kDefaultStallTimeout;
  // VOREL_THEME_IDLE_TIMEOUT: a kept-alive connection without a request for
  // this long is closed.
  std::chrono::milliseconds IdleTimeout = kDefaultIdleTimeout;
  // VOREL_THEME_MAX_CONNS_PER_CLIENT: open connections from one address.
  int MaxConnsPerClient = kDefaultMaxConnsPerClient;
  // VOREL_THEME_PREVIEW_PORT: the port of the theme preview listener, on the
  // daemon's address; by default the daemon's port + 1, "0" for none.
  std::string PreviewPort;
  // VOREL_THEME_TRIAL_SECONDS: how long the page's trial switch ("试用")
  // waits to be kept; whole seconds from 1 to kMaxTrialSeconds.
  int64_t TrialSeconds = kDefaultTrialSeconds;
  // One line for each of these settings whose value could not be read and
  // was replaced by its default; the daemon logs them at start.
  std::vector<std::string> Ignored;

  // host:port the daemon listens on: ListenAddr, else the LAN address, else
  // 127.0.0.1, with Port.
  std::string Listen() const;
  // host:port of the preview listener on the host of `listen` (what Listen()
  // gave: the LAN address is looked up once per start); empty when the
  // preview is off.
  std::string PreviewListen(const std::string& listen) const;
  // DataDir joined with "switcher.log".
  std::string LogPath() const;
};

inline constexpr char kDefaultPort[] = "5022";
inline constexpr char kDefaultThemeRoot[] = "/etc/mnt/web-themes";
inline constexpr char kDefaultWebRoot[] = "/usr/ikuai/www";
inline constexpr char kDefaultUpstream[] = "http://127.0.0.1";
inline constexpr char kDefaultDataDir[] = "/etc/log/apps/vorel-theme/app/data";
inline constexpr char kDefaultProbeURL[] = "http://127.0.0.1/";
inline constexpr char kDefaultWebServers[] = "/usr/sbin/openresty:/usr/sbin/nginx";

Config Load();

// The variable's value without white space at both ends, or def when that is
// empty or the variable is unset.
std::string envOr(const char* name, const std::string& def);

// host ":" port, with an IPv6 literal put in brackets; ":" port for no host.
std::string joinHostPort(const std::string& host, const std::string& port);

}  // namespace vt::cfg
