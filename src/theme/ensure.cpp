// Boot-time self-healing: re-apply the chosen theme when the firmware has
// rebuilt the web root, judged by the entry page's bytes and the static
// tree's file names.
#include "theme/ensure.h"

#include <algorithm>
#include <set>

#include "theme/engine.h"
#include "theme/skin.h"
#include "theme/stock_ui.h"
#include "theme/store.h"
#include "util/fs.h"
#include "util/path.h"

namespace vt::theme {

namespace {

bool Excluded(const std::string& rel, const std::vector<std::string>& excluded) {
  return std::any_of(excluded.begin(), excluded.end(),
                     [&](const std::string& e) { return path::Within(rel, e); });
}

Error WalkNames(const std::string& dir, const std::string& prefix,
                const std::vector<std::string>& excluded, std::set<std::string>& out) {
  auto entries = fs::ReadDir(dir);
  if (!entries.ok()) return entries.error();
  for (const fs::DirEntry& e : *entries) {
    std::string rel = prefix.empty() ? e.name : prefix + "/" + e.name;
    if (Excluded(rel, excluded)) continue;
    if (e.IsDir()) {
      Error err = WalkNames(dir + "/" + e.name, rel, excluded, out);
      if (!err.ok()) return err;
    } else {
      out.insert(std::move(rel));
    }
  }
  return {};
}

}  // namespace

Result<std::set<std::string>> relFileSet(const std::string& root,
                                         const std::vector<std::string>& excluded) {
  auto st = fs::Lstat(root);
  if (!st.ok()) return st.error();
  std::set<std::string> out;
  if (!S_ISDIR(st->st_mode)) {
    // A root that is a link or a file is an entry of its own, never entered.
    if (!Excluded(".", excluded)) out.insert(".");
    return out;
  }
  Error err = WalkNames(root, "", excluded, out);
  if (!err.ok()) return err;
  return out;
}

bool sameFileSet(const std::string& a, const std::string& b,
                 const std::vector<std::string>& excluded) {
  auto set_a = relFileSet(a, excluded);
  if (!set_a.ok()) return false;
  auto set_b = relFileSet(b, excluded);
  if (!set_b.ok()) return false;
  return *set_a == *set_b;
}

namespace {

// A live skin is its composition: the stock backup's entry page with the
// skin's elements, and the names of the stock static tree and the skin's.
bool MatchesSkin(const Store& store, const std::string& web_root, const std::string& www,
                 const Manifest& m) {
  auto page = ComposePageFrom(path::Join({store.officialDir(), kIndexFile}), InjectItems(m));
  auto live_index = fs::ReadFile(path::Join({web_root, kIndexFile}));
  if (!page.ok() || !live_index.ok() || *page != *live_index) return false;
  auto want = relFileSet(path::Join({store.officialDir(), kStaticDir}), firmwareOwned);
  if (!want.ok()) return false;
  if (fs::DirExists(path::Join({www, kStaticDir}))) {
    auto own = relFileSet(path::Join({www, kStaticDir}), firmwareOwned);
    if (!own.ok()) return false;
    want->insert(own->begin(), own->end());
  }
  auto got = relFileSet(path::Join({web_root, kStaticDir}), firmwareOwned);
  return got.ok() && *got == *want;
}

}  // namespace

bool Engine::matchesTheme(const std::string& name) const {
  const std::string www = path::Join({store().dir(name), kThemeWww});
  auto manifest = LoadManifest(store().dir(name));
  if (manifest.ok() && manifest->IsSkin()) return MatchesSkin(store(), WebRoot, www, *manifest);
  auto theme_index = fs::ReadFile(path::Join({www, kIndexFile}));
  if (!theme_index.ok()) return false;
  auto live_index = fs::ReadFile(path::Join({WebRoot, kIndexFile}));
  if (!live_index.ok() || *live_index != *theme_index) return false;
  return sameFileSet(path::Join({www, kStaticDir}), path::Join({WebRoot, kStaticDir}),
                     firmwareOwned);
}

Result<bool> Engine::Ensure() {
  auto lock = store().lock();
  if (!lock.ok()) return lock.error();
  // A trial past its deadline is ended, not applied again: that put the
  // state before back, which the checks below then find in place.
  auto ended = recoverEndingTrial();
  if (!ended.ok()) return ended.error();
  const bool reverted = ended->has_value();
  Error err;
  const std::string chosen = Desired();
  if (chosen.empty()) {
    // The firmware may have put a new stock UI in place; with a theme
    // enabled, its re-apply below follows it.
    auto followed = FollowFirmware(env());
    if (!followed.ok()) return followed.error();
    logf("启动校验: 插件未启用，保持设备原始主题");
    return reverted;
  }
  if (!fs::DirExists(store().dir(chosen)))
    return Error::New("已启用主题 " + chosen + "，但该主题不存在");
  if (!matchesTheme(chosen)) {
    logf("启动校验: 主题 %s 未生效（Web 根已被重建），重新施加", chosen.c_str());
    auto applied = apply(chosen, /*force=*/true);
    if (!applied.ok()) return applied.error();
    return true;
  }
  if (Current() != chosen) {
    err = store().writeActive(chosen);
    if (!err.ok()) return err;
  }
  logf("启动校验: 主题 %s 已在位，无需处理", chosen.c_str());
  return reverted;
}

}  // namespace vt::theme
