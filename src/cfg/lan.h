// Finding the router's LAN address, on which the daemon listens when no
// listen host is configured: first from `ip -4 addr show lan1`, then from the
// kernel's routing table and the interface's addresses. Nothing here fails: a
// lookup that cannot be done gives empty text and the caller falls back.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace vt::cfg {

// The LAN IPv4 address as dotted decimal, or empty.
std::string LanIP();

// The first address after "inet" and white space in text printed by `ip`.
std::string firstIPv4(std::string_view text);

// The LAN IPv4 address found through /proc/net/route, or empty.
std::string lanIPFromProc();

// The interfaces as lanIPFromProc sees them; a seam for tests.
struct NetInterfaces {
  std::function<bool(const std::string& name)> exists;
  // The interface's addresses (4 or 16 bytes each) in listed order; nullopt
  // when they cannot be listed.
  std::function<std::optional<std::vector<std::vector<uint8_t>>>(const std::string& name)> addrs;
};
NetInterfaces systemInterfaces();
// lanIPFromProc over a given routing-table text and interface view.
std::string lanIPFromRoutes(std::string_view route_text, const NetInterfaces& ifs);

Result<std::string> readFileString(const std::string& path);

}  // namespace vt::cfg
