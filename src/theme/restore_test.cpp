#include <gtest/gtest.h>
#include <unistd.h>

#include "theme/apply_testutil.h"
#include "theme/store.h"
#include "util/fs.h"

namespace vt::theme {
namespace {

using testing::Router;
using vt::testing::Exists;
using vt::testing::ReadFileOr;
using vt::testing::TreeListing;
using vt::testing::WriteFile;

TEST(RestoreTest, PutsTheStockUIBackAndKeepsOrClearsEnabled) {
  for (bool disable : {false, true}) {
    Router r;
    r.AddTheme("dark");
    const std::string pristine = r.WebRootListing();
    ASSERT_TRUE(r.engine().Apply("dark").ok());
    r.log.clear();
    auto st = disable ? r.engine().Disable() : r.engine().Restore();
    ASSERT_TRUE(st.ok()) << st.error().message();
    EXPECT_EQ(r.WebRootListing(), pristine);
    EXPECT_EQ(st->Current, "official");
    EXPECT_EQ(st->EntryHTTP, 200);
    EXPECT_EQ(st->Enabled, !disable);
    EXPECT_EQ(r.engine().Desired(), disable ? "" : "dark");
    EXPECT_EQ(r.engine().LastTheme(), "dark");
    EXPECT_FALSE(Exists(r.store("active")));
    EXPECT_EQ(r.Leftovers(), std::vector<std::string>{});
    EXPECT_EQ(r.log, (std::vector<std::string>{"回滚到设备原始主题",
                                               "已回滚到设备原始主题 (入口 HTTP 200)"}));
  }
}

TEST(RestoreTest, WithoutBackupNothingChanges) {
  Router r;
  WriteFile(r.store("enabled"), "dark\n");
  EXPECT_EQ(r.engine().Disable().error().message(), "没有原始主题备份可回滚");
  EXPECT_EQ(ReadFileOr(r.store("enabled")), "dark\n");
  EXPECT_EQ(r.engine().Restore().error().message(), "没有原始主题备份可回滚");
}

TEST(DisableTest, StockAndDisabledOnlyReportsStatus) {
  Router r;  // no backup at all: nothing to do, so none needed
  auto st = r.engine().Disable();
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(st->Current, "official");
  EXPECT_EQ(r.router().reloads, 0);
}

// "enabled" that cannot be removed (here a directory with something in it)
// fails the disable before anything changes: it never reports success while
// the next boot would switch the theme in again.
TEST(DisableTest, FailsWhenEnabledCannotBeRemoved) {
  Router r;
  r.AddTheme("dark");
  ASSERT_TRUE(r.engine().Apply("dark").ok());
  ASSERT_EQ(::unlink(r.store("enabled").c_str()), 0);
  WriteFile(r.store("enabled/x"), "");
  const std::string web = r.WebRootListing();
  auto st = r.engine().Disable();
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message().rfind("清除启用标记失败: remove " + r.store("enabled") + ": ", 0),
            0u)
      << st.error().message();
  EXPECT_EQ(r.WebRootListing(), web);
  EXPECT_EQ(r.engine().Current(), "dark");
}

TEST(DisableTest, StockButStillEnabledRunsTheWholeRestore) {
  Router r;
  r.AddTheme("dark");
  ASSERT_TRUE(r.engine().Apply("dark").ok());
  ASSERT_TRUE(r.engine().Restore().ok());  // stock, still enabled
  r.router().reloads = 0;
  ASSERT_TRUE(r.engine().Disable().ok());
  EXPECT_EQ(r.router().reloads, 1);
  EXPECT_FALSE(r.engine().Enabled());
}

// A restore puts back and removes the overlay items that switches laid, and
// nothing else: the items a theme never switched in names are the
// firmware's (files it wrote after the stock backup) and survive.
TEST(RestoreTest, TouchesOnlyTheOverlayItemsSwitchesLaid) {
  Router r;
  r.AddTheme("dark", /*menu=*/true, R"(["json/menu.json","json/dark-only.json"])");
  WriteFile(r.store("dark/www/json/dark-only.json"), "dark only");
  r.AddTheme("unused", /*menu=*/false, R"(["data","json/vendor.json"])");
  WriteFile(r.store("unused/www/data"), "unused data");
  ASSERT_TRUE(r.engine().Apply("dark").ok());
  EXPECT_EQ(ReadFileOr(r.store(".laid")), "[\"json/dark-only.json\",\"json/menu.json\"]\n");
  WriteFile(r.www("data"), "firmware runtime data");
  WriteFile(r.www("json/vendor.json"), "firmware vendor");
  ASSERT_TRUE(r.engine().Restore().ok());
  EXPECT_FALSE(Exists(r.www("json/dark-only.json")));
  EXPECT_EQ(ReadFileOr(r.www("json/menu.json")), "stock menu");
  EXPECT_EQ(ReadFileOr(r.www("data")), "firmware runtime data");
  EXPECT_EQ(ReadFileOr(r.www("json/vendor.json")), "firmware vendor");
  EXPECT_EQ(ReadFileOr(r.store(".laid")), "[]\n");
}

// Items stay recorded until a restore puts them back, across switches to
// themes that do not ship them.
TEST(RestoreTest, ItemsLaidByAnEarlierSwitchAreStillPutBack) {
  Router r;
  r.AddTheme("blue", /*menu=*/false, R"(["blue-only.txt"])");
  WriteFile(r.store("blue/www/blue-only.txt"), "blue only");
  r.AddTheme("dark");
  ASSERT_TRUE(r.engine().Apply("blue").ok());
  ASSERT_TRUE(r.engine().Apply("dark").ok());
  EXPECT_EQ(ReadFileOr(r.www("blue-only.txt")), "blue only");  // dark does not ship it
  EXPECT_EQ(ReadFileOr(r.store(".laid")), "[\"blue-only.txt\",\"json/menu.json\"]\n");
  ASSERT_TRUE(r.engine().Disable().ok());
  EXPECT_FALSE(Exists(r.www("blue-only.txt")));
}

// A store from before the overlay record has none: its first restore takes
// the overlay items of every stored theme, as restores did then; from then on
// the record decides.
TEST(RestoreTest, AStoreWithoutTheRecordKeepsTheUnionForItsFirstRestore) {
  Router r;
  r.AddTheme("dark");
  r.AddTheme("unused", /*menu=*/false, R"(["unused/x.txt"])");
  ASSERT_TRUE(r.engine().Apply("dark").ok());
  ASSERT_EQ(::unlink(r.store(".laid").c_str()), 0);
  WriteFile(r.www("unused/x.txt"), "left by an older switch");
  ASSERT_TRUE(r.engine().Restore().ok());
  EXPECT_FALSE(Exists(r.www("unused/x.txt")));
  EXPECT_EQ(ReadFileOr(r.store(".laid")), "[]\n");
  // An unreadable record counts as none.
  ASSERT_TRUE(r.engine().Apply("dark").ok());
  WriteFile(r.store(".laid"), "[\"../escape\"]");
  WriteFile(r.www("unused/x.txt"), "left by an older switch");
  ASSERT_TRUE(r.engine().Restore().ok());
  EXPECT_FALSE(Exists(r.www("unused/x.txt")));
  ASSERT_TRUE(r.engine().Apply("dark").ok());
  WriteFile(r.www("unused/x.txt"), "the firmware's now");
  ASSERT_TRUE(r.engine().Restore().ok());
  EXPECT_EQ(ReadFileOr(r.www("unused/x.txt")), "the firmware's now");
}

TEST(RestoreTest, OverlayUnionIsSortedUniqueWithTheDefaults) {
  Router r;
  r.AddTheme("a", false, R"(["z.txt","json/menu.json"])");
  r.AddTheme("b", false, R"(["b/c.txt","z.txt"])");
  WriteFile(r.store("broken/theme.json"), R"({"name":"broken","overlay":["/abs"]})");
  EXPECT_EQ(
      Store(r.store()).overlayUnion(),
      (std::vector<std::string>{"b/c.txt", "json/menu-i18n.json", "json/menu.json", "z.txt"}));
}

TEST(RestoreTest, FailedReloadIsUndone) {
  Router r;
  r.AddTheme("dark");
  ASSERT_TRUE(r.engine().Apply("dark").ok());
  const std::string index = ReadFileOr(r.www("index.html"));
  const std::string statics = TreeListing(r.www("static"));
  r.router().reload_error = "reload refused";
  r.router().reloads = 0;
  EXPECT_EQ(r.engine().Disable().error().message(),
            "回滚后 web 服务重载失败，已还原: reload refused");
  EXPECT_EQ(ReadFileOr(r.www("index.html")), index);
  EXPECT_EQ(TreeListing(r.www("static")), statics);
  EXPECT_EQ(r.router().reloads, 2);  // the restore's and the undo's
  EXPECT_EQ(r.log.back(), "回滚时 web 服务重载失败: reload refused");
  EXPECT_EQ(r.engine().Current(), "dark");
  EXPECT_FALSE(r.engine().Enabled());  // removed before the failure, and not put back
  EXPECT_EQ(r.Leftovers(), std::vector<std::string>{});
}

// Fails the nth file operation of a restore, for every n it reaches: a failed
// restore leaves the whole web root as it was, overlay items included (a
// replaced menu, a directory item, an item the stock UI lacks), and one that
// succeeds leaves the stock UI, never stock files merged into the theme's
// tree. (A restore that could not read the store knows only the default
// overlay items, and leaves the theme's others.) Whatever is left to drop,
// the next operation drops.
TEST(RestoreFaultTest, EveryFault) {
  for (int n = 1;; ++n) {
    Router r;
    r.AddTheme("dark", /*menu=*/true, R"(["json/menu.json","json/extra","dark-only.txt"])");
    WriteFile(r.store("dark/www/json/extra/a.json"), "dark extra");
    WriteFile(r.store("dark/www/dark-only.txt"), "dark only");
    ASSERT_TRUE(r.engine().Apply("dark").ok());
    const std::string before = r.WebRootListing();

    vt::fs::FailNth(n);
    auto st = r.engine().Restore();
    vt::fs::FailNth(0);
    if (!vt::fs::FaultFired()) {
      ASSERT_TRUE(st.ok());
      EXPECT_GT(n, 10);
      return;
    }
    const std::string msg = st.ok() ? "restored" : st.error().message();
    ASSERT_TRUE(r.engine().Recover().ok()) << n;
    if (st.ok()) {
      EXPECT_EQ(TreeListing(r.www("static")), TreeListing(r.store("official/static"))) << n;
      EXPECT_EQ(ReadFileOr(r.www("index.html")), "stock index") << n;
      EXPECT_EQ(ReadFileOr(r.www("json/menu.json")), "stock menu") << n;
    } else {
      EXPECT_EQ(r.WebRootListing(), before) << n << ": " << msg;
    }
    EXPECT_EQ(r.engine().Current(), st.ok() ? "official" : "dark") << n << ": " << msg;
    EXPECT_EQ(r.Leftovers(), std::vector<std::string>{}) << n << ": " << msg;
  }
}

TEST(EnableTest, NeedsALastChoiceThatStillExists) {
  Router r;
  EXPECT_EQ(r.engine().Enable().error().message(), "尚未选择过主题，请先选择要使用的主题");
  WriteFile(r.store("last"), "gone\n");
  EXPECT_EQ(r.engine().Enable().error().message(), "主题不存在: gone");
}

TEST(EnableTest, ReappliesTheLastChoiceEvenWhenCurrent) {
  Router r;
  r.AddTheme("dark");
  ASSERT_TRUE(r.engine().Apply("dark").ok());
  ASSERT_TRUE(r.engine().Disable().ok());
  ASSERT_TRUE(r.engine().Enable().ok());
  EXPECT_EQ(ReadFileOr(r.www("index.html")), "dark");
  EXPECT_EQ(r.engine().Desired(), "dark");
  r.router().reloads = 0;
  ASSERT_TRUE(r.engine().Enable().ok());
  EXPECT_EQ(r.router().reloads, 1);
}

}  // namespace
}  // namespace vt::theme
