/*
 * Checks how Load turns environment variables into a Config and how the LAN address is picked out
 * of `ip` output and routing-table text. Tests of Load set variables through ScopedEnv, then
 * compare the resulting fields and, for limits and ports, the Ignored lines. The environment is
 * shared by the whole process, so a guard has to outlive the Load call it prepares and puts the
 * old value back afterwards. The LAN tests feed literal text and a map-backed NetInterfaces, so
 * their results do not depend on the machine's own network.
 */
#include "cfg/config.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <optional>

#include "cfg/lan.h"

namespace vt::cfg {
namespace {

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied before the change, since setenv and unsetenv may invalidate the
    // pointer getenv returned.
    if (const char* old = ::getenv(name)) old_ = old;
    // Null asks for the variable to be absent, which is not the same as setting it to an empty
    // string.
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; the string literals used here
  // do.
  const char* name_;
  // No value means the variable was unset, while an empty string means it was set but empty; the
  // destructor restores the two differently.
  std::optional<std::string> old_;
};

TEST(ConfigTest, EnvOrTrimsAndTreatsBlankAsAbsent) {
  // Three spaces trim to nothing, so the port falls back to 5022 just as if it were unset.
  ScopedEnv port("APP_PORT_WEB", "   ");
  ScopedEnv root("VOREL_THEME_ROOT", "/data/themes \t");
  ScopedEnv addr("APP_LISTEN_ADDR", nullptr);
  Config c = Load();
  EXPECT_EQ(c.Port, "5022");
  EXPECT_EQ(c.ThemeRoot, "/data/themes");
  EXPECT_EQ(c.ListenAddr, "");
}

TEST(ConfigTest, DefaultsAreTheRoutersOwn) {
  // Each brace pair constructs its element in place, so there is no temporary guard whose
  // destructor would restore a variable before Load runs.
  ScopedEnv vars[] = {{"APP_PORT_WEB", nullptr},          {"APP_LISTEN_ADDR", nullptr},
                      {"VOREL_THEME_ROOT", nullptr},      {"VOREL_THEME_WEBROOT", nullptr},
                      {"VOREL_THEME_UPSTREAM", nullptr},  {"APP_DATA_DIR", nullptr},
                      {"VOREL_THEME_PROBE_URL", nullptr}, {"VOREL_THEME_WEBSERVER", nullptr}};
  Config c = Load();
  EXPECT_EQ(c.Port, "5022");
  EXPECT_EQ(c.ThemeRoot, "/etc/mnt/web-themes");
  EXPECT_EQ(c.WebRoot, "/usr/ikuai/www");
  EXPECT_EQ(c.Upstream, "http://127.0.0.1");
  EXPECT_EQ(c.DataDir, "/etc/log/apps/vorel-theme/app/data");
  EXPECT_EQ(c.LogPath(), "/etc/log/apps/vorel-theme/app/data/switcher.log");
  EXPECT_EQ(c.ProbeURL, "http://127.0.0.1/");
  EXPECT_EQ(c.WebServers, "/usr/sbin/openresty:/usr/sbin/nginx");
}

TEST(ConfigTest, ConnectionLimits) {
  using std::chrono::milliseconds;
  // A bare number counts as seconds, so "90" gives 90000 ms. Zero is a valid setting and is kept,
  // while text such as "1.5s" or "10 s" yields the default and a line in Ignored.
  struct Case {
    const char* stall;
    const char* max_conns;
    milliseconds want_stall;
    int want_max_conns;
    // Expected lines, the stall timeout's before the connection limit's; an empty string requires
    // a line to be there without fixing its wording.
    std::vector<std::string> ignored;
  } cases[] = {
      {nullptr, nullptr, milliseconds(30000), 64, {}},
      {"45s", "128", milliseconds(45000), 128, {}},
      {"500ms", "0", milliseconds(500), 0, {}},
      {"2m", "1", milliseconds(120000), 1, {}},
      {"1h", " 7 ", milliseconds(3600000), 7, {}},
      {"90", nullptr, milliseconds(90000), 64, {}},
      {"0", nullptr, milliseconds(0), 64, {}},
      {"1.5s",
       "-1",
       milliseconds(30000),
       64,
       {"VOREL_THEME_STALL_TIMEOUT=\"1.5s\" ignored (a duration such as 30s or 500ms; 0 for "
        "none); using 30s",
        "VOREL_THEME_MAX_CONNS_PER_CLIENT=\"-1\" ignored (a whole number; 0 for no limit); "
        "using 64"}},
      {"10 s", "9999999", milliseconds(30000), 64, {"", ""}},
      {"s", "lots", milliseconds(30000), 64, {"", ""}},
      {"30sec", "6e1", milliseconds(30000), 64, {"", ""}},
  };
  for (const auto& c : cases) {
    ScopedEnv stall("VOREL_THEME_STALL_TIMEOUT", c.stall);
    // Left unset so that the idle timeout must stay at 60000 ms whatever the stall value is.
    ScopedEnv idle("VOREL_THEME_IDLE_TIMEOUT", nullptr);
    ScopedEnv max_conns("VOREL_THEME_MAX_CONNS_PER_CLIENT", c.max_conns);
    Config got = Load();
    const std::string what =
        std::string(c.stall ? c.stall : "-") + " " + std::string(c.max_conns ? c.max_conns : "-");
    EXPECT_EQ(got.StallTimeout, c.want_stall) << what;
    EXPECT_EQ(got.IdleTimeout, milliseconds(60000)) << what;
    EXPECT_EQ(got.MaxConnsPerClient, c.want_max_conns) << what;
    // ASSERT leaves the test on a mismatch, because the loop below indexes got.Ignored by the
    // expected count.
    ASSERT_EQ(got.Ignored.size(), c.ignored.size()) << what;
    for (size_t i = 0; i < c.ignored.size(); ++i) {
      if (!c.ignored[i].empty()) {
        EXPECT_EQ(got.Ignored[i], c.ignored[i]) << what;
      }
    }
  }
}

TEST(ConfigTest, PreviewPort) {
  // Without a preview port the web port plus one is used, so 8080 gives 8081. 65535 has no
  // successor and turns the preview off silently, while an explicit 65536 is out of range and is
  // replaced by 5023 with a line in Ignored.
  const struct Case {
    const char* web_port;
    const char* preview;
    std::string want_listen;  // "" when off
    std::string ignored;
  } cases[] = {
      {nullptr, nullptr, "[::1]:5023", ""},
      {"8080", nullptr, "[::1]:8081", ""},
      {"8080", "9000", "[::1]:9000", ""},
      {nullptr, "0", "", ""},
      {"65535", nullptr, "", ""},  // no port above it
      {nullptr, "65536", "[::1]:5023",
       "VOREL_THEME_PREVIEW_PORT=\"65536\" ignored (a port number; 0 for none); using 5023"},
      {nullptr, "-1", "[::1]:5023",
       "VOREL_THEME_PREVIEW_PORT=\"-1\" ignored (a port number; 0 "
       "for none); using 5023"},
  };
  for (const Case& c : cases) {
    ScopedEnv port("APP_PORT_WEB", c.web_port);
    // A literal host keeps the LAN lookup out of the test; being IPv6, it also shows that the
    // brackets survive the change of port.
    ScopedEnv addr("APP_LISTEN_ADDR", "::1");
    ScopedEnv preview("VOREL_THEME_PREVIEW_PORT", c.preview);
    Config got = Load();
    const std::string what =
        std::string(c.web_port ? c.web_port : "-") + " " + std::string(c.preview ? c.preview : "-");
    EXPECT_EQ(got.PreviewListen(got.Listen()), c.want_listen) << what;
    EXPECT_EQ(got.Ignored.empty() ? "" : got.Ignored[0], c.ignored) << what;
  }
}

TEST(ConfigTest, TrialSeconds) {
  // "61m" is 3660 seconds, above the one-hour limit, and "1500ms" is not a whole number of
  // seconds. Zero is refused here, unlike in the connection limits, where it means none.
  const struct Case {
    const char* value;
    int64_t want;
    bool ignored;
  } cases[] = {
      {nullptr, 60, false}, {"90", 90, false},    {"2m", 120, false},
      {"1h", 3600, false},  {"0", 60, true},      {"-5", 60, true},
      {"61m", 60, true},    {"1500ms", 60, true}, {"soon", 60, true},
  };
  for (const Case& c : cases) {
    ScopedEnv trial("VOREL_THEME_TRIAL_SECONDS", c.value);
    Config got = Load();
    EXPECT_EQ(got.TrialSeconds, c.want) << (c.value ? c.value : "-");
    EXPECT_EQ(got.Ignored.size(), c.ignored ? 1u : 0u) << (c.value ? c.value : "-");
  }
  ScopedEnv trial("VOREL_THEME_TRIAL_SECONDS", "0");
  // at(0) throws, and so fails the test, if Load recorded nothing.
  EXPECT_EQ(Load().Ignored.at(0),
            "VOREL_THEME_TRIAL_SECONDS=\"0\" ignored (whole seconds from 1s to 1h, such as 60 or "
            "2m); using 60s");
}

TEST(ConfigTest, JoinHostPort) {
  // A host already in brackets is not wrapped again, and the port is joined as plain text, so "x"
  // passes.
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {"0.0.0.0", "5022", "0.0.0.0:5022"},   {"::", "5022", "[::]:5022"},
      {"[::1]", "5022", "[::1]:5022"},       {"", "5022", ":5022"},
      {"router.lan", "80", "router.lan:80"}, {"fe80::1", "x", "[fe80::1]:x"},
  };
  for (const auto& [host, port, want] : cases) EXPECT_EQ(joinHostPort(host, port), want);
}

TEST(ConfigTest, ListenUsesConfiguredHost) {
  Config c;
  c.Port = "6000";
  c.ListenAddr = "::";
  EXPECT_EQ(c.Listen(), "[::]:6000");
}

TEST(LanTest, FirstIPv4) {
  const std::pair<std::string, std::string> cases[] = {
      {"3: lan1: <UP>\n    inet\t192.168.9.1/24 brd 192.168.9.255 scope global lan1\n",
       "192.168.9.1"},
      {"    inet6 fe80::1/64 scope link\n", ""},
      {"inet 10.0.0.1/8\ninet 10.0.0.2/8", "10.0.0.1"},
      {"inet   999.1.2.3", "999.1.2.3"},
      {"inet\v1.2.3.4", ""},
      {"inet 1.2.3/8 inet 4.5.6.7", "4.5.6.7"},
      {"inet 1..2.3.4", ""},
      {"inet 10.0.0.1.5", "10.0.0.1"},
      {"inet", ""},
      {"", ""},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(firstIPv4(text), want) << text;
}

// A fake view of the interfaces for the routing-table lookup.
NetInterfaces FakeInterfaces(std::map<std::string, std::vector<std::vector<uint8_t>>> table) {
  NetInterfaces ifs;
  // Both lambdas capture their own copy of the table, so the view stays valid after this function
  // returns.
  ifs.exists = [table](const std::string& name) { return table.count(name) > 0; };
  ifs.addrs = [table](const std::string& name) -> std::optional<std::vector<std::vector<uint8_t>>> {
    // at throws for an unknown name, so the code under test must ask exists first.
    return table.at(name);
  };
  return ifs;
}

// The blank line and the eth9 route must be skipped. Two default routes follow, and only the
// first, wan0, counts.
const char kRoutes[] =
    "Iface\tDestination\tGateway \tFlags\n"
    "\n"
    "eth9\t0000A8C0\t00000000\t0001\n"
    "wan0\t00000000\t0101A8C0\t0003\n"
    "eth1\t00000000\t0101A8C0\t0003\n";

TEST(LanTest, RoutesPreferLan1WhenADefaultRouteExists) {
  std::vector<uint8_t> lan = {192, 168, 9, 1};
  std::vector<uint8_t> wan = {100, 64, 0, 7};
  // lan1 has no row in kRoutes, yet it is preferred once some default route is found.
  EXPECT_EQ(lanIPFromRoutes(kRoutes, FakeInterfaces({{"lan1", {lan}}, {"wan0", {wan}}})),
            "192.168.9.1");
  EXPECT_EQ(lanIPFromRoutes(kRoutes, FakeInterfaces({{"wan0", {wan}}})), "100.64.0.7");
  // eth1 exists and has a default route, but wan0 was already selected and is unknown here, so the
  // result is empty.
  EXPECT_EQ(lanIPFromRoutes(kRoutes, FakeInterfaces({{"eth1", {wan}}})), "");
}

TEST(LanTest, RoutesSkipLoopbackAndIPv6AndMapV4) {
  std::vector<uint8_t> loop = {127, 0, 0, 1};
  std::vector<uint8_t> v6(16, 0);
  v6[0] = 0xfe;
  v6[1] = 0x80;
  std::vector<uint8_t> mapped(16, 0);
  mapped[10] = mapped[11] = 0xff;
  mapped[12] = 10, mapped[13] = 1, mapped[14] = 2, mapped[15] = 3;
  EXPECT_EQ(lanIPFromRoutes(kRoutes, FakeInterfaces({{"lan1", {loop, v6, mapped}}})), "10.1.2.3");
  EXPECT_EQ(lanIPFromRoutes(kRoutes, FakeInterfaces({{"lan1", {v6}}})), "");
}

TEST(LanTest, NoDefaultRouteMeansNoAddress) {
  std::vector<uint8_t> lan = {192, 168, 9, 1};
  // lan1 exists and has an address, but its destination is not all zeros and "short" has a single
  // field, so no default route is found.
  const char routes[] = "Iface\tDestination\nlan1\t0000A8C0\nshort\n";
  EXPECT_EQ(lanIPFromRoutes(routes, FakeInterfaces({{"lan1", {lan}}})), "");
  // The header line is never a route, even when it looks like one.
  EXPECT_EQ(lanIPFromRoutes("lan1 00000000\n", FakeInterfaces({{"lan1", {lan}}})), "");
}

}  // namespace
}  // namespace vt::cfg
