// The stock backup following the firmware, on real directories: a firmware
// upgrade rebuilds the web root with a new stock UI under a theme or with the
// add-on off, and what the web root holds decides whether it becomes the
// backup.
#include "theme/stock_ui.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "theme/apply_testutil.h"
#include "util/fs.h"

namespace vt::theme {
namespace {

using testing::Router;
using vt::testing::ReadFileOr;
using vt::testing::TreeListing;
using vt::testing::WriteFile;

constexpr char kReplaced[] = "固件已更新设备原始主题，更新原始主题备份";

// The web root as a newer firmware writes it at boot: wiped (or not), then
// its own stock UI (another entry page, another static tree).
void UpgradeFirmware(Router& r, bool wipe = true) {
  if (wipe) {
    ASSERT_TRUE(vt::fs::RemoveAll(r.www()).ok());
  }
  WriteFile(r.www("index.html"), "stock index v2");
  WriteFile(r.www("static/app.v2.js"), "stock app v2");
  WriteFile(r.www("static/appmarket/market.js"), "firmware market v2");
  WriteFile(r.www("json/menu.json"), "stock menu v2");
  WriteFile(r.www("lib/vendor.js"), "firmware library v2");
}

bool Logged(const Router& r, const std::string& line) {
  return std::find(r.log.begin(), r.log.end(), line) != r.log.end();
}

// With a theme live, the rebuilt web root becomes the backup, the theme is
// switched in again over it, and disable then brings the new stock UI back.
TEST(StockUiTest, FirmwareUpgradeUnderATheme) {
  Router r;
  r.AddTheme("dark");
  ASSERT_TRUE(r.engine().Apply("dark").ok());
  UpgradeFirmware(r);
  const std::string upgraded = r.WebRootListing();
  r.log.clear();
  auto changed = r.engine().Ensure();
  ASSERT_TRUE(changed.ok()) << changed.error().message();
  EXPECT_TRUE(*changed);
  EXPECT_TRUE(Logged(r, kReplaced));
  EXPECT_EQ(TreeListing(r.store("official")), upgraded);
  EXPECT_EQ(ReadFileOr(r.www("index.html")), "dark");
  EXPECT_EQ(ReadFileOr(r.www("static/appmarket/market.js")), "firmware market v2");
  EXPECT_EQ(r.engine().Current(), "dark");

  r.log.clear();
  ASSERT_TRUE(r.engine().Ensure().ok());  // the theme in place: nothing more
  EXPECT_FALSE(Logged(r, kReplaced));
  ASSERT_TRUE(r.engine().Disable().ok());
  EXPECT_EQ(r.WebRootListing(), upgraded);
  EXPECT_EQ(r.Leftovers(), std::vector<std::string>{});
}

// With the add-on off, ensure takes the new backup, and so does a change
// (a switch) or disable when no ensure ran since the upgrade.
TEST(StockUiTest, FirmwareUpgradeWithTheAddOnOff) {
  const struct {
    std::string name;
    std::function<void(Router&)> then;
  } cases[] = {
      {"ensure", [](Router& r) { ASSERT_TRUE(r.engine().Ensure().ok()); }},
      {"use",
       [](Router& r) {
         ASSERT_TRUE(r.engine().Apply("dark").ok());
         ASSERT_TRUE(r.engine().Disable().ok());
       }},
      {"restore", [](Router& r) { ASSERT_TRUE(r.engine().Restore().ok()); }},
  };
  for (const auto& c : cases) {
    Router r;
    r.AddTheme("dark");
    // A theme with no entry page of its own (a skin) names stock files; a
    // stock tree holding them is no less the stock UI.
    WriteFile(r.store("skin/theme.json"), R"({"name":"skin","version":"1.0"})");
    WriteFile(r.store("skin/www/static/app.v2.js"), "restyled");
    ASSERT_TRUE(r.engine().Apply("dark").ok());
    ASSERT_TRUE(r.engine().Disable().ok());
    UpgradeFirmware(r);
    const std::string upgraded = r.WebRootListing();
    r.log.clear();
    c.then(r);
    EXPECT_TRUE(Logged(r, kReplaced)) << c.name;
    EXPECT_EQ(TreeListing(r.store("official")), upgraded) << c.name;
    EXPECT_EQ(r.WebRootListing(), upgraded) << c.name;
    EXPECT_EQ(r.Leftovers(), std::vector<std::string>{}) << c.name;
  }
}

// What the web root holds when it is never taken for a new stock UI: no UI
// at all, the backup's own, or something of ours (a theme as the last switch
// laid it, a stored theme's entry page or static tree).
TEST(StockUiTest, WebRootsNeverTakenForTheStockUi) {
  const struct {
    std::string name;
    bool theme_live;  // dark switched in before the web root changes
    std::function<void(Router&)> change;
  } cases[] = {
      {"no entry page", false,
       [](Router& r) {
         UpgradeFirmware(r);
         ASSERT_TRUE(vt::fs::Remove(r.www("index.html")).ok());
       }},
      {"entry page a link", false,
       [](Router& r) {
         UpgradeFirmware(r);
         ASSERT_TRUE(vt::fs::Remove(r.www("index.html")).ok());
         vt::testing::MakeLink(r.store("official/index.html"), r.www("index.html"));
       }},
      {"no static tree", false,
       [](Router& r) {
         UpgradeFirmware(r);
         ASSERT_TRUE(vt::fs::RemoveAll(r.www("static")).ok());
       }},
      {"static tree a file", false,
       [](Router& r) {
         UpgradeFirmware(r);
         ASSERT_TRUE(vt::fs::RemoveAll(r.www("static")).ok());
         WriteFile(r.www("static"), "");
       }},
      {"the same firmware rebuilt it", true, [](Router& r) { r.RebuildWebRoot(); }},
      {"only the firmware's appmarket changed", false,
       [](Router& r) { WriteFile(r.www("static/appmarket/market.js"), "market v2"); }},
      // The stored theme is a newer version than the one live (its
      // re-apply failed): the live one is what the last switch laid.
      {"an older version of the live theme", true,
       [](Router& r) {
         WriteFile(r.store("dark/www/index.html"), "dark v2");
         ASSERT_TRUE(vt::fs::RemoveAll(r.store("dark/www/static")).ok());
         WriteFile(r.store("dark/www/static/dark2.css"), "dark v2 css");
       }},
      {"the firmware's entry page over the live theme's static tree", true,
       [](Router& r) { WriteFile(r.www("index.html"), "stock index v2"); }},
      {"the new firmware's files written over the live theme's", true,
       [](Router& r) { UpgradeFirmware(r, /*wipe=*/false); }},
      {"a new entry page over the backup's static tree", false,
       [](Router& r) { WriteFile(r.www("index.html"), "stock index v2"); }},
      {"the backup's entry page over a new static tree", false,
       [](Router& r) { WriteFile(r.www("static/app.v2.js"), "stock app v2"); }},
      {"a stored theme's entry page", false,
       [](Router& r) {
         UpgradeFirmware(r);
         WriteFile(r.www("index.html"), "blue");
       }},
      {"a stored theme's static file names among the firmware's", false,
       [](Router& r) {
         UpgradeFirmware(r);
         WriteFile(r.www("static/blue.css"), "other content");
       }},
  };
  for (const auto& c : cases) {
    Router r;
    r.AddTheme("dark");
    r.AddTheme("blue");
    ASSERT_TRUE(r.engine().Apply("dark").ok());
    if (!c.theme_live) {
      ASSERT_TRUE(r.engine().Disable().ok());
    }
    const std::string backup = TreeListing(r.store("official"));
    c.change(r);
    r.log.clear();
    auto followed = FollowFirmware(ChangeEnv{Store(r.store()), r.www(), nullptr, r.engine().Log});
    ASSERT_TRUE(followed.ok()) << c.name << ": " << followed.error().message();
    EXPECT_FALSE(*followed) << c.name;
    EXPECT_EQ(TreeListing(r.store("official")), backup) << c.name;
    EXPECT_EQ(r.log, std::vector<std::string>{}) << c.name;
  }
}

// The backup's digest is a cache: a missing or damaged one is made again
// from the backup, never taken for a difference.
TEST(StockUiTest, DigestCacheMadeAgainFromTheBackup) {
  for (const char* cache : {"", "garbage", "0 0"}) {
    Router r;
    r.AddTheme("dark");
    ASSERT_TRUE(r.engine().Apply("dark").ok());
    ASSERT_TRUE(r.engine().Disable().ok());
    const std::string made = ReadFileOr(r.store(".stock-digest"));
    ASSERT_NE(made, "");
    if (*cache == '\0') {
      ASSERT_TRUE(vt::fs::Remove(r.store(".stock-digest")).ok());
    } else {
      WriteFile(r.store(".stock-digest"), cache);
    }
    r.log.clear();
    ASSERT_TRUE(r.engine().Ensure().ok());
    // A wrong digest makes the same copy once; it is never lost.
    EXPECT_EQ(ReadFileOr(r.store(".stock-digest")), made) << cache;
    EXPECT_EQ(ReadFileOr(r.store("official/index.html")), "stock index") << cache;
    EXPECT_EQ(r.Leftovers(), std::vector<std::string>{}) << cache;
    if (*cache == '\0' || std::string(cache) == "garbage") {
      EXPECT_FALSE(Logged(r, kReplaced)) << cache;
    }
  }
}

// A failure at any step of a switch that replaces the backup leaves a whole
// backup, the previous one or the new one; one while replacing fails the
// switch before the web root is touched.
TEST(StockUiTest, FailedReplacementKeepsThePreviousBackup) {
  int64_t n = 1;
  for (;; ++n) {
    Router r;
    r.AddTheme("dark");
    ASSERT_TRUE(r.engine().Apply("dark").ok());
    ASSERT_TRUE(r.engine().Disable().ok());
    const std::string backup = TreeListing(r.store("official"));
    UpgradeFirmware(r);
    const std::string upgraded = r.WebRootListing();
    vt::fs::FailNth(n);
    auto applied = r.engine().Apply("dark");
    vt::fs::FailNth(0);
    if (!vt::fs::FaultFired()) break;
    ASSERT_TRUE(r.engine().Recover().ok());
    const std::string got = TreeListing(r.store("official"));
    EXPECT_TRUE(got == backup || got == upgraded) << n;
    if (!applied.ok() && applied.error().message().rfind("更新原始主题备份失败: ", 0) == 0) {
      EXPECT_EQ(r.WebRootListing(), upgraded) << n;
    }
    EXPECT_EQ(r.Leftovers(), std::vector<std::string>{}) << n;
  }
  EXPECT_GT(n, 5);
}

}  // namespace
}  // namespace vt::theme
