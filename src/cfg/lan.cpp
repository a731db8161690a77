/*
 * Finds an IPv4 address for the LAN side in two stages. LanIP first scans the output of `ip`; if
 * the program fails or prints no address, lanIPFromProc reads the kernel's routing table and hands
 * it to lanIPFromRoutes with the live interface view. The routing table only decides whether and
 * through which interface to look; the address itself comes from NetInterfaces. Failures at each
 * stage become an empty string.
 */
#include "cfg/lan.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include "util/fs.h"
#include "util/proc.h"
#include "util/text.h"

namespace vt::cfg {

namespace {

constexpr char kLanInterface[] = "lan1";

// White space as the router's tools print it: tab, newline, form feed,
// carriage return, space (no vertical tab).
bool IsInetSpace(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The length of "d+.d+.d+.d+" (any number of digits in each group) at the
// start of text, or 0.
size_t DottedQuadLength(std::string_view text) {
  size_t i = 0;
  for (int group = 0; group < 4; ++group) {
    if (group > 0) {
      if (i == text.size() || text[i] != '.') return 0;
      ++i;
    }
    size_t start = i;
    while (i < text.size() && IsDigit(text[i])) ++i;
    // An empty group rejects text such as "1..2.3.4".
    if (i == start) return 0;
  }
  return i;
}

// The range from tab to carriage return includes vertical tab, which IsInetSpace leaves out.
bool IsAsciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::vector<std::string_view> Fields(std::string_view line) {
  // The views point into the caller's text and must not outlive it.
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && IsAsciiSpace(line[i])) ++i;
    size_t start = i;
    while (i < line.size() && !IsAsciiSpace(line[i])) ++i;
    // After trailing white space the second scan finds nothing, and this test keeps an empty field
    // out.
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

std::optional<std::string> IPv4Form(const std::vector<uint8_t>& a) {
  const uint8_t* v4 = nullptr;
  if (a.size() == 4) {
    v4 = a.data();
  } else if (a.size() == 16) {
    // Sixteen bytes qualify only as an IPv4-mapped address: ten zero bytes, two 0xff bytes, then
    // the four IPv4 bytes.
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

// A hand-written scan rather than std::regex: the regex engine would bring
// the locale machinery into the executable for this one pattern.
std::string firstIPv4(std::string_view text) {
  for (size_t at = text.find("inet"); at != std::string_view::npos;
       at = text.find("inet", at + 1)) {
    size_t i = at + 4;
    size_t spaces = i;
    while (i < text.size() && IsInetSpace(text[i])) ++i;
    // At least one space is required, which passes over "inet6".
    if (i == spaces) continue;
    std::string_view rest = text.substr(i);
    if (size_t n = DottedQuadLength(rest); n > 0) return std::string(rest.substr(0, n));
  }
  return "";
}

std::string LanIP() {
  auto out = RunProgram({"ip", "-4", "addr", "show", kLanInterface}, {.search_path = true});
  // A non-zero exit discards whatever was printed and goes on to the routing table.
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
    // One past the end marks the last line as done. The loop admits pos == size, so text ending in
    // a newline yields a final empty line, which the blank check drops.
    pos = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
    if (first) {  // the column header
      first = false;
      continue;
    }
    if (TrimSpace(line).empty()) continue;
    auto fields = Fields(line);
    if (fields.size() < 2) continue;
    // An all-zero destination is the default route; the first one wins and later ones are not
    // read.
    if (fields[1] == "00000000") {
      route_if = std::string(fields[0]);
      break;
    }
  }
  // Without a default route the answer is empty even if lan1 exists.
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
    // rfind from position 0 can match only at the start, so this is a prefix test that skips
    // loopback addresses.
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
      // getifaddrs lists an interface once per address, and ifa_addr may be null, so it is tested
      // before its family is read.
      if (a->ifa_addr == nullptr || a->ifa_netmask == nullptr || name != a->ifa_name) continue;
      if (a->ifa_addr->sa_family == AF_INET) {
        auto* sin = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
        auto* b = reinterpret_cast<const uint8_t*>(&sin->sin_addr);
        // The bytes are in network order, which is already dotted order, and are copied because
        // the list is freed before returning.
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
