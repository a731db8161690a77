/*
 * Checks the rows that Engine::List and StoredInfo build from a store written by hand. Rows are
 * mostly compared as encoded JSON text, which also pins key order, omitted keys and the final
 * newline. No test performs a switch: the one that needs a live theme writes the enabled file
 * itself. Rows are picked by index, so the tests also rely on the stock row coming first and the
 * rest following in name order.
 */
#include "theme/catalogue.h"

#include <gtest/gtest.h>

#include <map>

#include "theme/engine.h"
#include "theme/router_testutil.h"
#include "theme/store.h"
#include "util/tempdir_testutil.h"

namespace vt::theme {
namespace {

using vt::testing::MakeDirs;
using vt::testing::MakeLink;
using vt::testing::TempDir;
using vt::testing::WriteFile;

class CatalogueTest : public ::testing::Test {
 protected:
  // Constructing the engine must not create the store, since AbsentStoreHasNoCatalogue needs it
  // missing.
  CatalogueTest()
      : engine_(New(tmp_ / "store", tmp_ / "www", std::make_shared<testing::FakeRouter>())) {}

  // The directory name and the manifest are separate arguments so that they can disagree. The web
  // tree is complete even under a bad manifest, which leaves the manifest as the only reason for a
  // broken row.
  void Theme(const std::string& dir, const std::string& manifest) {
    WriteFile(tmp_ / ("store/" + dir + "/theme.json"), manifest);
    WriteFile(tmp_ / ("store/" + dir + "/www/index.html"), "<p>" + dir + "</p>");
    MakeDirs(tmp_ / ("store/" + dir + "/www/static"));
  }
  std::string ListJson() {
    auto rows = engine_.List();
    EXPECT_TRUE(rows.ok());
    // The first dereference opens the Result and the second the optional; an absent catalogue
    // prints as null, not as an empty array.
    return *rows ? EncodeJSON(ToJson(**rows), false) : "null\n";
  }

  TempDir tmp_;
  Engine engine_;
};

// A missing store is a success with no value; other failures to read it come back as errors.
TEST_F(CatalogueTest, AbsentStoreHasNoCatalogue) {
  auto rows = engine_.List();
  ASSERT_TRUE(rows.ok());
  EXPECT_FALSE(rows->has_value());
}

// With no enabled file the stock UI is current, and with no backup to measure the record has no
// bytes key.
TEST_F(CatalogueTest, EmptyStoreHasTheStockRowOnly) {
  MakeDirs(tmp_ / "store");
  EXPECT_EQ(ListJson(),
            R"([{"name":"official","label":"设备原始主题","builtin":true,"has_menu":false,)"
            R"("current":true}])"
            "\n");
}

TEST_F(CatalogueTest, StoreOfGoodBrokenAndOddEntries) {
  // Five bytes here and two in menu.json give the stock row's "bytes":7, so only file contents
  // count.
  WriteFile(tmp_ / "store/official/index.html", "12345");
  WriteFile(tmp_ / "store/official/json/menu.json", "[]");  // never has_menu for the stock row
  // The manifest claims builtin, yet the row expected below says false: a stored theme can't
  // declare itself builtin.
  Theme("dark", R"({"name":"dark","label":"暗色","version":"2.0","overlay":["json/x.json"],)"
                R"("requires_os":"3.7","builtin":true})");
  WriteFile(tmp_ / "store/dark/www/json/menu.json", "[]");
  Theme("plain", R"({"name":"other-name"})");  // listed under its directory's name
  Theme("bad-json", "{");
  Theme("bad-name", R"({"name":"a/b"})");
  Theme("bad-overlay", R"({"name":"x","overlay":["/etc"]})");
  MakeDirs(tmp_ / "store/no-manifest");
  // Has no manifest, and List skips only the reserved and state names, so this scratch name gets a
  // broken row.
  MakeDirs(tmp_ / "store/.install-abc");
  // A link is not a directory entry to List, so link-to-dark gets no row even though it leads to a
  // good theme.
  MakeLink(tmp_ / "store/dark", tmp_ / "store/link-to-dark");
  MakeLink(tmp_ / "store/dark", tmp_ / "store/active");
  WriteFile(tmp_ / "store/enabled", "dark\n");

  auto rows = engine_.List();
  ASSERT_TRUE(rows.ok() && rows->has_value());
  std::vector<std::string> names, labels;
  for (const Info& r : **rows) names.push_back(r.Name), labels.push_back(r.Label);
  // A dot sorts before letters, which puts .install-abc right after the stock row; the indexes
  // used below follow from this order.
  EXPECT_EQ(names, (std::vector<std::string>{"official", ".install-abc", "bad-json", "bad-name",
                                             "bad-overlay", "dark", "no-manifest", "plain"}));
  EXPECT_EQ(labels[1], ".install-abc（清单损坏）");
  EXPECT_EQ(labels[4], "bad-overlay（清单损坏）");
  EXPECT_EQ(labels[7], "other-name");

  const std::vector<Info>& r = **rows;
  EXPECT_EQ(EncodeJSON(ToJson(r[0]), false),
            R"({"name":"official","label":"设备原始主题","builtin":true,"has_menu":false,)"
            R"("current":false,"bytes":7})"
            "\n");
  // The size depends on the manifest's text, so it is taken from the row itself and then checked
  // only to be positive.
  EXPECT_EQ(EncodeJSON(ToJson(r[5]), false),
            R"({"name":"dark","label":"暗色","version":"2.0","builtin":false,)"
            R"("overlay":["json/x.json"],"has_menu":true,"current":true,"bytes":)" +
                std::to_string(r[5].Bytes) + R"(,"requires_os":"3.7"})" + "\n");
  EXPECT_GT(r[5].Bytes, 0);
  EXPECT_EQ(EncodeJSON(ToJson(r[2]), false),
            R"({"name":"bad-json","label":"bad-json（清单损坏）","builtin":false,)"
            R"("has_menu":false,"current":false})"
            "\n");
}

// What a row carries besides its JSON record: the description, and the
// overlay items a switch would lay, which are only those the theme ships.
TEST_F(CatalogueTest, RowsCarryTheDescriptionAndTheItemsLaid) {
  // Names no overlay, so the two default items apply; only json/menu.json is shipped, so only that
  // one is laid.
  Theme("own-menu", R"({"name":"own-menu","description":"菜单自带"})");
  WriteFile(tmp_ / "store/own-menu/www/json/menu.json", "[]");  // a default item, shipped
  // Of the five items, ./ext/a.js loses its "./" and json/none.json drops out as not shipped. The
  // static file and the entry page are shipped but not laid as items, being parts that a switch
  // replaces anyway.
  Theme("listed", R"({"name":"listed","overlay":["json/x.json","./ext/a.js","json/none.json",)"
                  R"("static/app.css","index.html"]})");
  WriteFile(tmp_ / "store/listed/www/json/x.json", "{}");
  WriteFile(tmp_ / "store/listed/www/ext/a.js", "");
  WriteFile(tmp_ / "store/listed/www/static/app.css", "");
  WriteFile(tmp_ / "store/listed/www/json/menu.json", "[]");  // not listed, so not laid
  Theme("bare", R"({"name":"bare"})");
  // An item on the switcher's own names fails the manifest: a broken row.
  Theme("sly", R"({"name":"sly","overlay":["json/menu.json.theme-prev"]})");

  // The rows are official, bare, listed, own-menu and sly, so index 3 at the end is own-menu, the
  // row that has a description.
  auto rows = engine_.List();
  ASSERT_TRUE(rows.ok() && rows->has_value());
  std::map<std::string, std::pair<std::string, std::vector<std::string>>> got;
  for (const Info& r : **rows) got[r.Name] = {r.Description, r.Lays};
  using Items = std::vector<std::string>;
  EXPECT_EQ(got["own-menu"], std::make_pair(std::string("菜单自带"), Items{"json/menu.json"}));
  EXPECT_EQ(got["listed"], std::make_pair(std::string(), Items{"json/x.json", "ext/a.js"}));
  EXPECT_EQ(got["bare"], std::make_pair(std::string(), Items{}));
  EXPECT_EQ(got["sly"], std::make_pair(std::string(), Items{}));
  for (const Info& r : **rows) {
    if (r.Name == "sly") {
      EXPECT_EQ(r.Label, "sly（清单损坏）");
    }
  }
  EXPECT_EQ(got["official"], std::make_pair(std::string(), Items{}));
  // The list command's record is as before.
  EXPECT_EQ(EncodeJSON(ToJson((**rows)[3]), false).find("description"), std::string::npos);
}

// A skin's row adds "base" and changes nothing else; no other row has it.
TEST_F(CatalogueTest, SkinRowSaysItsBase) {
  // Written by hand because Theme would add an index.html, and this skin has only an injected
  // stylesheet.
  WriteFile(tmp_ / "store/skin/theme.json",
            R"({"name":"skin","label":"夜","base":"stock","inject":["static/s.css"]})");
  WriteFile(tmp_ / "store/skin/www/static/s.css", "p{}");
  Theme("full", R"({"name":"full"})");
  auto rows = engine_.List();
  ASSERT_TRUE(rows.ok() && rows->has_value());
  ASSERT_EQ((**rows).size(), 3u);
  const Info& full = (**rows)[1];
  const Info& skin = (**rows)[2];
  EXPECT_EQ(EncodeJSON(ToJson(skin), false),
            R"({"name":"skin","label":"夜","builtin":false,"has_menu":false,"current":false,)"
            R"("bytes":)" +
                std::to_string(skin.Bytes) + R"(,"base":"stock"})" + "\n");
  EXPECT_EQ(EncodeJSON(ToJson(full), false).find("base"), std::string::npos);
  EXPECT_EQ(EncodeJSON(ToJson((**rows)[0]), false).find("base"), std::string::npos);
}

TEST_F(CatalogueTest, ThemeInfoUsesTheNameAsPassed) {
  // An empty label falls back to the manifest's name, while Name stays the directory's.
  Theme("dark", R"({"name":"dark-theme","label":""})");
  auto info = StoredInfo(Store(engine_.ThemeRoot), "dark");
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info->Name, "dark");
  EXPECT_EQ(info->Label, "dark-theme");
  EXPECT_FALSE(info->Current);
  EXPECT_FALSE(StoredInfo(Store(engine_.ThemeRoot), "missing").ok());
}

}  // namespace
}  // namespace vt::theme
