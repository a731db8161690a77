#include <gtest/gtest.h>
#include <unistd.h>

#include "theme/apply_testutil.h"
#include "util/fs.h"

namespace vt::theme {
namespace {

using testing::RootsOn;
using testing::Router;
using vt::testing::Exists;
using vt::testing::MakeDirs;
using vt::testing::ReadFileOr;
using vt::testing::TreeListing;
using vt::testing::WriteFile;

// The Router's stock web root with the theme "dark" (AddTheme) switched in.
constexpr char kDarkOverStock[] =
    "f index.html dark\n"
    "d json\n"
    "f json/menu-i18n.json stock i18n\n"
    "f json/menu.json dark menu\n"
    "d lib\n"
    "f lib/vendor.js firmware library\n"
    "d static\n"
    "d static/appmarket\n"
    "f static/appmarket/market.js firmware market\n"
    "f static/dark.css dark css\n";

TEST(ApplyTest, FirstSwitchBacksUpTheWebRootAndCommits) {
  Router r;
  r.AddTheme("dark");
  const std::string pristine = r.WebRootListing();
  auto info = r.engine().Apply("dark");
  ASSERT_TRUE(info.ok()) << info.error().message();
  EXPECT_EQ(EncodeJSON(ToJson(*info), false),
            R"({"name":"dark","label":"dark label","version":"1.0","builtin":false,)"
            R"("has_menu":false,"current":true})"
            "\n");
  EXPECT_EQ(TreeListing(r.store("official")), pristine);
  EXPECT_EQ(TreeListing(r.www()), kDarkOverStock);
  EXPECT_EQ(r.engine().Current(), "dark");
  EXPECT_EQ(ReadFileOr(r.store("enabled")), "dark\n");
  EXPECT_EQ(ReadFileOr(r.store("last")), "dark\n");
  EXPECT_EQ(r.Leftovers(), std::vector<std::string>{});
  EXPECT_EQ(r.router().reloads, 1);
  EXPECT_EQ(r.log, (std::vector<std::string>{"首次切换: 备份设备原始主题 -> " + r.store("official"),
                                             "已切换到主题 dark (入口 HTTP 200)"}));
}

TEST(ApplyTest, RefusalsChangeNothing) {
  Router r;
  r.AddTheme("dark");
  WriteFile(r.store("nolayout/theme.json"), R"({"name":"nolayout"})");
  WriteFile(r.store("broken/theme.json"), "{");
  const std::string before = r.WebRootListing();
  const std::pair<std::string, std::string> cases[] = {
      {"", "主题名为空"},
      {"../x", "非法主题名（含路径分隔符）: ../x"},
      {"official", "保留名，不可用: official"},
      {"missing", "主题不存在: missing"},
      {"nolayout", "缺少 www/index.html"},
  };
  for (const auto& [name, want] : cases) {
    EXPECT_EQ(r.engine().Apply(name).error().message(), want);
  }
  EXPECT_EQ(r.engine().Apply("broken").error().message().rfind("解析 theme.json 失败: ", 0), 0u);
  EXPECT_EQ(r.WebRootListing(), before);
  EXPECT_FALSE(Exists(r.store("official")));
  EXPECT_EQ(r.router().reloads, 0);
}

TEST(ApplyTest, CurrentThemeIsRefusedOnlyWhileEnabled) {
  Router r;
  r.AddTheme("dark");
  ASSERT_TRUE(r.engine().Apply("dark").ok());
  r.router().free_kb = 0;
  // Refused before the space check, which would fail here.
  EXPECT_EQ(r.engine().Apply("dark").error().message(), "该主题已是当前主题: dark");
  r.router().free_kb = std::nullopt;
  ::unlink(r.store("enabled").c_str());
  r.router().reloads = 0;
  ASSERT_TRUE(r.engine().Apply("dark").ok());  // current but not enabled: applied in full
  EXPECT_EQ(r.router().reloads, 1);
  ASSERT_TRUE(r.engine().Enable().ok());  // the last theme, current or not
  EXPECT_EQ(r.router().reloads, 2);
}

TEST(ApplyTest, NoRoomRefusesBeforeTouchingAnything) {
  Router r;
  r.AddTheme("dark");
  r.router().free_kb = 4095;
  EXPECT_EQ(r.engine().Apply("dark").error().message(),
            "空间不足：" + r.www() + " 需要约 4096KB，实际可用 4095KB");
  EXPECT_FALSE(Exists(r.store("official")));
}

TEST(ApplyTest, SwitchBetweenThemesKeepsTheBackupAndTheFirmwareEntry) {
  Router r;
  r.AddTheme("dark");
  r.AddTheme("blue", /*menu=*/false);
  ASSERT_TRUE(r.engine().Apply("dark").ok());
  const std::string backup = TreeListing(r.store("official"));
  ASSERT_TRUE(r.engine().Apply("blue").ok());
  EXPECT_EQ(TreeListing(r.store("official")), backup);
  EXPECT_EQ(ReadFileOr(r.www("index.html")), "blue");
  EXPECT_EQ(ReadFileOr(r.www("json/menu.json")), "dark menu");  // blue has no menu of its own
  EXPECT_EQ(TreeListing(r.www("static")),
            "d appmarket\nf appmarket/market.js firmware market\nf blue.css blue css\n");
  EXPECT_EQ(r.Leftovers(), std::vector<std::string>{});
}

TEST(ApplyTest, FirmwareEntryComesFromTheBackupWhenThePreviousTreeLacksIt) {
  Router r;
  r.AddTheme("dark");
  r.AddTheme("blue");
  ASSERT_TRUE(r.engine().Apply("dark").ok());
  ASSERT_TRUE(vt::fs::RemoveAll(r.www("static/appmarket")).ok());
  ASSERT_TRUE(r.engine().Apply("blue").ok());
  EXPECT_EQ(ReadFileOr(r.www("static/appmarket/market.js")), "firmware market");
}

TEST(ApplyTest, ThemesOwnFirmwareEntryIsKeptAndNoneAtAllIsFine) {
  Router r;
  r.AddTheme("dark");
  WriteFile(r.store("dark/www/static/appmarket/theme.js"), "theme's own");
  ASSERT_TRUE(r.engine().Apply("dark").ok());
  EXPECT_EQ(TreeListing(r.www("static/appmarket")), "f theme.js theme's own\n");

  Router bare;
  ASSERT_TRUE(vt::fs::RemoveAll(bare.www("static/appmarket")).ok());
  bare.AddTheme("blue");
  ASSERT_TRUE(bare.engine().Apply("blue").ok());
  EXPECT_FALSE(Exists(bare.www("static/appmarket")));
}

TEST(ApplyTest, BadProbeRollsBackEverything) {
  for (int code : {0, 204, 301, 404, 500}) {
    Router r;
    r.AddTheme("dark");
    r.AddTheme("blue", /*menu=*/false);
    ASSERT_TRUE(r.engine().Apply("dark").ok());
    const std::string before = r.WebRootListing();
    r.router().probe_code = code;
    r.router().reloads = 0;
    EXPECT_EQ(r.engine().Apply("blue").error().message(),
              "切换后入口探测失败 HTTP " + std::to_string(code) + "，已回滚");
    EXPECT_EQ(r.WebRootListing(), before) << code;
    EXPECT_EQ(r.engine().Current(), "dark");
    EXPECT_EQ(ReadFileOr(r.store("last")), "dark\n");
    EXPECT_EQ(r.Leftovers(), std::vector<std::string>{});
    EXPECT_EQ(r.router().reloads, 2);  // the switch and its rollback
  }
}

// The entry page is checked after a 200 and not after a 302 (the login
// redirect); a failed check rolls the switch back like a failed probe, with
// its own message.
TEST(ApplyTest, EntryPageCheckFollowsA200AndRollsBack) {
  for (int code : {200, 302}) {
    Router r;
    r.AddTheme("dark");
    r.AddTheme("blue", /*menu=*/false);
    ASSERT_TRUE(r.engine().Apply("dark").ok());
    const std::string before = r.WebRootListing();
    r.router().probe_code = code;
    r.router().entry_error = "入口页面为空";
    r.router().entry_checks = 0;
    r.router().reloads = 0;
    auto res = r.engine().Apply("blue");
    if (code == 302) {
      EXPECT_TRUE(res.ok());
      EXPECT_EQ(r.router().entry_checks, 0);
      continue;
    }
    EXPECT_EQ(res.error().message(), "切换后入口页面校验失败，已回滚: 入口页面为空");
    EXPECT_EQ(r.router().entry_checks, 1);
    EXPECT_EQ(r.WebRootListing(), before);
    EXPECT_EQ(r.engine().Current(), "dark");
    EXPECT_EQ(r.Leftovers(), std::vector<std::string>{});
    EXPECT_EQ(r.router().reloads, 2);  // the switch and its rollback
  }
}

TEST(ApplyTest, FailedReloadRollsBackWithItsMessage) {
  Router r;
  r.AddTheme("dark");
  const std::string before = r.WebRootListing();
  r.router().reload_error = "/usr/sbin/nginx -t 失败: nginx: [emerg] unknown directive";
  EXPECT_EQ(r.engine().Apply("dark").error().message(), r.router().reload_error);
  EXPECT_EQ(r.WebRootListing(), before);
  EXPECT_EQ(r.Leftovers(), std::vector<std::string>{});
  EXPECT_FALSE(Exists(r.store("enabled")));
  // The rollback's own reload failed too; only the log can say so.
  EXPECT_EQ(r.log.back(), "回滚时 web 服务重载失败: " + r.router().reload_error);
}

TEST(ApplyTest, OverlayDirectoryIsMergedAndRolledBack) {
  Router r;
  r.AddTheme("dark", /*menu=*/false, R"(["json","extra/new.txt","json"])");
  WriteFile(r.store("dark/www/json/theme-only.json"), "theme");
  WriteFile(r.store("dark/www/json/menu.json"), "dark menu");
  WriteFile(r.store("dark/www/extra/new.txt"), "new");
  const std::string before = r.WebRootListing();
  ASSERT_TRUE(r.engine().Apply("dark").ok());
  EXPECT_EQ(TreeListing(r.www("json")),
            "f menu-i18n.json stock i18n\nf menu.json dark menu\nf theme-only.json theme\n");
  EXPECT_EQ(ReadFileOr(r.www("extra/new.txt")), "new");

  // A failing switch to the same theme from the stock tree puts the previous
  // directory back as it was, and takes out the parent it made for a new item.
  Router again;
  again.AddTheme("dark", /*menu=*/false, R"(["json","extra/new.txt"])");
  WriteFile(again.store("dark/www/json/theme-only.json"), "theme");
  WriteFile(again.store("dark/www/extra/new.txt"), "new");
  again.router().probe_code = 0;
  EXPECT_FALSE(again.engine().Apply("dark").ok());
  EXPECT_EQ(again.WebRootListing(), before);
}

// Overlay items are taken once however they are spelled; one inside the
// static tree, the entry page or another item comes with that entry. (One on
// the engine's own names fails the manifest: trial_test.)
TEST(ApplyTest, OverlayItemsInsideOtherEntriesComeWithThem) {
  Router r;
  r.AddTheme("dark", /*menu=*/true,
             R"(["./json/menu.json","json/","json/menu.json","static/dark.css","index.html"])");
  const std::string before = r.WebRootListing();
  r.router().probe_code = 0;
  EXPECT_FALSE(r.engine().Apply("dark").ok());
  EXPECT_EQ(r.WebRootListing(), before);
  r.router().probe_code = 200;
  ASSERT_TRUE(r.engine().Apply("dark").ok());
  EXPECT_EQ(r.WebRootListing(), kDarkOverStock);
}

TEST(ApplyTest, EmptyOverlayListMeansTheDefaults) {
  Router r;
  r.AddTheme("dark", /*menu=*/true, "[]");
  WriteFile(r.store("dark/www/json/menu-i18n.json"), "dark i18n");
  ASSERT_TRUE(r.engine().Apply("dark").ok());
  EXPECT_EQ(ReadFileOr(r.www("json/menu.json")), "dark menu");
  EXPECT_EQ(ReadFileOr(r.www("json/menu-i18n.json")), "dark i18n");
}

TEST(ApplyTest, FailedFirstBackupLeavesNoPartialBackup) {
  Router r;
  r.AddTheme("dark");
  const std::string before = r.WebRootListing();
  // The first counted operations of the first switch copy the web root; fail
  // each of the early ones in turn.
  for (int n = 1; n <= 6; ++n) {
    vt::fs::FailNth(n);
    auto res = r.engine().Apply("dark");
    vt::fs::FailNth(0);
    if (!res.ok() && res.error().message().rfind("备份原始主题失败: ", 0) == 0) {
      EXPECT_FALSE(Exists(r.store("official"))) << n;
      EXPECT_EQ(r.Leftovers(), std::vector<std::string>{}) << n;
      EXPECT_EQ(r.WebRootListing(), before) << n;
    }
  }
}

// Links in the web root, wherever they point, are never followed by a switch
// or a restore: an overlay item below a link (or below a file) refuses the
// switch before anything changes, naming the item; a link that is itself an
// item is moved aside and back as a link; what any link points at stays as
// it was.
TEST(ApplyTest, ALinkInTheWebRootIsNeverFollowed) {
  Router r;
  const std::string outside = r.store("../outside");
  WriteFile(outside + "/config", "not the web root's");
  WriteFile(outside + "/menu.json", "not the web root's either");
  ASSERT_EQ(::symlink(outside.c_str(), r.www("ext").c_str()), 0);
  WriteFile(r.www("plain"), "a file");
  r.AddTheme("linked", /*menu=*/false, R"(["ext/config"])");
  WriteFile(r.store("linked/www/ext/config"), "theme config");
  r.AddTheme("filed", /*menu=*/false, R"(["plain/x"])");
  WriteFile(r.store("filed/www/plain/x"), "theme x");
  const std::string outside_before = TreeListing(outside);
  const std::string web_before = r.WebRootListing();
  const std::pair<std::string, std::string> refusals[] = {
      {"linked", "覆盖项 ext/config 无法放入: Web 根中的 ext 是符号链接"},
      {"filed", "覆盖项 plain/x 无法放入: Web 根中的 plain 不是目录"},
  };
  for (const auto& [name, want] : refusals) {
    EXPECT_EQ(r.engine().Apply(name).error().message(), want);
    EXPECT_EQ(r.WebRootListing(), web_before) << name;
    EXPECT_EQ(r.router().reloads, 0) << name;
    EXPECT_FALSE(Exists(r.store("official"))) << name;
  }

  // The live menu is a link out of the web root: replaced by the theme's
  // file, and the link (not its target) comes back with the stock UI.
  ASSERT_EQ(::unlink(r.www("json/menu.json").c_str()), 0);
  ASSERT_EQ(::symlink((outside + "/menu.json").c_str(), r.www("json/menu.json").c_str()), 0);
  r.AddTheme("dark");
  ASSERT_TRUE(r.engine().Apply("dark").ok());
  EXPECT_EQ(ReadFileOr(r.www("json/menu.json")), "dark menu");
  EXPECT_EQ(TreeListing(outside), outside_before);
  // The firmware turns a laid item's parent into a link meanwhile: the
  // restore leaves what is behind it alone.
  ASSERT_EQ(::rename(r.www("json").c_str(), r.www("json.moved").c_str()), 0);
  ASSERT_EQ(::symlink(outside.c_str(), r.www("json").c_str()), 0);
  ASSERT_TRUE(r.engine().Restore().ok());
  EXPECT_EQ(TreeListing(outside), outside_before);
  EXPECT_EQ(r.Leftovers(), std::vector<std::string>{});
  ASSERT_EQ(::unlink(r.www("json").c_str()), 0);
  ASSERT_EQ(::rename(r.www("json.moved").c_str(), r.www("json").c_str()), 0);
  ASSERT_TRUE(r.engine().Apply("dark").ok());
  ASSERT_TRUE(r.engine().Restore().ok());
  EXPECT_EQ(*fs::Readlink(r.www("json/menu.json")), outside + "/menu.json");
  EXPECT_EQ(TreeListing(outside), outside_before);
}

// A stale .theme-prev beside any item of the theme's overlay list goes with
// the next switch, whether the theme ships that item or not.
TEST(ApplyTest, StalePrevNamesOfEveryListedItemGo) {
  Router r;
  r.AddTheme("dark", /*menu=*/true, R"(["json/menu.json","json/not-shipped.json"])");
  WriteFile(r.www("json/menu.json.theme-prev"), "stale");
  WriteFile(r.www("json/not-shipped.json.theme-prev"), "stale");
  ASSERT_TRUE(r.engine().Apply("dark").ok());
  EXPECT_EQ(r.Leftovers(), std::vector<std::string>{});
}

// Fails the nth file operation of a switch, for every n the switch reaches:
// afterwards the web root is exactly as before and nothing of the switch is
// left, unless the failure came after the commit: then the theme is live and
// the record makes the next operation finish writing the state.
void SwitchSurvivesEveryFault(bool first_switch, RootsOn roots_on) {
  for (int n = 1;; ++n) {
    Router r(roots_on);
    r.AddTheme("dark");
    r.AddTheme("blue", /*menu=*/true, R"(["json/menu.json","json/extra"])");
    WriteFile(r.store("blue/www/json/extra/a.json"), "blue extra");
    if (!first_switch) {
      ASSERT_TRUE(r.engine().Apply("dark").ok());
    }
    const std::string before = r.WebRootListing();
    const std::string state_before = ReadFileOr(r.store("last"));

    vt::fs::FailNth(n);
    auto res = r.engine().Apply("blue");
    vt::fs::FailNth(0);
    if (!vt::fs::FaultFired()) {
      ASSERT_TRUE(res.ok());
      EXPECT_GT(n, 20) << "the fault seam should have counted the switch's operations";
      return;
    }
    if (res.ok()) {
      EXPECT_EQ(ReadFileOr(r.www("index.html")), "blue") << n;
      EXPECT_EQ(ReadFileOr(r.www("json/extra/a.json")), "blue extra") << n;
      continue;
    }
    const std::string& msg = res.error().message();
    if (msg.rfind("写入 active 指针失败", 0) == 0 || msg.rfind("记录所选主题失败", 0) == 0 ||
        msg.rfind("写入启用标记失败", 0) == 0 || msg.rfind("记录覆盖项失败", 0) == 0) {
      EXPECT_EQ(ReadFileOr(r.www("index.html")), "blue") << n << ": " << msg;
      ASSERT_TRUE(r.engine().Recover().ok()) << n;
      EXPECT_EQ(r.engine().Current(), "blue") << n;
      EXPECT_EQ(r.engine().Desired(), "blue") << n;
      EXPECT_EQ(r.engine().LastTheme(), "blue") << n;
      EXPECT_EQ(r.Leftovers(), std::vector<std::string>{}) << n;
      continue;
    }
    EXPECT_EQ(r.WebRootListing(), before) << n << ": " << msg;
    EXPECT_EQ(r.Leftovers(), std::vector<std::string>{}) << n << ": " << msg;
    EXPECT_EQ(ReadFileOr(r.store("last")), state_before) << n;
  }
}

// The first switch with the web root on disk, where the record and the new
// entries are flushed too; a later one with the web root in memory.
TEST(ApplyFaultTest, FirstSwitch) { SwitchSurvivesEveryFault(true, RootsOn::kDisk); }
TEST(ApplyFaultTest, LaterSwitch) { SwitchSurvivesEveryFault(false, RootsOn::kMemory); }

}  // namespace
}  // namespace vt::theme
