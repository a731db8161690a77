// A web root and theme store for switching tests: a stock UI with the
// firmware's appmarket and the default overlay files, themes on demand, and
// a fake router (FakeRouter) that records what the engine asked of it. The web root and the
// store are both in memory (the web root is on the router too; there a
// switch need not flush its record and new entries, and here fsync is
// quick), or both on disk.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "theme/engine.h"
#include "theme/router_testutil.h"
#include "util/tempdir_testutil.h"

namespace vt::theme::testing {

enum class RootsOn { kMemory, kDisk };

class Router {
 public:
  explicit Router(RootsOn roots_on = RootsOn::kMemory);
  Engine& engine() { return engine_; }
  // What the engine reaches the router through: set its answers, read its
  // counts.
  FakeRouter& router() { return *router_; }
  std::string www(const std::string& rel = "") const;
  std::string store(const std::string& rel = "") const;

  // A theme "name" whose index.html says "<name>", with one static file and,
  // when menu is set, its own json/menu.json.
  void AddTheme(const std::string& name, bool menu = true, const std::string& overlay_json = "");
  // A skin "name" ("base": "stock") that injects static/<name>.css and
  // <name>.js (laid beside the entry page), and replaces the stock
  // static/app.js.
  void AddSkin(const std::string& name);
  std::string WebRootListing() const { return vt::testing::TreeListing(www()); }
  // Paths of the scratch names (KindOfName) anywhere under the web root and
  // directly under the store, and the intent record: whatever an operation
  // left behind.
  std::vector<std::string> Leftovers() const;
  // Writes the firmware's stock web root, as the firmware does at boot: into
  // an emptied web root (wipe), or over whatever is there.
  void RebuildWebRoot(bool wipe = true);

  // The entry page RebuildWebRoot writes.
  std::string stock_page = "stock index";
  std::vector<std::string> log;

 private:
  vt::testing::TempDir tmp_;
  std::shared_ptr<FakeRouter> router_ = std::make_shared<FakeRouter>();
  Engine engine_;
};

}  // namespace vt::theme::testing
