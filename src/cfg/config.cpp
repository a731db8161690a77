/*
 * Builds the daemon's settings from environment variables and derives its listen addresses and log
 * path from them. Load reads each variable through envOr, so an unset or blank one quietly takes
 * its default. The readers for durations, counts and ports don't fail on bad text: they return the
 * default and add a line to Ignored that names the variable and the value used. Listen and
 * PreviewListen work on the finished Config.
 */
#include "cfg/config.h"

#include <stdlib.h>

#include "cfg/lan.h"
#include "util/duration.h"
#include "util/path.h"
#include "util/text.h"

namespace vt::cfg {

// The value comes back trimmed, and one of nothing but spaces counts as unset, so callers can test
// for empty alone.
std::string envOr(const char* name, const std::string& def) {
  const char* raw = ::getenv(name);
  if (raw == nullptr) return def;
  std::string_view v = TrimSpace(raw);
  return v.empty() ? def : std::string(v);
}

namespace {

std::chrono::milliseconds DurationOr(const char* name, std::chrono::milliseconds def,
                                     std::vector<std::string>& ignored) {
  const std::string text = envOr(name, "");
  if (text.empty()) return def;
  // Tests whether a value was parsed, not what it is, so a parsed zero is kept and doesn't turn
  // into the default.
  if (auto d = ParseDuration(text)) return *d;
  ignored.push_back(std::string(name) + "=" + Quote(text) +
                    " ignored (a duration such as 30s or 500ms; 0 for none); using " +
                    DurationText(def));
  return def;
}

int CountOr(const char* name, int def, std::vector<std::string>& ignored) {
  const std::string text = envOr(name, "");
  if (text.empty()) return def;
  // Six digits at most keep std::stoi within int, as it throws beyond that. A sign fails the digit
  // test, so "-1" gives the default.
  if (text.size() <= 6 && text.find_first_not_of("0123456789") == std::string::npos) {
    return std::stoi(text);
  }
  ignored.push_back(std::string(name) + "=" + Quote(text) +
                    " ignored (a whole number; 0 for no limit); using " + std::to_string(def));
  return def;
}

// A trial's length: a duration of whole seconds from 1 to kMaxTrialSeconds.
int64_t TrialSecondsOr(const char* name, std::vector<std::string>& ignored) {
  const std::string text = envOr(name, "");
  if (text.empty()) return kDefaultTrialSeconds;
  if (const auto seconds = WholeSeconds(text, kMaxTrialSeconds)) return *seconds;
  ignored.push_back(std::string(name) + "=" + Quote(text) +
                    " ignored (whole seconds from 1s to 1h, such as 60 or 2m); using " +
                    std::to_string(kDefaultTrialSeconds) + "s");
  return kDefaultTrialSeconds;
}

// A TCP port number, 0 included; nothing for other text.
std::optional<int> PortNumber(std::string_view text) {
  // The length limit comes before std::stoi: "99999" still converts and is then refused by the
  // range test.
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != text.npos) {
    return std::nullopt;
  }
  const int n = std::stoi(std::string(text));
  if (n > 65535) return std::nullopt;
  return n;
}

// The daemon's port + 1; "0" (none) when there is no such port.
std::string NextPort(const std::string& port) {
  auto n = PortNumber(port);
  // "8080" gives "8081"; "0", "65535" and text that is no port give "0".
  return n && *n > 0 && *n < 65535 ? std::to_string(*n + 1) : "0";
}

std::string PortOr(const char* name, const std::string& def, std::vector<std::string>& ignored) {
  const std::string text = envOr(name, "");
  if (text.empty()) return def;
  // Written back from the number, so "000" becomes the "0" that PreviewListen compares with.
  if (auto n = PortNumber(text)) return std::to_string(*n);
  ignored.push_back(std::string(name) + "=" + Quote(text) +
                    " ignored (a port number; 0 for none); using " + def);
  return def;
}

}  // namespace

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
  c.StallTimeout = DurationOr("VOREL_THEME_STALL_TIMEOUT", kDefaultStallTimeout, c.Ignored);
  c.IdleTimeout = DurationOr("VOREL_THEME_IDLE_TIMEOUT", kDefaultIdleTimeout, c.Ignored);
  c.MaxConnsPerClient =
      CountOr("VOREL_THEME_MAX_CONNS_PER_CLIENT", kDefaultMaxConnsPerClient, c.Ignored);
  // Needs c.Port set first, as the default is derived from it.
  c.PreviewPort = PortOr("VOREL_THEME_PREVIEW_PORT", NextPort(c.Port), c.Ignored);
  c.TrialSeconds = TrialSecondsOr("VOREL_THEME_TRIAL_SECONDS", c.Ignored);
  return c;
}

std::string joinHostPort(const std::string& host, const std::string& port) {
  if (host.empty()) return ":" + port;
  // A colon in the host marks an IPv6 address, which needs brackets to set its port apart: "::1"
  // and "8080" give "[::1]:8080". A host already in brackets is kept.
  if (host.find(':') == std::string::npos || host.front() == '[') return host + ":" + port;
  return "[" + host + "]:" + port;
}

// A configured address wins, then the one LanIP finds, then loopback.
std::string Config::Listen() const {
  if (!ListenAddr.empty()) return joinHostPort(ListenAddr, Port);
  std::string lan = LanIP();
  if (!lan.empty()) return joinHostPort(lan, Port);
  return joinHostPort("127.0.0.1", Port);
}

// Keeps the host of `listen` and swaps the port; empty means no preview address. The last colon is
// the one searched for, since IPv6 hosts hold others: "[::1]:8080" with port 8081 gives
// "[::1]:8081".
std::string Config::PreviewListen(const std::string& listen) const {
  if (PreviewPort.empty() || PreviewPort == "0") return "";
  return listen.substr(0, listen.rfind(':') + 1) + PreviewPort;
}

std::string Config::LogPath() const { return path::Join({DataDir, "switcher.log"}); }

}  // namespace vt::cfg
