// A web root and theme store for switching tests: a stock UI with the
// firmware's appmarket and the default overlay files, themes on demand, and
// hooks that record what the engine asked of the router.
#pragma once

#include <string>
#include <vector>

#include "theme/engine.h"
#include "util/tempdir_testutil.h"

namespace vt::theme::testing {

class Router {
 public:
  Router();
  Engine& engine() { return engine_; }
  std::string www(const std::string& rel = "") const;
  std::string store(const std::string& rel = "") const;

  // A theme "name" whose index.html says "<name>", with one static file and,
  // when menu is set, its own json/menu.json.
  void AddTheme(const std::string& name, bool menu = true, const std::string& overlay_json = "");
  std::string WebRootListing() const { return vt::testing::TreeListing(www()); }
  // Paths of the scratch names (KindOfName) anywhere under the web root and
  // directly under the store: whatever an operation left behind.
  std::vector<std::string> Leftovers() const;

  int probe_code = 200;
  std::string reload_error;  // non-empty: Reload fails with it
  int reloads = 0;
  std::vector<std::string> log;

 private:
  vt::testing::TempDir tmp_;
  Engine engine_;
};

}  // namespace vt::theme::testing
