// The theme catalogue: one row for the stock UI, then one per theme directory.
#include "theme/catalogue.h"

#include <errno.h>
#include <sys/stat.h>

#include "theme/disk_names.h"
#include "theme/engine.h"
#include "theme/store.h"
#include "theme/tree_walk.h"
#include "util/fs.h"
#include "util/path.h"

namespace vt::theme {

namespace {

constexpr char kBrokenSuffix[] = "（清单损坏）";

bool Within(std::string_view p, std::string_view dir) {
  return p == dir || (p.starts_with(dir) && p.size() > dir.size() && p[dir.size()] == '/');
}

// The overlay items a switch of the theme lays: each one it ships, except
// what goes with static or index.html and the switcher's own names.
std::vector<std::string> LaidItems(const std::string& theme_dir, const Manifest& m) {
  std::vector<std::string> laid;
  for (const std::string& raw : m.Overlay.empty() ? defaultOverlays : m.Overlay) {
    const std::string item = path::Clean(raw);
    if (InWebScratch(item) || Within(item, kStaticDir) || Within(item, kIndexFile)) continue;
    if (fs::Exists(path::Join({theme_dir, kThemeWww, item}))) laid.push_back(item);
  }
  return laid;
}

// The row of a theme whose manifest loaded: what the manifest says, then the
// menu test, the size of its directory and the items it lays.
Info StoredRow(const std::string& name, const std::string& theme_dir, const Manifest& m,
               std::string_view current) {
  Info row = BriefInfo(name, m);
  row.Builtin = m.Builtin;
  row.Overlay = m.Overlay;
  row.Requires = m.RequiresOS;
  row.HasMenu = fs::FileExists(path::Join({theme_dir, kThemeWww, kMenuFile}));
  row.Current = current == name;
  row.Bytes = dirSize(theme_dir);
  row.Description = m.Description;
  row.Lays = LaidItems(theme_dir, m);
  return row;
}

Info BrokenRow(const std::string& name, std::string_view current) {
  Info row;
  row.Name = name;
  row.Label = name + kBrokenSuffix;
  row.Current = current == name;
  return row;
}

}  // namespace

Result<std::optional<std::vector<Info>>> Engine::List() const {
  struct stat st;
  if (::stat(ThemeRoot.c_str(), &st) != 0 && errno == ENOENT) {
    return std::optional<std::vector<Info>>();
  }
  auto entries = fs::ReadDir(ThemeRoot);
  if (!entries.ok()) return entries.error();
  const std::string current = Current();

  std::vector<Info> rows;
  Info stock;
  stock.Name = kOfficial;
  stock.Label = kStockLabel;
  stock.Builtin = true;
  stock.Current = current == kOfficial;
  stock.Bytes = dirSize(store().officialDir());
  rows.push_back(std::move(stock));

  for (const fs::DirEntry& e : *entries) {
    // Staging directories are listed, as broken rows, while they last.
    const NameKind kind = KindOfName(Place::kStore, e.name);
    // kState: the saved overlay items of a trial are a directory too.
    if (!e.IsDir() || kind == NameKind::kReserved || kind == NameKind::kState) continue;
    const std::string theme_dir = store().dir(e.name);
    auto m = LoadManifest(theme_dir);
    rows.push_back(m.ok() ? StoredRow(e.name, theme_dir, *m, current) : BrokenRow(e.name, current));
  }
  return std::optional<std::vector<Info>>(std::move(rows));
}

Result<Info> StoredInfo(const Store& store, const std::string& name) {
  const std::string theme_dir = store.dir(name);
  auto m = LoadManifest(theme_dir);
  if (!m.ok()) return m.error();
  return StoredRow(name, theme_dir, *m, store.liveTheme());
}

std::string Engine::ThemeDigest(const std::string& name) const {
  return treeDigest(store().dir(name));
}

}  // namespace vt::theme
