#include "theme/snapshot_testutil.h"

#include "util/fs.h"
#include "util/path.h"

namespace vt::theme::testing {

std::ostream& operator<<(std::ostream& os, const Snapshot& s) {
  os << "web root:\n" << s.web << "store:\n";
  for (const auto& [name, what] : s.store) os << "[" << name << "]\n" << what << "\n";
  return os;
}

Snapshot Take(const Router& r) {
  Snapshot s{r.WebRootListing(), {}};
  auto entries = fs::ReadDir(r.store());
  for (const fs::DirEntry& e : entries.ok() ? *entries : std::vector<fs::DirEntry>{}) {
    if (KindOfName(Place::kStore, e.name) == NameKind::kScratch || e.name == kLockFile ||
        e.name == kIntentFile) {
      continue;
    }
    const std::string path = r.store(e.name);
    if (e.IsLink()) {
      s.store[e.name] = "-> " + path::Base(*fs::Readlink(path));
    } else {
      s.store[e.name] = e.IsDir() ? vt::testing::TreeListing(path) : vt::testing::ReadFileOr(path);
    }
  }
  return s;
}

Snapshot With(Snapshot base, const Snapshot& from, std::initializer_list<std::string> names) {
  for (const std::string& name : names) {
    auto it = from.store.find(name);
    if (it == from.store.end()) {
      base.store.erase(name);
    } else {
      base.store[name] = it->second;
    }
  }
  return base;
}

}  // namespace vt::theme::testing
