// The theme catalogue: one row for the stock UI, then one per theme directory.
#include "theme/catalogue.h"

#include <errno.h>
#include <sys/stat.h>

#include "theme/disk_names.h"
#include "theme/engine.h"
#include "theme/reading.h"
#include "theme/store.h"
#include "theme/tree_walk.h"
#include "util/fs.h"
#include "util/path.h"

namespace vt::theme {

namespace {

constexpr char kBrokenSuffix[] = "（清单损坏）";

// The row of a theme whose manifest loaded: what the manifest says, then the
// menu test, the size of its directory and the items it lays.
Info StoredRow(const std::string& name, const std::string& theme_dir, const Theme& theme,
               std::string_view live) {
  const Manifest& m = theme.manifest;
  Info row = BriefInfo(name, m);
  row.Builtin = m.Builtin;
  row.Overlay = m.Overlay;
  row.Requires = m.RequiresOS;
  row.Base = m.Base;
  row.HasMenu = fs::FileExists(path::Join({theme_dir, kThemeWww, kMenuFile}));
  row.Current = live == name;
  row.Bytes = dirSize(theme_dir);
  row.Description = m.Description;
  row.Lays = theme.lays;
  return row;
}

Info BrokenRow(const std::string& name, std::string_view live) {
  Info row;
  row.Name = name;
  row.Label = name + kBrokenSuffix;
  row.Current = live == name;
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
  const std::string live = Current();

  std::vector<Info> rows;
  Info stock;
  stock.Name = kOfficial;
  stock.Label = kStockLabel;
  stock.Builtin = true;
  stock.Current = live == kOfficial;
  stock.Bytes = dirSize(store().officialDir());
  rows.push_back(std::move(stock));

  for (const fs::DirEntry& e : *entries) {
    // Staging directories are listed, as broken rows, while they last.
    const NameKind kind = KindOfName(Place::kStore, e.name);
    // kState: the saved overlay items of a trial are a directory too.
    if (!e.IsDir() || kind == NameKind::kReserved || kind == NameKind::kState) continue;
    const std::string theme_dir = store().dir(e.name);
    auto theme = ReadTheme(theme_dir, Rules::kListed);
    rows.push_back(theme.ok() ? StoredRow(e.name, theme_dir, *theme, live)
                              : BrokenRow(e.name, live));
  }
  return std::optional<std::vector<Info>>(std::move(rows));
}

Result<Info> StoredInfo(const Store& store, const std::string& name) {
  const std::string theme_dir = store.dir(name);
  auto theme = ReadTheme(theme_dir, Rules::kListed);
  if (!theme.ok()) return theme.error();
  return StoredRow(name, theme_dir, *theme, store.liveTheme());
}

std::string Engine::ThemeDigest(const std::string& name) const {
  return treeDigest(store().dir(name));
}

}  // namespace vt::theme
