#include "theme/disk_names.h"

#include <gtest/gtest.h>

namespace vt::theme {
namespace {

TEST(KindOfNameTest, Table) {
  using enum NameKind;
  constexpr Place kStore = Place::kStore, kWeb = Place::kWebRoot;
  const struct Case {
    Place place;
    std::string_view name;
    NameKind want;
  } cases[] = {
      // The store's own entries.
      {kStore, "official", kReserved},
      {kStore, "active", kReserved},
      {kStore, "enabled", kState},
      {kStore, "last", kState},
      {kStore, ".lock", kState},
      {kStore, ".intent", kState},
      {kStore, ".laid", kState},
      {kStore, ".trial", kState},
      {kStore, ".trial-web", kState},
      {kStore, ".web-digest", kState},
      {kStore, ".stock-digest", kState},
      // Scratch names in the store, with the random suffixes they are made with.
      {kStore, ".official-k3j9x0a1b2", kScratch},
      {kStore, ".official-prev", kScratch},
      {kStore, ".upload-abc", kScratch},
      {kStore, ".install-abc", kScratch},
      {kStore, ".replaced-abc", kScratch},
      {kStore, ".removed-abc", kScratch},
      {kStore, ".intent.tmp-abc", kScratch},
      {kStore, ".enabled.tmp-abc", kScratch},
      {kStore, ".laid.tmp-abc", kScratch},
      {kStore, ".last.tmp-abc", kScratch},
      {kStore, ".trial.tmp-abc", kScratch},
      {kStore, ".web-digest.tmp-abc", kScratch},
      {kStore, ".stock-digest.tmp-abc", kScratch},
      // Themes and other entries that merely look alike.
      {kStore, "dark", kOther},
      {kStore, "Official", kOther},
      {kStore, "official-2", kOther},
      {kStore, "lastly", kOther},
      {kStore, ".install-", kOther},  // no suffix: never made
      {kStore, "install-abc", kOther},
      {kStore, ".installer", kOther},
      {kStore, ".dark.tmp-abc", kOther},  // only state files are written through a temporary
      {kStore, "enabled.tmp-abc", kOther},
      {kStore, ".lock.tmp-abc", kOther},
      {kStore, ".intent.tmp-", kOther},
      {kStore, "trial", kOther},  // a theme may bear the name without the dot
      // A theme may bear a web-root scratch name; in the store it is a theme.
      {kStore, "static.rollback", kOther},
      {kStore, "menu.json.theme-prev", kOther},
      // Scratch names in the web root.
      {kWeb, "static.rollback", kScratch},
      {kWeb, "index.html.rollback", kScratch},
      {kWeb, "static.failed", kScratch},
      {kWeb, "index.html.failed", kScratch},
      {kWeb, "menu.json.theme-prev", kScratch},
      {kWeb, "menu-i18n.json.theme-orig", kOther},
      {kWeb, "extra.theme-prev", kScratch},
      {kWeb, "static.incoming", kScratch},
      {kWeb, "index.html.incoming", kScratch},
      {kWeb, "menu.json.incoming", kScratch},
      // The firmware's entries, and the store's names, in the web root.
      {kWeb, "static", kOther},
      {kWeb, "index.html", kOther},
      {kWeb, "appmarket", kOther},
      {kWeb, "app.rollback", kOther},
      {kWeb, "static.rollback.old", kOther},
      {kWeb, "login.failed", kOther},
      {kWeb, ".theme-prev", kOther},  // no item before the suffix
      {kWeb, ".incoming", kOther},
      {kWeb, "menu.json.theme-prev2", kOther},
      {kWeb, "official", kOther},
      {kWeb, ".upload-abc", kOther},
      {kWeb, ".lock", kOther},
      {kWeb, ".intent", kOther},
      {kWeb, ".laid", kOther},
      {kWeb, ".trial", kOther},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KindOfName(c.place, c.name), c.want)
        << (c.place == kStore ? "store: " : "web root: ") << c.name;
  }
}

TEST(InWebScratchTest, AnyElement) {
  EXPECT_TRUE(InWebScratch("static.rollback"));
  EXPECT_TRUE(InWebScratch("json/menu.json.incoming"));
  EXPECT_TRUE(InWebScratch("static.failed/app.js"));
  EXPECT_FALSE(InWebScratch("json/menu.json"));
  EXPECT_FALSE(InWebScratch("static/app.rollback"));
  EXPECT_FALSE(InWebScratch(""));
}

}  // namespace
}  // namespace vt::theme
