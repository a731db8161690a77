/*
 * Drives whole installs and removals through the engine, on a Router fixture with its own store,
 * web root, log and adjustable router answers. Packages are built in memory and streamed into
 * Install; the outcome is read from the returned result or error, then from the store's contents,
 * the log and the names left behind. Tests that compare the whole store create the lock file
 * beforehand, because the first install adds it and would upset the comparison. The fault test
 * arms a counter over the file operations and disarms it before looking at the results.
 */
#include <gtest/gtest.h>

#include "package/archive_testutil.h"
#include "package/package.h"
#include "theme/apply_testutil.h"
#include "util/fs.h"
#include "util/text.h"

namespace vt::theme {
namespace {

using package::maxEntries;
using package::maxUnpackedBytes;
using package::maxUploadBytes;
using testing::Router;
using vt::testing::Gzip;
using vt::testing::MakeTar;
using vt::testing::MakeZip;
using vt::testing::ModeOf;
using vt::testing::PatternReader;
using vt::testing::ReadFileOr;
using vt::testing::StringReader;
using vt::testing::TreeListing;
using vt::testing::WriteFile;
using vt::testing::ZipItem;

// A ZIP package holding one theme under a top-level directory.
std::string themeZip(const std::string& name, const std::string& page,
                     const std::string& version = "2.0") {
  // The manifest sits below a directory named after the theme, with a README beside that
  // directory. The README must not stop the package root from being found, and it stays out of the
  // stored theme because just the root is renamed into the store.
  return MakeZip({
      {.name = name + "/theme.json",
       .data = R"({"name":")" + name + R"(","label":"Label )" + name + R"(","version":")" +
               version + R"("})"},
      {.name = name + "/www/index.html", .data = page},
      {.name = name + "/www/static/", .external_attrs = vt::testing::UnixAttrs(0040755)},
      {.name = "README.md", .data = "read me"},
  });
}

// Gives the error text of one install, or an empty string on success, so a test can compare both
// outcomes in one expression. The Router keeps its state between calls, so a second install of the
// same name needs overwrite.
std::string installError(Router& r, const std::string& package, bool overwrite = false) {
  StringReader in(package);
  auto got = r.engine().Install(in, overwrite);
  return got.ok() ? "" : got.error().message();
}

std::string json(const InstallResult& result) { return EncodeJSON(ToJson(result), false); }

TEST(InstallTest, InstallsAPackageWithATopDirectory) {
  Router r;
  const std::string web_before = r.WebRootListing();
  StringReader in(themeZip("dark", "<html>dark</html>"));
  auto got = r.engine().Install(in, false);
  ASSERT_TRUE(got.ok()) << got.error().message();
  // The 69 bytes are the 52 of theme.json plus the 17 of the page; the README is not counted.
  // `applied` is false without an `apply_error` because no theme is chosen, so reapply returns
  // before it tries anything.
  EXPECT_EQ(json(*got),
            R"({"theme":{"name":"dark","label":"Label dark","version":"2.0","builtin":false,)"
            R"("has_menu":false,"current":false,"bytes":69},"applied":false})"
            "\n");
  EXPECT_EQ(TreeListing(r.store("dark")),
            "f theme.json {\"name\":\"dark\",\"label\":\"Label dark\",\"version\":\"2.0\"}\n"
            "d www\n"
            "f www/index.html <html>dark</html>\n"
            "d www/static\n");
  // The published directory is the one unpacked inside the staging directory, so it does not have
  // the staging directory's own 0700.
  EXPECT_EQ(ModeOf(r.store("dark")), 0755u);
  EXPECT_EQ(r.log, std::vector<std::string>{"主题已安装: dark (v2.0, zip)"});
  EXPECT_EQ(r.Leftovers(), std::vector<std::string>{});
  // Installing a theme that is not the chosen one touches the store alone: the web root stays the
  // same and nothing is reloaded.
  EXPECT_EQ(r.WebRootListing(), web_before);
  EXPECT_EQ(r.router().reloads, 0);
}

TEST(InstallTest, PackageRootAtTheTopBecomesTheThemeDirectory) {
  Router r;
  // Here the manifest is at the top of the archive, so the package root is the unpacking directory
  // and Publish renames that directory itself. Type flag 5 marks a directory entry in tar.
  const std::string tar = MakeTar({{.name = "theme.json", .data = R"({"name":"plain"})"},
                                   {.name = "www/index.html", .data = "plain"},
                                   {.name = "www/static/", .typeflag = '5'}});
  ASSERT_EQ(installError(r, Gzip(tar)), "");
  EXPECT_EQ(ModeOf(r.store("plain")), 0700u);  // the staging directory itself, renamed
  EXPECT_EQ(ReadFileOr(r.store("plain/www/index.html")), "plain");
  // Without a version the parenthesis holds the v alone.
  EXPECT_EQ(r.log, std::vector<std::string>{"主题已安装: plain (v, tar.gz)"});
}

TEST(InstallTest, UploadSizeLimit) {
  // `read` pins how far the stream is consumed. An oversized upload is given up after the limit
  // plus one byte, which is enough to know it is too large, so 99 of the 100 extra bytes are never
  // taken. A stream that breaks after 10 bytes reports its own error inside the message.
  const struct {
    int64_t size;
    std::string fail;  // the stream's error once its bytes are given
    std::string want;
    int64_t read;  // bytes taken from the stream
  } cases[] = {
      // 64 MiB passes the size test and reaches the format test.
      {maxUploadBytes, "", "无法识别主题包格式：需要 zip 或 tar.gz（.vtheme）", maxUploadBytes},
      {maxUploadBytes + 100, "", "主题包过大（上限 64 MB）", maxUploadBytes + 1},
      {0, "", "上传内容为空", 0},
      {10, "connection reset", "读取上传内容失败: connection reset", 10},
  };
  for (const auto& c : cases) {
    Router r;
    PatternReader in(c.size, c.fail);
    auto got = r.engine().Install(in, false);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), c.want);
    EXPECT_EQ(in.given(), c.read) << c.want;
    EXPECT_EQ(r.Leftovers(), std::vector<std::string>{}) << c.want;
  }
}

TEST(InstallTest, DeclaredLimitsAtTheirBoundaries) {
  // Sizes recorded larger than the data: the limit test passes or fails on
  // the record alone, and a package that passes fails later at unpacking.
  auto declaring = [](uint64_t size) {
    // The recorded size is the argument while the data is one byte, so the limit can be tested
    // without building a package of 256 MB.
    return MakeZip({{.name = "big.bin", .data = "x", .size = size}});
  };
  Router r;
  // The limit is inclusive: 268435456 bytes pass Examine, and Unpack then finds the single byte of
  // data. One byte more is refused in Examine, with a message that shows 256 MB on both sides
  // because the extra byte is too small to appear in it.
  EXPECT_EQ(installError(r, declaring(maxUnpackedBytes)),
            "写入 big.bin 失败: zip: data is 1 bytes, the record says 268435456");
  EXPECT_EQ(installError(r, declaring(maxUnpackedBytes + 1)),
            "主题包解压后过大（256 MB，上限 256 MB）");

  // Root entries count: 20000 entries install, one more is refused.
  std::vector<ZipItem> entries = {
      {.name = "theme.json", .data = R"({"name":"many"})"},
      {.name = "www/index.html", .data = "many"},
      {.name = "www/static/", .external_attrs = vt::testing::UnixAttrs(0040755)}};
  while (entries.size() < maxEntries) entries.push_back({.name = "./"});
  // Three real entries and 19997 named `./` make 20000. The fillers name the package root itself,
  // so they raise the count without adding files.
  EXPECT_EQ(installError(r, MakeZip(entries)), "");
  entries.push_back({.name = "./"});
  // The count is refused before Publish looks at the target name, so the copy of `many` already
  // stored plays no part in this error.
  EXPECT_EQ(installError(r, MakeZip(entries), true), "主题包文件过多（20001 个，上限 20000）");

  r.router().free_kb = 100;
  // The package's declared size is under 1024 bytes and divides down to 0KB, leaving the 4096KB
  // margin as the whole requirement.
  EXPECT_EQ(installError(r, themeZip("dark", "x")),
            "空间不足：" + r.store() + " 需要约 4096KB，实际可用 100KB");
  EXPECT_EQ(r.Leftovers(), std::vector<std::string>{});
}

TEST(InstallTest, RefusalsLeaveTheStoreAsItWas) {
  Router r;
  r.AddTheme("dark");
  WriteFile(r.store("enabled"), "dark\n");
  WriteFile(r.store(".lock"), "");  // the store lock's file, made by the first install
  const std::string store_before = TreeListing(r.store());
  // Overwrite is set for some cases to show that it lifts just the refusal for a stored theme, not
  // those for reserved names or for a file in the way. `enabled` exists as a file and meets the
  // file test first; `last` does not exist yet, so it gets through to the reserved-name check. The
  // link entry carries its Unix mode in the upper 16 bits of the attributes.
  const struct {
    std::string package;
    bool overwrite;
    std::string want;
  } cases[] = {
      {themeZip("official", "x"), true, "保留名，不可用: official"},
      {themeZip("dark", "x"), false, "主题已存在: dark（如需替换请勾选覆盖）"},
      {themeZip("enabled", "x"), false, "同名文件已存在，无法安装为主题: enabled"},
      {themeZip("enabled", "x"), true, "同名文件已存在，无法安装为主题: enabled"},
      {themeZip("last", "x"), true, "保留名，不可用: last"},  // no such file yet
      {MakeZip({{.name = "theme.json", .data = R"({"name":"nolayout"})"}}), false,
       "缺少 www/index.html"},
      {MakeZip({{.name = "a/theme.json", .data = "{}"}, {.name = "__MACOSX/x", .data = ""}}), false,
       "主题包内未找到 theme.json（应位于包根目录或唯一的顶层目录内）"},
      {MakeZip({{.name = "www/link", .data = "/", .external_attrs = 0120777u << 16}}), false,
       "主题包内含符号链接，已拒绝: www/link"},
      {"PK\x03", false, "无法识别主题包格式（内容过短）"},
  };
  // All cases share one Router, so anything a refused package left behind would also show up in
  // the cases after it.
  for (const auto& c : cases) {
    EXPECT_EQ(installError(r, c.package, c.overwrite), c.want);
    EXPECT_EQ(TreeListing(r.store()), store_before) << c.want;
  }
  EXPECT_EQ(r.log, std::vector<std::string>{});
}

// Packages refused half-way through their unpacking, by an entry late in
// them while the entries around it are written on other threads, leave the
// store as it was.
TEST(InstallTest, PackageRefusedHalfWayThroughUnpackingLeavesNothing) {
  Router r;
  r.AddTheme("dark");
  WriteFile(r.store(".lock"), "");  // the store lock's file, made by the first install
  const std::string store_before = TreeListing(r.store());
  auto items = [](const ZipItem& late) {
    std::vector<ZipItem> out = {
        {.name = "t/theme.json", .data = R"({"name":"late"})"},
        {.name = "t/www/index.html", .data = "<html></html>"},
    };
    for (int i = 0; i < 300; ++i) {
      out.push_back({.name = "t/www/static/" + std::to_string(i) + ".js",
                     .data = std::string(3000, 'j'),
                     .deflate = true});
    }
    // Index 250 of 302 puts the bad entry behind many good ones. It takes the place of 248.js, as
    // the manifest and the page come before the scripts.
    out[250] = late;
    return out;
  };
  std::vector<vt::testing::TarItem> tar_items;
  // The tar variant reuses the same list but carries over names and data alone. `t/../../escape`
  // leaves `t` and then climbs one level above the unpacking directory.
  for (const ZipItem& item : items({.name = "t/../../escape", .data = "x"})) {
    tar_items.push_back({.name = item.name, .data = item.data});
  }
  const struct {
    std::string package, want;
  } cases[] = {
      {MakeZip(items({.name = "t/www/static/bad.js", .data = "js", .deflate = true, .crc = 1})),
       "写入 bad.js 失败: zip: CRC-32 mismatch"},
      {MakeZip(items({.name = "t/../../escape", .data = "x"})),
       "主题包内含越界路径，已拒绝: \"t/../../escape\""},
      {Gzip(MakeTar(tar_items)), "主题包内含越界路径，已拒绝: \"t/../../escape\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(installError(r, c.package), c.want);
    // Compared as a plain bool, so a mismatch does not print two listings that could hold hundreds
    // of 3000-byte files.
    EXPECT_TRUE(TreeListing(r.store()) == store_before) << c.want;
  }
}

// A package whose root holds the manifest text given and a valid www tree.
std::string manifestZip(const std::string& manifest, const std::string& page = "page") {
  return MakeZip({
      {.name = "theme.json", .data = manifest},
      {.name = "www/index.html", .data = page},
      {.name = "www/static/", .external_attrs = vt::testing::UnixAttrs(0040755)},
  });
}

// Hostile manifests: too large to be read, fields past their caps, too many
// overlay items, control characters in a text field. Each is refused with
// its message, and nothing is stored.
TEST(InstallTest, HostileManifestsAreRefused) {
  Router r;
  WriteFile(r.store(".lock"), "");  // the store lock's file, made by the first install
  const std::string store_before = TreeListing(r.store());
  auto with = [](const std::string& key, const std::string& value) {
    return R"({"name":"hostile",")" + key + R"(":)" + value + "}";
  };
  auto text = [](size_t n) { return "\"" + std::string(n, 'x') + "\""; };
  std::string items = "[";
  for (int i = 0; i < 65; ++i) items += (i ? "," : "") + Sprintf("\"i%d\"", i);
  items += "]";
  // Each field is within its cap and the JSON is valid, but the trailing spaces take the file past
  // 64 KB. The size of the file is refused on its own account.
  const std::string padded = with("description", text(100)) + std::string(64 * 1024, ' ');
  const std::pair<std::string, std::string> cases[] = {
      {padded, "读取 theme.json 失败: 文件过大（上限 64 KB）"},
      {with("description", text(200 * 1024)), "读取 theme.json 失败: 文件过大（上限 64 KB）"},
      {with("label", text(257)), "label 过长（257 字节，上限 256）"},
      {with("version", text(65)), "version 过长（65 字节，上限 64）"},
      {with("description", text(8193)), "description 过长（8193 字节，上限 8192）"},
      {with("requires_os", text(129)), "requires_os 过长（129 字节，上限 128）"},
      {with("overlay", items), "overlay 项过多（65 项，上限 64）"},
      {with("label", R"("\u001b[2J\u001b[31mFAKE\r\n错误: 设备已被入侵\u0007")"),
       "label 含控制字符"},
      {with("version", R"("1.0\u009b")"), "version 含控制字符"},
      {with("description", R"("line\nbreak")"), "description 含控制字符"},
      {with("requires_os", R"("\u202e4.0")"), "requires_os 含控制字符"},
      {with("label", R"("del\u007f")"), "label 含控制字符"},
  };
  for (const auto& [manifest, want] : cases) {
    EXPECT_EQ(installError(r, manifestZip(manifest)), want) << manifest.substr(0, 80);
    EXPECT_EQ(TreeListing(r.store()), store_before) << want;
  }
  // At the caps exactly, and with printable non-ASCII text, a manifest passes.
  std::string label;
  // The caps count bytes, not characters: 85 characters of 3 bytes make 255, and one more would
  // make 258, past the limit of 256.
  for (int i = 0; i < 85; ++i) label += "主";  // 255 bytes
  const std::string fine = R"({"name":"fine","label":")" + label + R"(","version":)" + text(64) +
                           R"(,"description":)" + text(8192) + R"(,"requires_os":)" + text(128) +
                           "}";
  EXPECT_EQ(installError(r, manifestZip(fine)), "");
}

// An empty entry page is refused at install: switched in, it would show a
// blank UI.
TEST(InstallTest, EmptyEntryPageIsRefused) {
  Router r;
  WriteFile(r.store(".lock"), "");
  const std::string store_before = TreeListing(r.store());
  EXPECT_EQ(installError(r, manifestZip(R"({"name":"blank"})", "")), "www/index.html 为空");
  EXPECT_EQ(TreeListing(r.store()), store_before);
}

TEST(InstallTest, OverwriteReplacesTheWholeTheme) {
  Router r;
  r.AddTheme("dark");
  ASSERT_EQ(installError(r, themeZip("dark", "new page"), true), "");
  // The listing holds the package's files and nothing else: the old directory is moved aside whole
  // and the new one takes its name, with no merging of the two.
  EXPECT_EQ(TreeListing(r.store("dark")),
            "f theme.json {\"name\":\"dark\",\"label\":\"Label dark\",\"version\":\"2.0\"}\n"
            "d www\n"
            "f www/index.html new page\n"
            "d www/static\n");
  EXPECT_EQ(r.Leftovers(), std::vector<std::string>{});
}

TEST(InstallTest, EnabledThemeIsSwitchedInAgain) {
  Router r;
  r.AddTheme("dark");
  ASSERT_TRUE(r.engine().Apply("dark").ok());
  // Apply writes log lines of its own; clearing them leaves the log to the installs that follow.
  r.log.clear();
  StringReader in(themeZip("dark", "dark v2"));
  auto got = r.engine().Install(in, true);
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_TRUE(got->Applied);
  // The info is read again after a successful re-apply, so it describes the theme as it is once
  // switched in.
  EXPECT_TRUE(got->Info.Current);
  EXPECT_EQ(got->Info.Version, "2.0");
  EXPECT_EQ(ReadFileOr(r.www("index.html")), "dark v2");
  EXPECT_EQ(r.Leftovers(), std::vector<std::string>{});

  // A failed re-apply leaves the theme installed and says why.
  r.router().probe_code = 500;
  StringReader again(themeZip("dark", "dark v3"));
  got = r.engine().Install(again, true);
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_FALSE(got->Applied);
  EXPECT_EQ(got->ApplyErr, "切换后入口探测失败 HTTP 500，已回滚");
  EXPECT_NE(
      json(*got).find(R"("applied":false,"apply_error":"切换后入口探测失败 HTTP 500，已回滚"})"),
      std::string::npos);
  EXPECT_EQ(ReadFileOr(r.store("dark/www/index.html")), "dark v3");
  EXPECT_EQ(r.log.back(), "主题已安装但重新施加失败: 切换后入口探测失败 HTTP 500，已回滚");
}

TEST(InstallTest, CurrentButNotEnabledThemeLeavesTheWebRootAlone) {
  Router r;
  r.AddTheme("dark");
  ASSERT_TRUE(r.engine().Apply("dark").ok());
  // Without this file no theme is chosen, although the web root still shows dark. The re-apply
  // depends on the choice, not on what is showing, so the install must leave the web root as it
  // is.
  ASSERT_TRUE(fs::Remove(r.store("enabled")).ok());
  const std::string web_before = r.WebRootListing();
  const int reloads = r.router().reloads;
  StringReader in(themeZip("dark", "dark v2"));
  auto got = r.engine().Install(in, true);
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_FALSE(got->Applied);
  EXPECT_EQ(json(*got).find("apply_error"), std::string::npos);
  EXPECT_EQ(r.WebRootListing(), web_before);
  EXPECT_EQ(r.router().reloads, reloads);
}

// Every file operation of a replacing install fails in turn: the previous
// version is never lost, and a failed install leaves no staging names.
TEST(InstallTest, EveryFailingStepKeepsTheOldThemeOrInstallsTheNew) {
  const std::string package = themeZip("dark", "new page");
  int64_t final_rename = 0;
  // Round n fails the nth file operation, starting from a fresh Router and an unread stream. The
  // loop ends with the first n beyond the last operation, when no fault fires and the install must
  // succeed.
  for (int64_t n = 1;; ++n) {
    Router r;
    r.AddTheme("dark");
    const std::string old_theme = TreeListing(r.store("dark"));
    StringReader in(package);
    fs::FailNth(n);
    auto got = r.engine().Install(in, true);
    fs::FailNth(0);
    if (!fs::FaultFired()) {
      ASSERT_TRUE(got.ok()) << got.error().message();
      break;
    }
    // Some failures are tolerated, such as a failed flush after the swap or a record that cannot
    // be removed. The new theme must then be in place, but leftovers are not checked because the
    // next recovery may still have to settle them.
    if (got.ok()) {
      EXPECT_EQ(ReadFileOr(r.store("dark/www/index.html")), "new page") << n;
      continue;
    }
    const std::string& msg = got.error().message();
    EXPECT_NE(msg.find("injected fault"), std::string::npos) << n << ": " << msg;
    EXPECT_EQ(TreeListing(r.store("dark")), old_theme) << n << ": " << msg;
    EXPECT_EQ(r.Leftovers(), std::vector<std::string>{}) << n << ": " << msg;
    // The flush before publishing uses the same prefix, so the largest n is kept: that is the
    // rename of the new theme to its name, after which Replace ignores failures.
    if (msg.rfind("安装主题失败: ", 0) == 0) final_rename = n;
  }
  ASSERT_GT(final_rename, 0);

  // When putting the old theme back fails as well, it is kept where it is,
  // and the record of the replacement makes the next operation put it back.
  Router r;
  r.AddTheme("dark");
  const std::string old_theme = TreeListing(r.store("dark"));
  StringReader in(package);
  // Two operations in a row fail: the rename of the new theme, then PutBack's rename of the old
  // one.
  fs::FailNth(final_rename, 2);
  auto got = r.engine().Install(in, true);
  fs::FailNth(0);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message().rfind("安装主题失败: ", 0), 0u);
  auto left = r.Leftovers();
  // The upload and the unpacked tree are gone with the failed install. What stays is what recovery
  // needs: the directory with the old version and the record that points to it.
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].rfind(r.store(".replaced-"), 0), 0u);
  EXPECT_EQ(left[1], r.store(".intent"));
  EXPECT_EQ(TreeListing(left[0] + "/theme"), old_theme);
  EXPECT_EQ(r.log.back().rfind("旧版主题未能放回，保留于 " + left[0] + "/theme", 0), 0u);
  ASSERT_TRUE(r.engine().Recover().ok());
  EXPECT_EQ(TreeListing(r.store("dark")), old_theme);
  EXPECT_EQ(r.Leftovers(), std::vector<std::string>{});
  EXPECT_EQ(r.log.back(), "恢复中断的操作: 安装主题 dark，已撤销");
}

TEST(RemoveTest, RefusalsInOrder) {
  Router r;
  r.AddTheme("dark");
  r.AddTheme("light");
  ASSERT_TRUE(r.engine().Apply("light").ok());
  WriteFile(r.store("last"), "dark\n");
  // Apply made both records name light. Rewriting this one separates them, so light can be refused
  // as current and dark as enabled.
  WriteFile(r.store("enabled"), "dark\n");  // current: light; enabled: dark
  const std::pair<std::string, std::string> cases[] = {
      {"official", "保留名，不可用: official"},
      {".lock", "非法主题名（隐藏名）: .lock"},
      {"enabled", "主题不存在: enabled"},
      {"missing", "主题不存在: missing"},
      {"light", "主题正在使用中，请先切换到其他主题: light"},
      {"dark", "插件已启用该主题，请先关闭插件或选择其他主题: dark"},
  };
  // The name rules come first, then existence, then current, then enabled. `enabled` passes the
  // name rules but is a file, not a directory, so it counts as a missing theme.
  for (const auto& [name, want] : cases) EXPECT_EQ(r.engine().Remove(name).message(), want);
  EXPECT_TRUE(vt::testing::Exists(r.store("dark/theme.json")));
  EXPECT_TRUE(vt::testing::Exists(r.store("light/theme.json")));
}

TEST(RemoveTest, RemovingTheLastChosenThemeForgetsTheChoice) {
  Router r;
  r.AddTheme("dark");
  r.AddTheme("light");
  ASSERT_TRUE(r.engine().Apply("dark").ok());
  // Removal is refused while dark is current or enabled, so it has to be disabled first.
  ASSERT_TRUE(r.engine().Disable().ok());  // stock UI back; "last" still names dark
  r.log.clear();
  ASSERT_EQ(r.engine().Remove("dark").message(), "");
  EXPECT_FALSE(vt::testing::Exists(r.store("dark")));
  EXPECT_FALSE(vt::testing::Exists(r.store("last")));
  EXPECT_EQ(r.log, std::vector<std::string>{"已删除主题 dark，并清除该主题的选择记录"});
  EXPECT_EQ(EncodeJSON(ToJson(r.engine().Status()), false).find("\"last\""), std::string::npos);

  ASSERT_EQ(r.engine().Remove("light").message(), "");  // no record to clear, no log
  // The count is still the one line from removing dark, since the log is written just when the
  // removed theme was the last choice.
  EXPECT_EQ(r.log.size(), 1u);
}

}  // namespace
}  // namespace vt::theme
