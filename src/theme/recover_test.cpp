// Kills every changing operation at each of its file operations in turn (in
// a child process, through the crash seam) and checks what the next command
// makes of what is left: the web root and the store are exactly as before
// the operation or as after it, the state records agree with the web root,
// nothing of the change is left behind, and running the operation again
// reaches the state after.
#include <gtest/gtest.h>

#include "package/archive_testutil.h"
#include "theme/apply_testutil.h"
#include "theme/snapshot_testutil.h"
#include "util/crash_testutil.h"
#include "util/fs.h"
#include "util/path.h"

namespace vt::theme {
namespace {

using testing::RootsOn;
using testing::Router;
using testing::Snapshot;
using testing::Take;
using testing::With;
using vt::testing::CrashesAt;
using vt::testing::MakeZip;
using vt::testing::StringReader;
using vt::testing::WriteFile;

struct CrashCase {
  std::function<void(Router&)> setup;  // makes the state before
  // The operation that is killed; the disk is judged, not its result.
  std::function<void(Router&)> op;
  // States the invariant allows beside before and after.
  std::function<std::vector<Snapshot>(const Snapshot& before, const Snapshot& after)> also;
  RootsOn roots_on = RootsOn::kMemory;
};

std::vector<Snapshot> NoOthers(const Snapshot&, const Snapshot&) { return {}; }

// Kills c.op at its nth file operation for every n it reaches; after each
// kill the next command (here Recover, which every changing command and the
// daemon's start-up run first) leaves one of the allowed states.
void SurvivesAKillAtEveryStep(const CrashCase& c) {
  Router ref(c.roots_on);
  c.setup(ref);
  const Snapshot before = Take(ref);
  c.op(ref);
  const Snapshot after = Take(ref);
  ASSERT_NE(before, after);
  std::vector<Snapshot> allowed = c.also(before, after);
  allowed.push_back(before);
  allowed.push_back(after);

  int64_t n = 1;
  for (;; ++n) {
    Router r(c.roots_on);
    c.setup(r);
    if (!CrashesAt(n, [&] { c.op(r); })) break;
    r.log.clear();
    Error err = r.engine().Recover();
    ASSERT_TRUE(err.ok()) << n << ": " << err.message();
    const Snapshot got = Take(r);
    EXPECT_NE(std::find(allowed.begin(), allowed.end(), got), allowed.end())
        << "killed at operation " << n << ", then recovered:\n"
        << got;
    EXPECT_EQ(r.Leftovers(), std::vector<std::string>{}) << n;
    EXPECT_LE(r.log.size(), 1u) << n;
    for (const std::string& line : r.log) EXPECT_EQ(line.rfind("恢复中断的操作: ", 0), 0u) << line;
    c.op(r);
    EXPECT_EQ(Take(r), after) << "killed at operation " << n << ", recovered, run again";
  }
  EXPECT_GT(n, 10) << "the crash seam should have counted the operation's steps";
}

void Themes(Router& r) {
  r.AddTheme("dark");
  r.AddTheme("blue", /*menu=*/true, R"(["json/menu.json","json/extra","blue-only.txt"])");
  WriteFile(r.store("blue/www/json/extra/a.json"), "blue extra");
  WriteFile(r.store("blue/www/blue-only.txt"), "blue only");
}

void DarkApplied(Router& r) {
  Themes(r);
  ASSERT_TRUE(r.engine().Apply("dark").ok());
}

std::string DarkPackage() {
  return MakeZip({
      {.name = "theme.json", .data = R"({"name":"dark","version":"2.0"})"},
      {.name = "www/index.html", .data = "dark v2"},
      {.name = "www/static/dark2.css", .data = "dark v2 css"},
  });
}

// The states a first switch from the stock UI may leave when undone: the
// empty overlay record is written before the backup, and the backup (with
// its digest cache) is kept.
std::vector<Snapshot> FirstBackupStates(const Snapshot& before, const Snapshot& after) {
  Snapshot empty_record = before;
  empty_record.store[".laid"] = "[]\n";
  return {With(before, after, {"official"}), With(before, after, {"official", kStockDigestFile}),
          empty_record, With(empty_record, after, {"official"}),
          With(empty_record, after, {"official", kStockDigestFile})};
}

TEST(RecoverTest, FirstSwitchFromStock) {
  SurvivesAKillAtEveryStep({
      .setup = Themes,
      .op =
          [](Router& r) {
            r.engine().Apply("blue").IgnoreError("killed part-way: the disk is judged");
          },
      .also = FirstBackupStates,
  });
}

TEST(RecoverTest, SwitchBetweenThemesWithADirectoryOverlay) {
  SurvivesAKillAtEveryStep({
      .setup = DarkApplied,
      .op =
          [](Router& r) {
            r.engine().Apply("blue").IgnoreError("killed part-way: the disk is judged");
          },
      .also = NoOthers,
  });
}

TEST(RecoverTest, Restore) {
  SurvivesAKillAtEveryStep({
      .setup =
          [](Router& r) {
            Themes(r);
            ASSERT_TRUE(r.engine().Apply("blue").ok());
          },
      .op =
          [](Router& r) {
            r.engine().Restore().IgnoreError("killed part-way: the disk is judged");
          },
      .also = NoOthers,
  });
}

TEST(RecoverTest, Disable) {
  SurvivesAKillAtEveryStep({
      .setup = DarkApplied,
      .op =
          [](Router& r) {
            r.engine().Disable().IgnoreError("killed part-way: the disk is judged");
          },
      // "enabled" goes before the web root changes, and stays gone when the
      // change is undone (as when it fails).
      .also = [](const Snapshot& before,
                 const Snapshot& after) { return std::vector{With(before, after, {"enabled"})}; },
  });
}

// A store from before the overlay record: the restore takes every stored
// theme's items and writes the record empty when it finishes.
TEST(RecoverTest, RestoreOfAStoreWithoutTheOverlayRecord) {
  SurvivesAKillAtEveryStep({
      .setup =
          [](Router& r) {
            DarkApplied(r);
            ASSERT_TRUE(vt::fs::Remove(r.store(kLaidFile)).ok());
            WriteFile(r.www("blue-only.txt"), "left by an older switch");
          },
      .op =
          [](Router& r) {
            r.engine().Restore().IgnoreError("killed part-way: the disk is judged");
          },
      .also = NoOthers,
  });
}

TEST(RecoverTest, Enable) {
  SurvivesAKillAtEveryStep({
      .setup =
          [](Router& r) {
            DarkApplied(r);
            ASSERT_TRUE(r.engine().Disable().ok());
          },
      .op =
          [](Router& r) { r.engine().Enable().IgnoreError("killed part-way: the disk is judged"); },
      .also = NoOthers,
  });
}

TEST(RecoverTest, ReplacingInstallOfTheEnabledTheme) {
  SurvivesAKillAtEveryStep({
      .setup = DarkApplied,
      .op =
          [](Router& r) {
            StringReader in(DarkPackage());
            r.engine()
                .Install(in, /*overwrite=*/true)
                .IgnoreError("killed part-way: the disk is judged");
          },
      // The new version is stored, and switching it in was undone.
      .also = [](const Snapshot& before,
                 const Snapshot& after) { return std::vector{With(before, after, {"dark"})}; },
  });
}

TEST(RecoverTest, Remove) {
  SurvivesAKillAtEveryStep({
      .setup =
          [](Router& r) {
            DarkApplied(r);
            ASSERT_TRUE(r.engine().Apply("blue").ok());
            WriteFile(r.store("last"), "dark\n");
          },
      .op =
          [](Router& r) {
            r.engine().Remove("dark").IgnoreError("killed part-way: the disk is judged");
          },
      .also = NoOthers,
  });
}

// A firmware upgrade put a new stock UI in the web root: ensure makes it the
// backup (with the add-on off), or makes it the backup and switches the
// theme in again over it. A kill at any step leaves a whole backup, the
// previous one or the new one, and never a cache of its digest that names
// the other.
TEST(RecoverTest, StockBackupReplacedAfterAFirmwareUpgrade) {
  const auto upgrade = [](Router& r) {
    ASSERT_TRUE(vt::fs::RemoveAll(r.www()).ok());
    WriteFile(r.www("index.html"), "stock index v2");
    WriteFile(r.www("static/app.v2.js"), "stock app v2");
    WriteFile(r.www("static/appmarket/market.js"), "firmware market v2");
    WriteFile(r.www("json/menu.json"), "stock menu v2");
  };
  for (RootsOn roots_on : {RootsOn::kMemory, RootsOn::kDisk}) {
    SurvivesAKillAtEveryStep({
        .setup =
            [&](Router& r) {
              DarkApplied(r);
              ASSERT_TRUE(r.engine().Disable().ok());
              upgrade(r);
            },
        .op =
            [](Router& r) {
              r.engine().Ensure().IgnoreError("killed part-way: the disk is judged");
            },
        .also = NoOthers,
        .roots_on = roots_on,
    });
  }
  SurvivesAKillAtEveryStep({
      .setup =
          [&](Router& r) {
            DarkApplied(r);
            upgrade(r);
          },
      .op =
          [](Router& r) { r.engine().Ensure().IgnoreError("killed part-way: the disk is judged"); },
      // The backup replaced, and the switch over it undone.
      .also =
          [](const Snapshot& before, const Snapshot& after) {
            return std::vector{With(before, after, {"official", kStockDigestFile})};
          },
  });
}

// The firmware rebuilds the web root between the kill and the boot-time
// ensure: wiped and written anew (a web root in memory after a power cut), or
// written over what is there, the change's own names included. Either way
// the ensure leaves one whole theme live, with the records agreeing.
TEST(RecoverTest, WebRootRebuiltBeforeEnsure) {
  for (bool wipe : {true, false}) {
    Router ref;
    DarkApplied(ref);
    const Snapshot before = Take(ref);
    ASSERT_TRUE(ref.engine().Apply("blue").ok());
    const Snapshot after = Take(ref);
    int64_t n = 1;
    for (;; ++n) {
      Router r;
      DarkApplied(r);
      if (!CrashesAt(n, [&] {
            r.engine().Apply("blue").IgnoreError("killed part-way: the disk is judged");
          }))
        break;
      r.RebuildWebRoot(wipe);
      auto changed = r.engine().Ensure();
      ASSERT_TRUE(changed.ok()) << n << ": " << changed.error().message();
      const Snapshot got = Take(r);
      EXPECT_TRUE(got == before || got == after) << "wipe " << wipe << ", killed at " << n << ":\n"
                                                 << got;
      EXPECT_EQ(r.Leftovers(), std::vector<std::string>{}) << n;
    }
    EXPECT_GT(n, 10);
  }
}

// A stock UI whose entry page takes a skin, the themes, and the skin
// "night", composed by its switch from the stock backup.
void WithSkin(Router& r) {
  r.stock_page = "<html><head><title>stock</title></head><body>stock index</body></html>";
  r.RebuildWebRoot();
  Themes(r);
  r.AddSkin("night");
}

TEST(RecoverTest, SkinSwitches) {
  const struct {
    const char* what;
    const char* from;  // live before; empty: the stock UI
    std::function<void(Router&)> op;
  } cases[] = {
      {"first switch to a skin", "",
       [](Router& r) {
         r.engine().Apply("night").IgnoreError("killed part-way: the disk is judged");
       }},
      {"theme to skin", "blue",
       [](Router& r) {
         r.engine().Apply("night").IgnoreError("killed part-way: the disk is judged");
       }},
      {"skin to theme", "night",
       [](Router& r) {
         r.engine().Apply("blue").IgnoreError("killed part-way: the disk is judged");
       }},
      {"skin restored", "night",
       [](Router& r) { r.engine().Disable().IgnoreError("killed part-way: the disk is judged"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string from = c.from;
    SurvivesAKillAtEveryStep({
        .setup =
            [&](Router& r) {
              WithSkin(r);
              if (!from.empty()) {
                ASSERT_TRUE(r.engine().Apply(from).ok());
              }
            },
        .op = c.op,
        .also =
            [&](const Snapshot& before, const Snapshot& after) {
              if (!from.empty()) {
                // A disable removes "enabled" first, and it stays gone.
                return std::vector{With(before, after, {"enabled"})};
              }
              return FirstBackupStates(before, after);
            },
    });
  }
}

// The firmware rebuilds the web root after a kill in a switch to a skin:
// ensure judges the skin by its composition and leaves it whole.
TEST(RecoverTest, SkinWebRootRebuiltBeforeEnsure) {
  for (bool wipe : {true, false}) {
    Router ref;
    WithSkin(ref);
    ref.AddTheme("plain", /*menu=*/false);
    ASSERT_TRUE(ref.engine().Apply("plain").ok());
    const Snapshot before = Take(ref);
    ASSERT_TRUE(ref.engine().Apply("night").ok());
    const Snapshot after = Take(ref);
    int64_t n = 1;
    for (;; ++n) {
      Router r;
      WithSkin(r);
      r.AddTheme("plain", /*menu=*/false);
      ASSERT_TRUE(r.engine().Apply("plain").ok());
      if (!CrashesAt(n, [&] {
            r.engine().Apply("night").IgnoreError("killed part-way: the disk is judged");
          }))
        break;
      r.RebuildWebRoot(wipe);
      auto changed = r.engine().Ensure();
      ASSERT_TRUE(changed.ok()) << n << ": " << changed.error().message();
      const Snapshot got = Take(r);
      EXPECT_TRUE(got == before || got == after) << "wipe " << wipe << ", killed at " << n << ":\n"
                                                 << got;
      EXPECT_EQ(r.Leftovers(), std::vector<std::string>{}) << n;
    }
    EXPECT_GT(n, 10);
  }
}

TEST(RecoverTest, NothingToDoIsSilent) {
  Router r;
  DarkApplied(r);
  r.log.clear();
  ASSERT_TRUE(r.engine().Recover().ok());
  ASSERT_TRUE(r.engine().Ensure().ok());
  EXPECT_EQ(r.log, std::vector<std::string>{"启动校验: 主题 dark 已在位，无需处理"});
}

// A record that does not read back whole (cut short by a power cut when the
// web root, in memory, need not have it flushed) is dropped; nothing in the
// web root is touched on its account.
TEST(RecoverTest, UnreadableRecordIsDropped) {
  Router r;
  DarkApplied(r);
  WriteFile(r.www("static.rollback/x.css"), "not the engine's to remove");
  const std::string web = r.WebRootListing();
  for (const char* text : {"", "{\"op\":\"switch\"", "\"garbage\""}) {
    WriteFile(r.store(".intent"), text);
    r.log.clear();
    ASSERT_TRUE(r.engine().Recover().ok()) << text;
    EXPECT_EQ(r.WebRootListing(), web) << text;
    EXPECT_FALSE(vt::testing::Exists(r.store(".intent"))) << text;
    ASSERT_EQ(r.log.size(), 1u) << text;
    EXPECT_EQ(r.log[0].rfind("恢复中断的操作: 丢弃无法读取的变更记录（变更记录无效: ", 0), 0u)
        << r.log[0];
  }
}

}  // namespace
}  // namespace vt::theme
