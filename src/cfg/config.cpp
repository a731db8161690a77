#include "cfg/config.h"

#include <stdlib.h>

#include "cfg/lan.h"
#include "util/path.h"
#include "util/text.h"

namespace vt::cfg {

std::string envOr(const char* name, const std::string& def) {
  const char* raw = ::getenv(name);
  if (raw == nullptr) return def;
  std::string_view v = TrimSpace(raw);
  return v.empty() ? def : std::string(v);
}

Config Load() {
  Config c;
  c.Port = envOr("APP_PORT_WEB", kDefaultPort);
  c.ListenAddr = envOr("APP_LISTEN_ADDR", "");
  c.ThemeRoot = envOr("VOREL_THEME_ROOT", kDefaultThemeRoot);
  c.WebRoot = envOr("VOREL_THEME_WEBROOT", kDefaultWebRoot);
  c.Upstream = envOr("VOREL_THEME_UPSTREAM", kDefaultUpstream);
  c.DataDir = envOr("APP_DATA_DIR", kDefaultDataDir);
  c.ProbeURL = envOr("VOREL_THEME_PROBE_URL", kDefaultProbeURL);
  c.WebServers = envOr("VOREL_THEME_WEBSERVER", kDefaultWebServers);
  return c;
}

std::string joinHostPort(const std::string& host, const std::string& port) {
  if (host.empty()) return ":" + port;
  if (host.find(':') == std::string::npos || host.front() == '[') return host + ":" + port;
  return "[" + host + "]:" + port;
}

std::string Config::Listen() const {
  if (!ListenAddr.empty()) return joinHostPort(ListenAddr, Port);
  std::string lan = LanIP();
  if (!lan.empty()) return joinHostPort(lan, Port);
  return joinHostPort("127.0.0.1", Port);
}

std::string Config::LogPath() const { return path::Join({DataDir, "switcher.log"}); }

}  // namespace vt::cfg
