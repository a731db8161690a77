#include "theme/snapshot_testutil.h"

#include "theme/tree_walk.h"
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
  // The cache of the backup's digest may be missing after a kill or a
  // failed write; the next check makes it from the backup, as here. One that
  // is there is taken as it is, so a wrong one shows.
  if (s.store.count(kOfficial) != 0 && s.store.count(kStockDigestFile) == 0) {
    if (auto digest = digestUi(r.store(kOfficial))) {
      s.store[kStockDigestFile] = digest->entry + " " + digest->statics + "\n";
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
