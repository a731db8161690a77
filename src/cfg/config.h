// Config is the one record of the system's settings. They come from the
// environment, each with a built-in default; there is no configuration file.
// Load runs once at start, on the main thread.
#pragma once

#include <string>

namespace vt::cfg {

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

  // host:port the daemon listens on: ListenAddr, else the LAN address, else
  // 127.0.0.1, with Port.
  std::string Listen() const;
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
