#include "theme/trial_web.h"

#include <sys/stat.h>

#include <algorithm>
#include <iterator>

#include "theme/disk_names.h"
#include "theme/files.h"
#include "theme/web_paths.h"
#include "util/fs.h"
#include "util/path.h"

namespace vt::theme {

namespace {

// The parents of item (relative to web_root) that do not exist, outermost
// first.
std::vector<std::string> MissingParents(const std::string& web_root, const std::string& item) {
  std::vector<std::string> missing;
  for (size_t slash = item.find('/'); slash != std::string::npos;
       slash = item.find('/', slash + 1)) {
    std::string dir = item.substr(0, slash);
    if (!LexistsIn(web_root, dir)) missing.push_back(std::move(dir));
  }
  return missing;
}

// A copy of the live item at `copy`, read through no link on the way to it.
Error CopyLive(const std::string& web_root, const std::string& item, const std::string& copy) {
  if (auto [dir, what] = BlockedAncestor(web_root, item); !dir.empty()) {
    return Error::New("Web 根中的 " + dir + " " + what);
  }
  Error err = fs::RemoveAll(copy);
  if (err.ok()) err = fs::MkdirAll(path::Dir(copy), 0755);
  if (err.ok()) err = copyAny(path::Join({web_root, item}), copy);
  return err;
}

// The item as the web root had it before the first trial of the chain,
// when an earlier trial saved parts of it (`nested`): the live item with
// each of those parts as it was then, made under the item's incoming name in
// kTrialWebDir. The copies of the parts stay where the record of the trial
// before names them, so a kill at any point leaves that record whole.
Result<TrialItem> SaveAroundChain(const std::string& web_root, const std::string& saved_root,
                                  const std::string& item, const std::vector<TrialItem>& nested) {
  TrialItem saved{item, true, {}, item + kIncomingSuffix};
  const std::string copy = path::Join({saved_root, saved.copy});
  Error err = CopyLive(web_root, item, copy);
  for (const TrialItem& part : nested) {
    if (!err.ok()) break;
    const std::string rel = part.item.substr(item.size() + 1);
    err = fs::RemoveAll(path::Join({copy, rel}));
    // Directories the earlier trial made inside the item go with it.
    for (const std::string& made : part.made) {
      if (path::Within(made, item) && made != item) {
        if (err.ok()) err = fs::RemoveAll(path::Join({copy, made.substr(item.size() + 1)}));
        break;
      }
    }
    if (!err.ok() || !part.existed) continue;
    err = fs::MkdirAll(path::Dir(path::Join({copy, rel})), 0755);
    if (err.ok()) err = copyAny(path::Join({saved_root, part.CopyName()}), path::Join({copy, rel}));
  }
  if (!err.ok()) {
    fs::RemoveAll(copy).IgnoreError("clean-up after the failure reported");
    return err;
  }
  return saved;
}

// Saves one item that no earlier trial of the chain saved, or that holds
// items one saved.
Result<TrialItem> SaveItem(const std::string& web_root, const std::string& saved_root,
                           const std::string& item, const std::vector<TrialItem>& nested) {
  // An item an earlier trial of the chain made as a parent was not there
  // before it; neither were its parents that trial made.
  for (const TrialItem& part : nested) {
    if (std::find(part.made.begin(), part.made.end(), item) == part.made.end()) continue;
    TrialItem saved{item, false, {}, {}};
    for (const std::string& made : part.made) {
      if (path::Within(item, made) && made != item) saved.made.push_back(made);
    }
    return saved;
  }
  if (!nested.empty()) return SaveAroundChain(web_root, saved_root, item, nested);
  TrialItem saved{item, LexistsIn(web_root, item), MissingParents(web_root, item), {}};
  if (saved.existed) {
    Error err = CopyLive(web_root, item, path::Join({saved_root, item}));
    if (!err.ok()) return err;
  }
  return saved;
}

}  // namespace

Error saveTrialItems(const Store& store, const std::string& web_root, Trial& trial,
                     const std::vector<std::string>& overlays) {
  const std::string saved_root = store.dir(kTrialWebDir);
  for (const std::string& item : overlays) {
    // An item inside one saved already was saved with it.
    auto holds = [&](const TrialItem& s) { return path::Within(item, s.item); };
    if (std::any_of(trial.items.begin(), trial.items.end(), holds)) continue;
    auto inside = [&](const TrialItem& s) { return path::Within(s.item, item); };
    std::vector<TrialItem> nested;
    std::copy_if(trial.items.begin(), trial.items.end(), std::back_inserter(nested), inside);
    auto saved = SaveItem(web_root, saved_root, item, nested);
    if (!saved.ok()) return Error::Wrap("保存 " + item + " 失败: ", saved.error());
    std::erase_if(trial.items, inside);
    trial.items.push_back(std::move(*saved));
  }
  return fs::SyncFS(store.root());
}

std::vector<SavedItem> SavedItems(const Trial& trial, bool with_copies) {
  std::vector<SavedItem> out;
  for (const TrialItem& saved : trial.items) {
    if (!saved.existed) {
      out.push_back({saved.item, "", saved.made});
    } else if (with_copies) {
      out.push_back({saved.item, std::string(kTrialWebDir) + "/" + saved.CopyName(), {}});
    }
  }
  return out;
}

Error RemoveTrialParents(const std::string& web_root, const Trial& trial) {
  for (const TrialItem& saved : trial.items) {
    if (saved.existed) continue;
    for (auto dir = saved.made.rbegin(); dir != saved.made.rend(); ++dir) {
      // Only when empty: one the firmware filled since stays.
      Error err = RemoveEmptyDirIn(web_root, *dir);
      if (!err.ok()) return Error::Wrap("恢复 " + saved.item + " 失败: ", err);
    }
  }
  return {};
}

}  // namespace vt::theme
