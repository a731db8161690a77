/*
 * Table-driven tests of the theme manifest code: the name and path rules, JSON decoding, loading
 * from disk and the www layout check. Expected messages are compared in full nearly everywhere, so
 * the wording and the order of the rules are part of the contract: input that breaks several rules
 * shows which one answers first. The parser is tested on text alone, and LoadManifest on a
 * temporary directory, where a failure may come from reading, from parsing or from validation of
 * the parsed manifest.
 */
#include "theme/manifest.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/tempdir_testutil.h"

namespace vt::theme {
namespace {

using namespace std::string_literals;

// The order shows in inputs that break two rules. "../x" is reported for its separator, not for
// "..", and "..." for containing "..", not as a hidden name. The control character rule comes
// before the reserved names and the separator rule, as "active\0" and "../\n" show, so such names
// reach a message in escaped form.
TEST(ValidateNameTest, RulesInOrder) {
  // The s suffix keeps an embedded NUL; a plain literal would be cut there when converted to
  // std::string. Two literals are split after a hex escape because the following a or b is itself
  // a hex digit and would be taken into the escape.
  const std::pair<std::string, std::string> cases[] = {
      {"dark", ""},
      {"Official", ""},  // letter case matters
      {"enabled", ""},
      {"主题 一", ""},
      {"", "主题名为空"},
      {".", "非法主题名: ."},
      {"..", "非法主题名: .."},
      {"a/b", "非法主题名（含路径分隔符）: a/b"},
      {"a\\b", "非法主题名（含路径分隔符）: a\\b"},
      {"../x", "非法主题名（含路径分隔符）: ../x"},
      {"my..theme", "非法主题名（含 ..）: my..theme"},
      {"...", "非法主题名（含 ..）: ..."},
      {".hidden", "非法主题名（隐藏名）: .hidden"},
      {"official", "保留名，不可用: official"},
      {"active", "保留名，不可用: active"},
      {"全角Ａ ｂ", ""},
      {"active\0"s, "非法主题名（含控制字符）: \"active\\x00\""},
      {"official\0"s, "非法主题名（含控制字符）: \"official\\x00\""},
      {"\0"s, "非法主题名（含控制字符）: \"\\x00\""},
      {"a\r\n2026/01/01 00:00:00 theme removed: b",
       "非法主题名（含控制字符）: \"a\\r\\n2026/01/01 00:00:00 theme removed: b\""},
      {"tab\tname", "非法主题名（含控制字符）: \"tab\\tname\""},
      {"del\x7f", "非法主题名（含控制字符）: \"del\\x7f\""},
      {"c1\xc2\x9b", "非法主题名（含控制字符）: \"c1\\u009b\""},
      {"\xe2\x80\xae"
       "ahpla",
       "非法主题名（含控制字符）: \"\\u202eahpla\""},
      {"a\xe2\x81\xa7"
       "b",
       "非法主题名（含控制字符）: \"a\\u2067b\""},
      {"../\n", "非法主题名（含控制字符）: \"../\\n\""},  // before the rules showing it raw
  };
  // An empty want means the name is accepted, since an accepted name gives an empty message.
  for (const auto& [name, want] : cases) EXPECT_EQ(ValidateName(name).message(), want) << name;
}

// ".." is refused as a substring, not as a path component, so "json/menu..json" fails too. "./a"
// passes because a name is left after the dot, while "./", "." and ".//./" name nothing but the
// directory itself.
TEST(ValidateRelPathTest, RulesInOrder) {
  const std::pair<std::string, std::string> cases[] = {
      {"json/menu.json", ""},
      {"a\\b", ""},  // a backslash is not tested
      {"./a", ""},
      {"", "空路径"},
      {"/etc/passwd", "不允许绝对路径"},
      {"../x", "不允许 .."},
      {"json/menu..json", "不允许 .."},
      {"./", "非法路径: ./"},
      {".", "非法路径: ."},
      {".//./", "非法路径: .//./"},
      {"json/menu.json\0"s, "非法路径（含控制字符）: \"json/menu.json\\x00\""},
      {"json/\xe2\x80\x8f"
       "menu.json",
       "非法路径（含控制字符）: \"json/\\u200fmenu.json\""},
      {"json/\r\nx", "非法路径（含控制字符）: \"json/\\r\\nx\""},
  };
  for (const auto& [p, want] : cases) EXPECT_EQ(ValidateRelPath(p).message(), want) << p;
}

TEST(ManifestTest, ValidateWrapsOverlayFailures) {
  Manifest m;
  m.Name = "dark";
  m.Overlay = {"json/menu.json", "json/menu..json"};
  // The first overlay entry is valid, so the message must quote the second, the one that failed.
  EXPECT_EQ(m.Validate().message(), "overlay \"json/menu..json\": 不允许 ..");
  // The bad overlay entry is still in place, so this also shows that the name is checked before
  // the overlay.
  m.Name = ".x";
  EXPECT_EQ(m.Validate().message(), "非法主题名（隐藏名）: .x");
}

// Keys match in either letter case and the later duplicate wins. Null leaves a string as it was
// but empties a list, and inside a list it becomes an empty string. Unknown keys are ignored. A
// bare null parses to an empty manifest, because parsing does not apply the name rules.
TEST(ParseManifestTest, Decoding) {
  struct Case {
    std::string text;
    std::string name, label, version;
    std::vector<std::string> overlay;
  } cases[] = {
      {R"({"name":"dark","label":"暗色","version":"1.2","description":"d","requires_os":"4"})",
       "dark",
       "暗色",
       "1.2",
       {}},
      {R"({"NAME":"a","Label":"b","VeRsIoN":"c"})", "a", "b", "c", {}},
      {R"({"name":"first","Name":"second"})", "second", "", "", {}},
      {R"({"Name":"first","name":"second"})", "second", "", "", {}},
      {R"({"name":"a","label":null})", "a", "", "", {}},
      {R"({"name":"a","name":null})", "a", "", "", {}},
      {R"({"name":"a","overlay":["x"],"overlay":["y","z"]})", "a", "", "", {"y", "z"}},
      {R"({"name":"a","overlay":["x"],"overlay":null})", "a", "", "", {}},
      {R"({"name":"a","overlay":["x",null]})", "a", "", "", {"x", ""}},
      {R"({"name":"a","builtin":true,"extra":{"deep":[1,{"x":2}]}})", "a", "", "", {}},
      {"null", "", "", "", {}},
      {" {\"name\":\"a\"} \n", "a", "", "", {}},
      {R"({"requireſ_os":"x","name":"a"})", "a", "", "", {}},
  };
  for (const auto& c : cases) {
    auto m = ParseManifest(c.text);
    ASSERT_TRUE(m.ok()) << c.text << ": " << m.error().message();
    EXPECT_EQ(m->Name, c.name) << c.text;
    EXPECT_EQ(m->Label, c.label) << c.text;
    EXPECT_EQ(m->Version, c.version) << c.text;
    EXPECT_EQ(m->Overlay, c.overlay) << c.text;
    // One case carries "builtin":true, so the flag cannot be set from the JSON text.
    EXPECT_FALSE(m->Builtin);
  }
  // The long s (U+017F) folds to a plain s, so this key still matches requires_os. The table has
  // the same key but does not look at the field.
  EXPECT_EQ(ParseManifest(R"({"requireſ_os":"x"})")->RequiresOS, "x");
}

// A skin's fields decode as the others do: either letter case, a later
// duplicate wins, null empties the list; a list keeps to its own field.
TEST(ParseManifestTest, SkinFields) {
  // The second inject list replaces the first instead of extending it, and the overlay list
  // between the two keeps its own entry.
  auto m = ParseManifest(
      R"({"name":"s","BASE":"stock","inject":["a.css"],"overlay":["o"],"Inject":["b.js",null]})");
  ASSERT_TRUE(m.ok()) << m.error().message();
  EXPECT_EQ(m->Base, "stock");
  EXPECT_TRUE(m->IsSkin());
  EXPECT_EQ(m->Inject, (std::vector<std::string>{"b.js", ""}));
  EXPECT_EQ(m->Overlay, std::vector<std::string>{"o"});
  m = ParseManifest(R"({"name":"s","base":"stock","inject":["a.css"],"inject":null})");
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->Inject, std::vector<std::string>{});
  // The message names the type expected at the point of failure: []string when the whole value is
  // wrong, as here, but string when one element of the list is, as in the last check.
  EXPECT_EQ(ParseManifest(R"({"inject":"a.css"})").error().message(),
            "cannot unmarshal string into field inject of type []string");
  EXPECT_EQ(ParseManifest(R"({"base":["stock"]})").error().message(),
            "cannot unmarshal array into field base of type string");
  EXPECT_EQ(ParseManifest(R"({"inject":[1]})").error().message(),
            "cannot unmarshal number into field inject of type string");
}

// Four groups: a value of the wrong type, a top level that is not an object, text after or a comma
// before the end, and empty or truncated input. Trailing white space and a top-level null are
// accepted, as the Decoding table shows.
TEST(ParseManifestTest, Failures) {
  const char* cases[] = {
      R"({"name":1})",
      R"({"name":true})",
      R"({"name":["a"]})",
      R"({"overlay":"json/menu.json"})",
      R"({"overlay":[1]})",
      R"({"overlay":[["a"]]})",
      R"({"label":{}})",
      R"(["name"])",
      R"("dark")",
      R"({"name":"a"} trailing)",
      R"({"name":"a"}{})",
      R"({"name":"a",})",
      "",
      "{",
  };
  for (const char* text : cases) EXPECT_FALSE(ParseManifest(text).ok()) << text;
}

TEST(LoadManifestTest, MessagesNameTheFile) {
  testing::TempDir tmp;
  EXPECT_EQ(LoadManifest(tmp.path()).error().message(),
            "读取 theme.json 失败: open " + (tmp / "theme.json") + ": no such file or directory");
  testing::WriteFile(tmp / "theme.json", "{not json");
  // rfind with position 0 is a prefix test, which leaves the parser's own detail open.
  EXPECT_EQ(LoadManifest(tmp.path()).error().message().rfind("解析 theme.json 失败: ", 0), 0u);
  // An empty object parses, so this failure comes from validation and carries no file prefix.
  testing::WriteFile(tmp / "theme.json", "{}");
  EXPECT_EQ(LoadManifest(tmp.path()).error().message(), "主题名为空");
  testing::WriteFile(tmp / "theme.json", R"({"name":"ok","overlay":["./"]})");
  EXPECT_EQ(LoadManifest(tmp.path()).error().message(), "overlay \"./\": 非法路径: ./");
}

// A stored manifest past the cap is refused before it is read: it reads as a
// broken theme, never as a whole-file load. At the cap it loads.
TEST(LoadManifestTest, SizeCapIsCheckedBeforeReading) {
  testing::TempDir tmp;
  const std::string head = R"({"name":"big"})";
  // White space after the object is valid JSON, so the padding changes the size and nothing else.
  // This file is exactly kMaxManifestBytes long.
  testing::WriteFile(tmp / "theme.json", head + std::string(kMaxManifestBytes - head.size(), ' '));
  EXPECT_TRUE(LoadManifest(tmp.path()).ok());
  // Now head.size() bytes, 14 here, past the cap.
  testing::WriteFile(tmp / "theme.json", head + std::string(kMaxManifestBytes, ' '));
  EXPECT_EQ(LoadManifest(tmp.path()).error().message(),
            "读取 theme.json 失败: 文件过大（上限 64 KB）");
  // mkfifo fails on a path that exists, so the oversized file has to go first.
  ASSERT_EQ(::unlink((tmp / "theme.json").c_str()), 0);
  ASSERT_EQ(::mkfifo((tmp / "theme.json").c_str(), 0644), 0);  // would block a plain open
  EXPECT_EQ(LoadManifest(tmp.path()).error().message(), "读取 theme.json 失败: 不是普通文件");
}

TEST(ValidateLayoutTest, NeedsIndexFileAndStaticDirectory) {
  testing::TempDir tmp;
  EXPECT_EQ(ValidateLayout(tmp.path()).message(), "缺少 www/index.html");
  // A directory of the right name does not count as the index file.
  testing::MakeDirs(tmp / "www/index.html");
  EXPECT_EQ(ValidateLayout(tmp.path()).message(), "缺少 www/index.html");
  ::rmdir((tmp / "www/index.html").c_str());
  // With a real index file in place the check moves on to www/static, where a regular file is not
  // enough.
  testing::WriteFile(tmp / "www/index.html", "x");
  testing::WriteFile(tmp / "www/static", "a file");
  EXPECT_EQ(ValidateLayout(tmp.path()).message(), "缺少 www/static 目录");
  ::unlink((tmp / "www/static").c_str());
  testing::MakeDirs(tmp / "elsewhere");
  testing::MakeLink(tmp / "elsewhere", tmp / "www/static");  // links are followed
  EXPECT_TRUE(ValidateLayout(tmp.path()).ok());
}

}  // namespace
}  // namespace vt::theme
