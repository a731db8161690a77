/*
 * Tests the comparison of file names on temporary trees, then the boot-time Ensure call on a
 * Router where the theme dark is already applied. The comparison cases pin down that relative
 * names alone count, not content or entry type. The Ensure cases tell three results apart: false
 * when no reapplying was needed, true when the theme was applied again, and an error when the
 * enabled theme is absent. Log lines and the reload counter show which path ran, so the fixture
 * clears both after its own Apply.
 */
#include "theme/ensure.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "theme/apply_testutil.h"
#include "util/fs.h"

namespace vt::theme {
namespace {

using testing::Router;
using vt::testing::MakeDirs;
using vt::testing::MakeLink;
using vt::testing::ReadFileOr;
using vt::testing::TempDir;
using vt::testing::WriteFile;

TEST(RelFileSetTest, NamesOfNonDirectoriesOutsideExcludedEntries) {
  TempDir t;
  WriteFile(t / "a.css", "");
  WriteFile(t / "sub/b.js", "");
  MakeDirs(t / "empty");
  MakeLink("a.css", t / "link");
  WriteFile(t / "appmarket/x.js", "");
  // Shares a prefix with the excluded name but stays in the set: exclusion matches the whole entry
  // name.
  WriteFile(t / "appmarket2", "");
  auto set = relFileSet(t.path(), {"appmarket"});
  ASSERT_TRUE(set.ok());
  EXPECT_EQ(*set, (std::set<std::string>{"a.css", "appmarket2", "link", "sub/b.js"}));
  // A missing root is an error, not an empty set.
  EXPECT_FALSE(relFileSet(t / "missing", {}).ok());
  MakeLink(t / "sub", t / "root-link");
  // The root link is not followed, so the walk sees one non-directory entry, whose path relative
  // to itself is ".".
  EXPECT_EQ(*relFileSet(t / "root-link", {}), std::set<std::string>{"."});
}

TEST(SameFileSetTest, Table) {
  struct Case {
    std::string name;
    std::function<void(const std::string& a, const std::string& b)> setup;
    bool want;
  } cases[] = {
      {"same names, other content",
       [](auto& a, auto& b) { WriteFile(a + "/x", "1"), WriteFile(b + "/x", "2"); }, true},
      {"empty directory on one side",
       [](auto& a, auto& b) {
         WriteFile(a + "/x", ""), WriteFile(b + "/x", ""), MakeDirs(b + "/e");
       },
       true},
      {"link and file of one name",
       [](auto& a, auto& b) { WriteFile(a + "/x", ""), MakeLink("nowhere", b + "/x"); }, true},
      {"extra firmware entry",
       [](auto& a, auto& b) {
         // Relies on firmwareOwned holding "appmarket", so the file on one side only does not
         // count.
         WriteFile(a + "/x", ""), WriteFile(b + "/x", ""), WriteFile(b + "/appmarket/m.js", "");
       },
       true},
      {"one name missing",
       [](auto& a, auto& b) {
         WriteFile(a + "/x", ""), WriteFile(a + "/y", ""), WriteFile(b + "/x", "");
       },
       false},
      {"one extra name",
       [](auto& a, auto& b) {
         WriteFile(a + "/x", ""), WriteFile(b + "/x", ""), WriteFile(b + "/z", "");
       },
       false},
  };
  for (const auto& c : cases) {
    TempDir t;
    MakeDirs(t / "a");
    MakeDirs(t / "b");
    c.setup(t / "a", t / "b");
    EXPECT_EQ(sameFileSet(t / "a", t / "b", firmwareOwned), c.want) << c.name;
  }
}

class EnsureTest : public ::testing::Test {
 protected:
  // Leaves the theme enabled and in place, with the log and reload count holding nothing from the
  // setup.
  EnsureTest() {
    r_.AddTheme("dark");
    EXPECT_TRUE(r_.engine().Apply("dark").ok());
    r_.log.clear();
    r_.router().reloads = 0;
  }
  Router r_;
};

TEST_F(EnsureTest, DisabledDoesNothing) {
  ASSERT_TRUE(r_.engine().Disable().ok());
  // Drops whatever Disable logged, as the whole log is compared below.
  r_.log.clear();
  auto changed = r_.engine().Ensure();
  ASSERT_TRUE(changed.ok());
  EXPECT_FALSE(*changed);
  EXPECT_EQ(r_.log, std::vector<std::string>{"启动校验: 插件未启用，保持设备原始主题"});
}

TEST_F(EnsureTest, InPlaceThemeCostsNoReload) {
  WriteFile(r_.www("static/appmarket/new-firmware-file.js"), "");
  WriteFile(r_.www("static/dark.css"), "content changes are not noticed");
  WriteFile(r_.www("json/menu.json"), "nor are overlay changes");
  auto changed = r_.engine().Ensure();
  ASSERT_TRUE(changed.ok());
  EXPECT_FALSE(*changed);
  EXPECT_EQ(r_.router().reloads, 0);
  EXPECT_EQ(r_.log, std::vector<std::string>{"启动校验: 主题 dark 已在位，无需处理"});
}

TEST_F(EnsureTest, RebuiltWebRootIsReapplied) {
  // Changed index content, an extra name, a lost name, a static directory replaced by a link, and
  // no static directory. The link leads to a tree with the theme's own names, yet must still count
  // as rebuilt.
  const std::function<void(Router&)> rebuilds[] = {
      [](Router& r) { WriteFile(r.www("index.html"), "firmware index"); },
      [](Router& r) { WriteFile(r.www("static/extra.js"), ""); },
      [](Router& r) { ::unlink(r.www("static/dark.css").c_str()); },
      [](Router& r) {
        ASSERT_TRUE(vt::fs::RemoveAll(r.www("static")).ok());
        MakeLink(r.store("dark/www/static"), r.www("static"));
      },
      [](Router& r) { ASSERT_TRUE(vt::fs::RemoveAll(r.www("static")).ok()); },
  };
  for (const auto& rebuild : rebuilds) {
    // A fresh Router for each case keeps one case's damage out of the next.
    Router r;
    r.AddTheme("dark");
    ASSERT_TRUE(r.engine().Apply("dark").ok());
    // Unlike Disable, this leaves the theme enabled, so Ensure has something to put back.
    ASSERT_TRUE(r.engine().Restore().ok());  // the stop script
    rebuild(r);
    r.log.clear();
    auto changed = r.engine().Ensure();
    ASSERT_TRUE(changed.ok()) << changed.error().message();
    EXPECT_TRUE(*changed);
    EXPECT_EQ(ReadFileOr(r.www("index.html")), "dark");
    EXPECT_EQ(r.engine().Current(), "dark");
    // Just the first line is compared, since reapplying may log more after it.
    EXPECT_EQ(r.log.front(), "启动校验: 主题 dark 未生效（Web 根已被重建），重新施加");
  }
}

// The web root is still intact here, so repairing the link alone is enough and the result stays
// false.
TEST_F(EnsureTest, MissingActiveLinkIsRewrittenWithoutReapplying) {
  ::unlink(r_.store("active").c_str());
  auto changed = r_.engine().Ensure();
  ASSERT_TRUE(changed.ok());
  EXPECT_FALSE(*changed);
  EXPECT_EQ(r_.engine().Current(), "dark");
  EXPECT_EQ(r_.router().reloads, 0);
}

TEST_F(EnsureTest, MissingEnabledThemeFails) {
  // The newline ends the line in the file and is not part of the name, as the message below shows.
  WriteFile(r_.store("enabled"), "gone\n");
  auto changed = r_.engine().Ensure();
  EXPECT_EQ(changed.error().message(), "已启用主题 gone，但该主题不存在");
}

}  // namespace
}  // namespace vt::theme
