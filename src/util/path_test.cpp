/*
 * Checks the path helpers against tables and single calls, with rows chosen where the rules meet:
 * the root, empty text, trailing separators and names that merely begin like another. Loops over a
 * table print the failing input with the result.
 */
#include "util/path.h"

#include <gtest/gtest.h>

namespace vt::path {
namespace {

TEST(CleanTest, Table) {
  // In "a/../.." the first ".." cancels "a" and the second has nothing left to cancel, so it
  // stays. "x/..y" shows that only a whole ".." element climbs.
  const std::pair<std::string, std::string> cases[] = {
      {"", "."},          {".", "."},
      {"./", "."},        {"a/b", "a/b"},
      {"a//b", "a/b"},    {"a/b/", "a/b"},
      {"/", "/"},         {"//", "/"},
      {"/..", "/"},       {"/../a", "/a"},
      {"..", ".."},       {"../..", "../.."},
      {"a/..", "."},      {"a/../..", ".."},
      {"a/../b", "b"},    {"./a/../../b", "../b"},
      {"a/./b/.", "a/b"}, {"abc/../../x", "../x"},
      {"x/..y", "x/..y"}, {"/a/b/../c/", "/a/c"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(Clean(in), want) << in;
}

TEST(JoinTest, Table) {
  EXPECT_EQ(Join({"/etc/mnt/web-themes", "dark"}), "/etc/mnt/web-themes/dark");
  EXPECT_EQ(Join({"/root/", "/x/"}), "/root/x");
  EXPECT_EQ(Join({"", "a"}), "a");
  EXPECT_EQ(Join({"", ""}), "");
  // Join does not confine its result: "/w/../etc" cleans to a path outside "/w".
  EXPECT_EQ(Join({"/w", "../etc"}), "/etc");
}

TEST(BaseDirTest, Table) {
  EXPECT_EQ(Base("/a/b/"), "b");
  EXPECT_EQ(Base(""), ".");
  EXPECT_EQ(Base("///"), "/");
  EXPECT_EQ(Base("name"), "name");
  EXPECT_EQ(Dir("/a/b/c"), "/a/b");
  EXPECT_EQ(Dir("c"), ".");
  EXPECT_EQ(Dir("/c"), "/");
  // Unlike Base, Dir counts the trailing separator, so only the empty element after it is dropped.
  EXPECT_EQ(Dir("a//b/"), "a/b");
}

TEST(RelTest, Table) {
  struct Case {
    std::string base, target, want;
    // Where ok is false, want is not looked at.
    bool ok;
  } cases[] = {
      {"/s", "/s/a/b", "a/b", true}, {"/s", "/s", ".", true},
      {"/s", "/t", "../t", true},    {"/s/x", "/s/y/z", "../y/z", true},
      {"a", "/a", "", false},        {"..", "a", "", false},
      {"/s", "/", "..", true},       {"a/b", "a", "..", true},
  };
  for (const auto& c : cases) {
    auto got = Rel(c.base, c.target);
    // Stops the test on a mismatch, so a failed result is never dereferenced below.
    ASSERT_EQ(got.ok(), c.ok) << c.base << " " << c.target;
    if (c.ok) {
      EXPECT_EQ(*got, c.want) << c.base << " " << c.target;
    }
  }
}

TEST(WithinTest, Table) {
  const struct {
    const char *inner, *outer;
    // "jsonx" and "staticx/a" share the prefix but lack the "/" after it.
    bool want;
  } cases[] = {
      {"json", "json", true},         {"json/menu.json", "json", true},
      {"jsonx", "json", false},       {"json", "json/menu.json", false},
      {"static/a/b", "static", true}, {"staticx/a", "static", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Within(c.inner, c.outer), c.want) << c.inner << " " << c.outer;
}

}  // namespace
}  // namespace vt::path
