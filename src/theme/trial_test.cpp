#include "theme/trial.h"

#include <gtest/gtest.h>

#include "theme/apply_testutil.h"
#include "util/fs.h"

namespace vt::theme {
namespace {

using testing::Router;
using vt::testing::ReadFileOr;
using vt::testing::WriteFile;

constexpr int64_t kStart = 1'700'000'000;

// A router with the themes dark and blue and a clock the test moves.
struct TrialRouter {
  TrialRouter() {
    r.AddTheme("dark");
    r.AddTheme("blue", /*menu=*/true, R"(["json/menu.json","blue-only.txt"])");
    WriteFile(r.store("blue/www/blue-only.txt"), "blue only");
    r.engine().Now = [this] { return clock; };
  }
  Engine& e() { return r.engine(); }
  // The web root and the three state records.
  std::string State() {
    return r.WebRootListing() + "active -> " + e().Current() +
           "\nenabled: " + ReadFileOr(r.store("enabled")) + "|last: " + ReadFileOr(r.store("last"));
  }

  Router r;
  int64_t clock = kStart;
};

class TrialTest : public ::testing::Test, public TrialRouter {};

TEST_F(TrialTest, RecordRoundTripsAndRefusesForeignText) {
  Trial t{TrialPhase::kRunning,
          "blue",
          "official",
          "dark",
          "dark",
          kStart + 60,
          "",
          0,
          {{"json/x.json", true, {}}, {"a/b/c.txt", false, {"a", "a/b"}}}};
  auto back = DecodeTrial(EncodeTrial(t));
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(EncodeTrial(*back), EncodeTrial(t));
  for (const char* text : {"", "{}", R"({"phase":"over"})",
                           R"({"phase":"running","theme":"../x","previous":"official",)"
                           R"("previous_enabled":"","previous_last":"","deadline":5,)"
                           R"("replaces":"","replaces_deadline":0})"}) {
    EXPECT_FALSE(DecodeTrial(text).ok()) << text;
  }
}

TEST_F(TrialTest, Seconds) {
  const struct {
    const char* text;
    int64_t want;  // 0: refused
  } cases[] = {{"60", 60}, {"90s", 90}, {"2m", 120}, {"1h", 3600}, {"1s", 1},
               {"0", 0},   {"0s", 0},   {"-5", 0},   {"61m", 0},   {"1500ms", 0},
               {"", 0},    {"abc", 0},  {"2h", 0},   {"500ms", 0}};
  for (const auto& c : cases) {
    auto got = TrialSeconds(c.text);
    if (c.want == 0) {
      EXPECT_FALSE(got.ok()) << c.text;
    } else {
      ASSERT_TRUE(got.ok()) << c.text << ": " << got.error().message();
      EXPECT_EQ(*got, c.want) << c.text;
    }
  }
  EXPECT_EQ(TrialSeconds("0").error().message(),
            "试用时长无效: \"0\"（应为 1 秒到 60 分钟的整秒数，如 90s、2m、60）");
  EXPECT_EQ(e().ApplyTrial("blue", 0).error().message(), "试用时长无效: 0 秒（应为 1 到 3600 秒）");
}

TEST_F(TrialTest, ConfirmKeepsTheTheme) {
  ASSERT_TRUE(e().Apply("dark").ok());
  auto trial = e().ApplyTrial("blue", 60);
  ASSERT_TRUE(trial.ok()) << trial.error().message();
  EXPECT_EQ(trial->previous, "dark");
  EXPECT_EQ(trial->deadline, kStart + 60);
  auto st = e().Status();
  ASSERT_TRUE(st.Trial.has_value());
  EXPECT_EQ(
      ToJson(st).dump(),
      R"({"current":"blue","theme_root":")" + e().ThemeRoot + R"(","web_root":")" + e().WebRoot +
          R"(","stock_backup":true,"entry_http":200,"entry_ok":true,"enabled":true,)"
          R"("last":"blue","trial":{"theme":"blue","previous":"dark","deadline":1700000060}})");
  // The saved overlay items are no theme.
  auto list = e().List();
  ASSERT_TRUE(list.ok());
  for (const Info& row : **list) EXPECT_NE(row.Name, ".trial-web");
  EXPECT_EQ((*list)->size(), 3u);
  const std::string live = State();
  auto kept = e().ConfirmTrial();
  ASSERT_TRUE(kept.ok()) << kept.error().message();
  EXPECT_EQ(*kept, "blue");
  EXPECT_EQ(State(), live);
  EXPECT_FALSE(e().Status().Trial.has_value());
  clock += 3600;
  ASSERT_TRUE(e().Recover().ok());
  EXPECT_EQ(State(), live);
  EXPECT_EQ(r.Leftovers(), std::vector<std::string>{});
}

TEST_F(TrialTest, NoTrialRunning) {
  ASSERT_TRUE(e().Apply("dark").ok());
  const std::string before = State();
  EXPECT_EQ(e().ConfirmTrial().error().message(), "当前没有正在进行的试用");
  EXPECT_EQ(e().RevertTrial().error().message(), "当前没有正在进行的试用");
  EXPECT_EQ(State(), before);
}

// Each state before a trial comes back whole from a revert and from the
// deadline passing before a changing command; at boot after the firmware
// rebuilt the web root, the boot ends as it would have without the trial.
TEST_F(TrialTest, EveryEndPutsTheStateBeforeBack) {
  const struct {
    const char* name;
    std::function<void(Router&)> setup;
  } befores[] = {
      {"pristine", [](Router&) {}},
      {"stock, disabled",
       [](Router& r) {
         ASSERT_TRUE(r.engine().Apply("dark").ok());
         ASSERT_TRUE(r.engine().Disable().ok());
       }},
      {"stock, still enabled",
       [](Router& r) {
         ASSERT_TRUE(r.engine().Apply("dark").ok());
         ASSERT_TRUE(r.engine().Restore().ok());
       }},
      {"themed", [](Router& r) { ASSERT_TRUE(r.engine().Apply("dark").ok()); }},
  };
  const struct {
    const char* name;
    std::function<void(TrialRouter&)> end;
    bool boot = false;  // compare with a boot without the trial
  } ends[] = {
      {"revert", [](TrialRouter& t) { ASSERT_TRUE(t.e().RevertTrial().ok()); }},
      {"deadline, then use",
       [](TrialRouter& t) {
         t.clock += 61;
         ASSERT_TRUE(t.e().Recover().ok());
       }},
      {"deadline, then ensure after a rebuild",
       [](TrialRouter& t) {
         t.clock += 61;
         t.r.RebuildWebRoot();
         auto changed = t.e().Ensure();
         ASSERT_TRUE(changed.ok()) << changed.error().message();
         EXPECT_TRUE(*changed);
       },
       true},
  };
  for (const auto& before : befores) {
    for (const auto& end : ends) {
      SCOPED_TRACE(std::string(before.name) + " / " + end.name);
      TrialRouter t;
      before.setup(t.r);
      std::string want = t.State();
      if (end.boot) {
        TrialRouter without;
        before.setup(without.r);
        without.r.RebuildWebRoot();
        ASSERT_TRUE(without.e().Ensure().ok());
        want = without.State();
      }
      ASSERT_TRUE(t.e().ApplyTrial("blue", 60).ok());
      end.end(t);
      EXPECT_EQ(t.State(), want);
      EXPECT_FALSE(vt::testing::Exists(t.r.store(".trial")));
      EXPECT_EQ(t.r.Leftovers(), std::vector<std::string>{});
    }
  }
}

TEST_F(TrialTest, UnexpiredTrialSurvivesAReboot) {
  ASSERT_TRUE(e().Apply("dark").ok());
  ASSERT_TRUE(e().ApplyTrial("blue", 60).ok());
  const std::string trial_state = State();
  clock += 59;
  ASSERT_TRUE(e().Restore().ok());  // the stop hook
  r.RebuildWebRoot();
  auto changed = e().Ensure();  // the boot hook
  ASSERT_TRUE(changed.ok());
  EXPECT_TRUE(*changed);
  EXPECT_EQ(State(), trial_state);
  ASSERT_TRUE(e().RunningTrial().has_value());
  EXPECT_EQ(e().RunningTrial()->deadline, kStart + 60);
  clock += 1;
  auto expired = e().ExpireTrial();
  ASSERT_TRUE(expired.ok());
  EXPECT_TRUE(*expired);
  EXPECT_EQ(e().Current(), "dark");
  EXPECT_EQ(ReadFileOr(r.store("enabled")), "dark\n");
}

TEST_F(TrialTest, AnotherChoiceEndsTheTrialWithoutARevert) {
  ASSERT_TRUE(e().Apply("dark").ok());
  ASSERT_TRUE(e().ApplyTrial("blue", 60).ok());
  ASSERT_TRUE(e().Disable().ok());
  EXPECT_FALSE(e().Status().Trial.has_value());
  const std::string disabled = State();
  clock += 61;
  auto expired = e().ExpireTrial();
  ASSERT_TRUE(expired.ok());
  EXPECT_FALSE(*expired);
  EXPECT_EQ(State(), disabled);
  EXPECT_FALSE(vt::testing::Exists(r.store(".trial")));
}

TEST_F(TrialTest, ATrialDuringATrialKeepsTheFirstStateBefore) {
  ASSERT_TRUE(e().Apply("dark").ok());
  const std::string before = State();
  r.AddTheme("green");
  ASSERT_TRUE(e().ApplyTrial("blue", 60).ok());
  clock += 30;
  auto second = e().ApplyTrial("green", 10);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->previous, "dark");
  EXPECT_EQ(second->deadline, kStart + 40);
  // A third that fails its probe leaves the second running.
  r.router().probe_code = 500;
  EXPECT_FALSE(e().ApplyTrial("blue", 60).ok());
  r.router().probe_code = 200;
  ASSERT_TRUE(e().RunningTrial().has_value());
  EXPECT_EQ(e().RunningTrial()->theme, "green");
  ASSERT_TRUE(e().RevertTrial().ok());
  EXPECT_EQ(State(), before);
}

TEST_F(TrialTest, FailedTrialSwitchChangesNothing) {
  ASSERT_TRUE(e().Apply("dark").ok());
  const std::string before = State();
  r.router().probe_code = 0;
  EXPECT_EQ(e().ApplyTrial("blue", 60).error().message(), "切换后入口探测失败 HTTP 0，已回滚");
  EXPECT_EQ(e().ApplyTrial("nosuch", 60).error().message(), "主题不存在: nosuch");
  r.router().probe_code = 200;
  EXPECT_EQ(e().ApplyTrial("dark", 60).error().message(), "该主题已是当前主题: dark");
  EXPECT_EQ(State(), before);
  EXPECT_FALSE(vt::testing::Exists(r.store(".trial")));
}

// When the theme of before no longer passes the switch's checks, the owner
// gets the stock UI, with the records of before (so the next boot tries that
// theme again).
TEST_F(TrialTest, PreviousThemeFailingFallsBackToStock) {
  ASSERT_TRUE(e().Apply("dark").ok());
  ASSERT_TRUE(e().ApplyTrial("blue", 60).ok());
  r.router().probe_code = 500;
  auto ended = e().RevertTrial();
  ASSERT_TRUE(ended.ok()) << ended.error().message();
  EXPECT_EQ(e().Current(), "official");
  EXPECT_EQ(ReadFileOr(r.www("index.html")), "stock index");
  EXPECT_EQ(ReadFileOr(r.store("enabled")), "dark\n");
  EXPECT_FALSE(vt::testing::Exists(r.store(".trial")));
}

// A revert that cannot finish keeps the record, fails every changing
// command with its reason, and is tried again by each.
TEST_F(TrialTest, FailedRevertIsReportedAndRetried) {
  ASSERT_TRUE(e().ApplyTrial("blue", 60).ok());
  r.router().reload_error = "nginx: bad config";
  clock += 61;
  auto used = e().Apply("dark");
  ASSERT_FALSE(used.ok());
  EXPECT_EQ(used.error().message(),
            "撤销试用失败: 回滚后 web 服务重载失败，已还原: nginx: bad config");
  EXPECT_EQ(e().Current(), "blue");
  ASSERT_TRUE(e().Status().Trial.has_value());
  r.router().reload_error.clear();
  auto ended = e().ExpireTrial();
  ASSERT_TRUE(ended.ok()) << ended.error().message();
  EXPECT_TRUE(*ended);
  EXPECT_EQ(e().Current(), "official");
  EXPECT_EQ(r.Leftovers(), std::vector<std::string>{});
}

TEST_F(TrialTest, ThemeOfBeforeCannotBeRemoved) {
  ASSERT_TRUE(e().Apply("dark").ok());
  ASSERT_TRUE(e().ApplyTrial("blue", 60).ok());
  EXPECT_EQ(e().Remove("dark").message(), "试用结束时要恢复该主题，请先保留或撤销试用: dark");
  ASSERT_TRUE(e().ConfirmTrial().ok());
  EXPECT_TRUE(e().Remove("dark").ok());
}

TEST_F(TrialTest, LateConfirmFindsTheTrialEnded) {
  ASSERT_TRUE(e().Apply("dark").ok());
  ASSERT_TRUE(e().ApplyTrial("blue", 60).ok());
  clock += 60;
  EXPECT_EQ(e().ConfirmTrial().error().message(), "试用已到期，已恢复为 dark，无法保留主题 blue");
  EXPECT_EQ(e().Current(), "dark");
}

// A record that reads but does not decode says nothing of what was before
// (this system writes it whole and reads it back): the recovery never drops
// it silently, but puts the stock UI back and turns the add-on off, so no
// ensure brings the trial's theme back.
TEST_F(TrialTest, UndecodableRecordBringsTheStockUIBack) {
  ASSERT_TRUE(e().Apply("dark").ok());
  ASSERT_TRUE(e().ApplyTrial("blue", 60).ok());
  WriteFile(r.store(".trial"), "{");
  r.log.clear();
  ASSERT_TRUE(e().Recover().ok());
  EXPECT_FALSE(vt::testing::Exists(r.store(".trial")));
  EXPECT_FALSE(vt::testing::Exists(r.store(".trial-web")));
  EXPECT_EQ(e().Current(), "official");
  EXPECT_EQ(ReadFileOr(r.www("index.html")), "stock index");
  EXPECT_EQ(e().Desired(), "");
  ASSERT_FALSE(r.log.empty());
  EXPECT_EQ(r.log[0].rfind("试用记录无法读取（试用记录无效: ", 0), 0u) << r.log[0];
  EXPECT_EQ(r.Leftovers(), std::vector<std::string>{});
}

// A read of the record or of the chosen theme that fails is never taken for
// "no trial": the command fails, and the record and the trial's theme stay
// until the record reads again.
TEST_F(TrialTest, ARecordThatCannotBeReadStays) {
  ASSERT_TRUE(e().Apply("dark").ok());
  ASSERT_TRUE(e().ApplyTrial("blue", 60).ok());
  const std::string record = ReadFileOr(r.store(".trial"));
  clock += 61;
  for (int n = 1; n <= 2; ++n) {  // the record, then the chosen theme
    vt::fs::FailNth(n);
    auto ended = e().ExpireTrial();
    const bool fired = vt::fs::FaultFired();
    vt::fs::FailNth(0);
    ASSERT_TRUE(fired) << n;
    ASSERT_FALSE(ended.ok()) << n;
    EXPECT_EQ(ReadFileOr(r.store(".trial")), record) << n;
    EXPECT_EQ(e().Current(), "blue") << n;
  }
  auto ended = e().ExpireTrial();
  ASSERT_TRUE(ended.ok()) << ended.error().message();
  EXPECT_TRUE(*ended);
  EXPECT_EQ(e().Current(), "dark");
}

// Overlay items spelled in other ways are one item: the record keeps the
// one spelling, reads back, and the revert puts the item back.
TEST_F(TrialTest, OverlaySpellingsAreOneItem) {
  r.AddTheme("spelt", /*menu=*/true, R"(["./json/menu.json","json//menu.json","json/./x.json"])");
  WriteFile(r.store("spelt/www/json/x.json"), "spelt x");
  ASSERT_TRUE(e().Apply("dark").ok());
  const std::string before = State();
  auto trial = e().ApplyTrial("spelt", 60);
  ASSERT_TRUE(trial.ok()) << trial.error().message();
  ASSERT_EQ(trial->items.size(), 2u);
  EXPECT_EQ(trial->items[0].item, "json/menu.json");
  EXPECT_EQ(trial->items[1].item, "json/x.json");
  EXPECT_EQ(e().RunningTrial()->theme, "spelt");
  clock += 60;
  ASSERT_TRUE(e().ExpireTrial().ok());
  EXPECT_EQ(State(), before);
}

// The switcher's own names are no theme's overlay items: refused by the
// switch, and the theme is listed as broken.
TEST_F(TrialTest, AnOverlayItemOfTheSwitchersOwnIsRefused) {
  r.AddTheme("sly", /*menu=*/true, R"(["notes.theme-prev"])");
  const std::string before = State();
  EXPECT_EQ(e().ApplyTrial("sly", 60).error().message(),
            "overlay \"notes.theme-prev\": 切换器自用的名字，不可作为覆盖项");
  EXPECT_EQ(State(), before);
  EXPECT_FALSE(vt::testing::Exists(r.store(".trial")));
}

// Chained trials whose themes lay items inside one another, either way
// round, and over a web root that has the outer item or lacks it: the
// revert leaves the web root byte for byte as before the first trial.
TEST_F(TrialTest, ChainedTrialsWithNestedItemsRevertWhole) {
  struct Case {
    const char* what;
    const char* first;
    const char* second;
    bool stock_has_json;
  };
  const Case cases[] = {
      {"outer then inner", "outer", "inner", true},
      {"inner then outer", "inner", "outer", true},
      {"outer then inner, no json before", "outer", "inner", false},
      {"inner then outer, no json before", "inner", "outer", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TrialRouter t;
    t.r.AddTheme("outer", /*menu=*/false, R"(["json"])");
    WriteFile(t.r.store("outer/www/json/menu.json"), "outer menu");
    WriteFile(t.r.store("outer/www/json/outer.json"), "outer only");
    t.r.AddTheme("inner", /*menu=*/false, R"(["json/menu.json"])");
    WriteFile(t.r.store("inner/www/json/menu.json"), "inner menu");
    if (c.stock_has_json) {
      ASSERT_TRUE(t.e().Apply("dark").ok());
    } else {
      ASSERT_TRUE(vt::fs::RemoveAll(t.r.www("json")).ok());
    }
    const std::string before = t.State();
    ASSERT_TRUE(t.e().ApplyTrial(c.first, 60).ok());
    auto second = t.e().ApplyTrial(c.second, 60);
    ASSERT_TRUE(second.ok()) << second.error().message();
    ASSERT_TRUE(t.e().RevertTrial().ok());
    EXPECT_EQ(t.State(), before);
    EXPECT_EQ(t.r.Leftovers(), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace vt::theme
