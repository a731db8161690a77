#include "theme/trial_web.h"

#include <algorithm>

#include "theme/disk_names.h"
#include "theme/files.h"
#include "util/fs.h"
#include "util/path.h"

namespace vt::theme {

namespace {

bool Saved(const Trial& t, const std::string& item) {
  return std::any_of(t.items.begin(), t.items.end(),
                     [&](const TrialItem& i) { return i.item == item; });
}

// The parents of item (relative to web_root) that do not exist, outermost
// first.
std::vector<std::string> MissingParents(const std::string& web_root, const std::string& item) {
  std::vector<std::string> missing;
  for (std::string dir = path::Dir(item); dir != "." && !dir.empty(); dir = path::Dir(dir)) {
    if (fs::Exists(path::Join({web_root, dir}))) break;
    missing.insert(missing.begin(), dir);
  }
  return missing;
}

}  // namespace

Error saveTrialItems(const Store& store, const std::string& web_root, Trial& trial,
                     const std::vector<std::string>& overlays) {
  const std::string saved_root = store.dir(kTrialWebDir);
  for (const std::string& item : overlays) {
    if (Saved(trial, item)) continue;
    const std::string live = path::Join({web_root, item});
    TrialItem saved{item, fs::Exists(live), MissingParents(web_root, item)};
    if (saved.existed) {
      const std::string copy = path::Join({saved_root, item});
      rmAll(copy);
      Error err = fs::MkdirAll(path::Dir(copy), 0755);
      if (err.ok()) err = copyAny(live, copy);
      if (!err.ok()) return Error::Wrap("保存 " + item + " 失败: ", err);
    }
    trial.items.push_back(std::move(saved));
  }
  return fs::SyncFS(store.root());
}

Error putBackTrialItems(const Store& store, const std::string& web_root, const Trial& trial) {
  for (const TrialItem& saved : trial.items) {
    const std::string live = path::Join({web_root, saved.item});
    const std::string incoming = live + kIncomingSuffix;
    rmAll(incoming);
    if (saved.existed) {
      Error err = fs::MkdirAll(path::Dir(live), 0755);
      if (err.ok()) err = copyAny(path::Join({store.dir(kTrialWebDir), saved.item}), incoming);
      if (err.ok() && fs::DirExists(live)) err = fs::RemoveAll(live);
      if (err.ok()) err = fs::Rename(incoming, live);
      if (!err.ok()) {
        rmAll(incoming);
        return Error::Wrap("恢复 " + saved.item + " 失败: ", err);
      }
      continue;
    }
    rmAll(live);
    for (auto dir = saved.made.rbegin(); dir != saved.made.rend(); ++dir) {
      // Only when empty: one the firmware filled stays.
      fs::Remove(path::Join({web_root, *dir})).IgnoreError();
    }
  }
  return {};
}

}  // namespace vt::theme
