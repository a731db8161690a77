#include "cfg/lan.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <regex>

#include "util/fs.h"
#include "util/proc.h"
#include "util/text.h"

namespace vt::cfg {

namespace {

constexpr char kLanInterface[] = "lan1";

// White space as the router's tools print it: tab, newline, form feed,
// carriage return, space.
const std::regex& InetPattern() {
  static const std::regex re(R"(inet[\t\n\f\r ]+([0-9]+\.[0-9]+\.[0-9]+\.[0-9]+))");
  return re;
}
// Compiled when the program starts, not at the first lookup.
[[maybe_unused]] const std::regex& kInetPatternAtStart = InetPattern();

bool IsAsciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && IsAsciiSpace(line[i])) ++i;
    size_t start = i;
    while (i < line.size() && !IsAsciiSpace(line[i])) ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

std::optional<std::string> IPv4Form(const std::vector<uint8_t>& a) {
  const uint8_t* v4 = nullptr;
  if (a.size() == 4) {
    v4 = a.data();
  } else if (a.size() == 16) {
    for (int i = 0; i < 10; ++i) {
      if (a[i] != 0) return std::nullopt;
    }
    if (a[10] != 0xff || a[11] != 0xff) return std::nullopt;
    v4 = a.data() + 12;
  } else {
    return std::nullopt;
  }
  return Sprintf("%u.%u.%u.%u", v4[0], v4[1], v4[2], v4[3]);
}

}  // namespace

Result<std::string> readFileString(const std::string& path) { return fs::ReadFile(path); }

std::string firstIPv4(std::string_view text) {
  std::match_results<std::string_view::const_iterator> m;
  if (std::regex_search(text.begin(), text.end(), m, InetPattern())) return m[1].str();
  return "";
}

std::string LanIP() {
  auto out = RunProgram({"ip", "-4", "addr", "show", kLanInterface}, {.search_path = true});
  if (out.ok() && out->exit_code == 0) {
    std::string ip = firstIPv4(out->output);
    if (!ip.empty()) return ip;
  }
  return lanIPFromProc();
}

std::string lanIPFromRoutes(std::string_view text, const NetInterfaces& ifs) {
  std::string route_if;
  bool first = true;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view line =
        text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
    if (first) {  // the column header
      first = false;
      continue;
    }
    if (TrimSpace(line).empty()) continue;
    auto fields = Fields(line);
    if (fields.size() < 2) continue;
    if (fields[1] == "00000000") {
      route_if = std::string(fields[0]);
      break;
    }
  }
  if (route_if.empty()) return "";

  std::string chosen;
  if (ifs.exists(kLanInterface)) {
    chosen = kLanInterface;
  } else if (ifs.exists(route_if)) {
    chosen = route_if;
  } else {
    return "";
  }
  auto addrs = ifs.addrs(chosen);
  if (!addrs) return "";
  for (const auto& a : *addrs) {
    auto v4 = IPv4Form(a);
    if (!v4) continue;
    if (v4->rfind("127.", 0) == 0) continue;
    return *v4;
  }
  return "";
}

NetInterfaces systemInterfaces() {
  NetInterfaces ifs;
  ifs.exists = [](const std::string& name) { return ::if_nametoindex(name.c_str()) != 0; };
  ifs.addrs = [](const std::string& name) -> std::optional<std::vector<std::vector<uint8_t>>> {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return std::nullopt;
    std::vector<std::vector<uint8_t>> out;
    for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
      if (a->ifa_addr == nullptr || a->ifa_netmask == nullptr || name != a->ifa_name) continue;
      if (a->ifa_addr->sa_family == AF_INET) {
        auto* sin = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
        auto* b = reinterpret_cast<const uint8_t*>(&sin->sin_addr);
        out.emplace_back(b, b + 4);
      } else if (a->ifa_addr->sa_family == AF_INET6) {
        auto* sin6 = reinterpret_cast<const sockaddr_in6*>(a->ifa_addr);
        auto* b = reinterpret_cast<const uint8_t*>(&sin6->sin6_addr);
        out.emplace_back(b, b + 16);
      }
    }
    ::freeifaddrs(list);
    return out;
  };
  return ifs;
}

std::string lanIPFromProc() {
  auto text = readFileString("/proc/net/route");
  if (!text.ok()) return "";
  return lanIPFromRoutes(*text, systemInterfaces());
}

}  // namespace vt::cfg
