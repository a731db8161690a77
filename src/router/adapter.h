// The router as the settings describe it, behind the engine's RouterPort:
// the entry page at the probe URL (probed, then checked with the files it
// loads), the web server reloaded through the first of the configured
// control programs that exists, and the free space the kernel reports.
// Built once per process by the command line and handed to theme::New.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cfg/config.h"
#include "theme/router_port.h"

namespace vt::router {

class Adapter : public theme::RouterPort {
 public:
  Adapter(std::string probe_url, std::vector<std::string> web_servers);

  Error Reload() override;
  theme::EntryAnswer Probe() override;
  Error CheckEntry() override;
  Result<int64_t> FreeKB(const std::string& path) override;

 private:
  const std::string probe_url_;
  const std::vector<std::string> web_servers_;
};

// The adapter for config's probe URL and web-server programs.
std::shared_ptr<theme::RouterPort> FromConfig(const cfg::Config& config);

}  // namespace vt::router
