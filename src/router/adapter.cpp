/*
 * Passes each RouterPort call on to the router and file-system helpers, with the probe URL and
 * program list fixed at construction.
 */
#include "router/adapter.h"

#include "router/entry_page.h"
#include "router/hooks.h"
#include "util/fs.h"

namespace vt::router {

Adapter::Adapter(std::string probe_url, std::vector<std::string> web_servers)
    : probe_url_(std::move(probe_url)), web_servers_(std::move(web_servers)) {}

Error Adapter::Reload() { return reloadWith(web_servers_); }

theme::EntryAnswer Adapter::Probe() { return probeAnswer(probe_url_); }

Error Adapter::CheckEntry() { return verifyEntryPage(probe_url_); }

Result<int64_t> Adapter::FreeKB(const std::string& path) { return fs::FreeKBOn(path); }

std::shared_ptr<theme::RouterPort> FromConfig(const cfg::Config& config) {
  // The setting is one string; it is split once here, and each Reload reuses the list.
  return std::make_shared<Adapter>(config.ProbeURL, SplitProgramList(config.WebServers));
}

}  // namespace vt::router
