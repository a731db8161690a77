/*
 * Lays out the disk state that switching tests run against: a stock web root and a theme store
 * under one temporary parent, with an engine wired to a fake router. AddTheme and AddSkin write
 * straight into the store, without the engine's install. After an operation, Leftovers searches
 * both trees by the same name rules the engine uses.
 */
#include "theme/apply_testutil.h"

#include "theme/disk_names.h"
#include "util/fs.h"
#include "util/path.h"

namespace vt::theme::testing {

using vt::testing::MakeDirs;
using vt::testing::WriteFile;

// Members initialise in declaration order, so tmp_ and router_ exist before New takes them;
// engine_ must stay declared last of the three.
Router::Router(RootsOn roots_on)
    : tmp_(roots_on == RootsOn::kMemory ? vt::testing::InMemoryParent()
                                        : vt::testing::TempParent()),
      engine_(New(tmp_ / "store", tmp_ / "www", router_)) {
  RebuildWebRoot();
  // The callback captures this, so it holds only while this Router stays at its address.
  engine_.Log = [this](const std::string& line) { log.push_back(line); };
}

void Router::RebuildWebRoot(bool wipe) {
  // Without wipe, files other than the six below survive, such as a theme's static/dark.css.
  if (wipe) fs::RemoveAll(www()).IgnoreError("what stays, the tests then find as left over");
  WriteFile(www("index.html"), stock_page);
  WriteFile(www("static/app.js"), "stock app");
  WriteFile(www("static/appmarket/market.js"), "firmware market");
  WriteFile(www("json/menu.json"), "stock menu");
  WriteFile(www("json/menu-i18n.json"), "stock i18n");
  WriteFile(www("lib/vendor.js"), "firmware library");
}

std::string Router::www(const std::string& rel) const { return path::Join({tmp_ / "www", rel}); }
std::string Router::store(const std::string& rel) const {
  return path::Join({tmp_ / "store", rel});
}

void Router::AddTheme(const std::string& name, bool menu, const std::string& overlay_json) {
  std::string manifest = "{\"name\":\"" + name + "\",\"label\":\"" + name + " label\"";
  // overlay_json goes in as raw JSON, so it must be a whole value such as ["json/x.json"]; empty
  // leaves the key out.
  if (!overlay_json.empty()) manifest += ",\"overlay\":" + overlay_json;
  manifest += ",\"version\":\"1.0\"}";
  WriteFile(store(name + "/theme.json"), manifest);
  WriteFile(store(name + "/www/index.html"), name);
  WriteFile(store(name + "/www/static/" + name + ".css"), name + " css");
  if (menu) WriteFile(store(name + "/www/json/menu.json"), name + " menu");
}

void Router::AddSkin(const std::string& name) {
  WriteFile(store(name + "/theme.json"), "{\"name\":\"" + name +
                                             "\",\"base\":\"stock\",\"inject\":[\"static/" + name +
                                             ".css\",\"" + name + ".js\"]}");
  WriteFile(store(name + "/www/static/" + name + ".css"), name + " css");
  WriteFile(store(name + "/www/static/app.js"), name + " app");
  WriteFile(store(name + "/www/" + name + ".js"), name + " js");
}

namespace {

// Appends the scratch names in dir to out; in the web root, walks on into
// every directory that is not scratch itself.
void CollectScratch(const std::string& dir, Place place, std::vector<std::string>& out) {
  auto entries = fs::ReadDir(dir);
  if (!entries.ok()) return;
  for (const fs::DirEntry& e : *entries) {
    const std::string path = dir + "/" + e.name;
    if (KindOfName(place, e.name) == NameKind::kScratch) {
      // A scratch directory is reported once and not entered.
      out.push_back(path);
    } else if (place == Place::kWebRoot && e.IsDir()) {
      CollectScratch(path, place, out);
    }
  }
}

}  // namespace

std::vector<std::string> Router::Leftovers() const {
  std::vector<std::string> out;
  CollectScratch(www(), Place::kWebRoot, out);
  CollectScratch(store(), Place::kStore, out);
  // The intent record counts as kState, not kScratch, so the walk above passes it by.
  if (vt::testing::Exists(store(kIntentFile))) out.push_back(store(kIntentFile));
  return out;
}

}  // namespace vt::theme::testing
