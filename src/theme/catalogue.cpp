// The theme catalogue: one row for the stock UI, then one per theme directory.
#include <errno.h>
#include <sys/stat.h>

#include "theme/engine.h"
#include "theme/files.h"
#include "util/fs.h"
#include "util/path.h"

namespace vt::theme {

namespace {

constexpr char kStockLabel[] = "设备原始主题";
constexpr char kBrokenSuffix[] = "（清单损坏）";

Info StoredRow(const std::string& name, const Manifest& m) {
  Info row;
  row.Name = name;
  row.Label = m.DisplayName();
  row.Version = m.Version;
  row.Builtin = m.Builtin;
  row.Overlay = m.Overlay;
  row.Requires = m.RequiresOS;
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
  stock.Bytes = dirSize(officialDir());
  rows.push_back(std::move(stock));

  for (const fs::DirEntry& e : *entries) {
    if (!e.IsDir() || e.name == kOfficial || e.name == kActive) continue;
    const std::string theme_dir = dir(e.name);
    auto m = LoadManifest(theme_dir);
    if (!m.ok()) {
      Info broken;
      broken.Name = e.name;
      broken.Label = e.name + kBrokenSuffix;
      broken.Current = current == e.name;
      rows.push_back(std::move(broken));
      continue;
    }
    Info row = StoredRow(e.name, *m);
    row.HasMenu = fs::FileExists(path::Join({theme_dir, "www", "json", "menu.json"}));
    row.Current = current == e.name;
    row.Bytes = dirSize(theme_dir);
    rows.push_back(std::move(row));
  }
  return std::optional<std::vector<Info>>(std::move(rows));
}

Result<Info> Engine::themeInfo(const std::string& name) const {
  const std::string theme_dir = dir(name);
  auto m = LoadManifest(theme_dir);
  if (!m.ok()) return m.error();
  Info row = StoredRow(name, *m);
  row.HasMenu = fs::FileExists(path::Join({theme_dir, "www", "json", "menu.json"}));
  row.Current = Current() == name;
  row.Bytes = dirSize(theme_dir);
  return row;
}

}  // namespace vt::theme
