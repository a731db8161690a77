// A package's thumbnail at install: kept when it is what its suffix says and
// small enough, refused with the store left as it was otherwise; and served
// only as a regular file in the theme's own directory.
#include "theme/thumbnail.h"

#include <gtest/gtest.h>

#include "package/archive_testutil.h"
#include "theme/apply_testutil.h"

namespace vt::theme {
namespace {

using testing::Router;
using vt::testing::MakeLink;
using vt::testing::MakeZip;
using vt::testing::ReadFileOr;
using vt::testing::StringReader;
using vt::testing::TreeListing;
using vt::testing::WriteFile;
using vt::testing::ZipItem;

const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "IHDR...";
const std::string kJpg = "\xff\xd8\xff\xe0" + std::string("JFIF");
// The length 16 is given because the RIFF size field holds zero bytes, at which a plain C string
// would end: 4 + 4 + 4 + 4 bytes, up to and with "VP8 ".
const std::string kWebp = std::string("RIFF\x10\0\0\0WEBPVP8 ", 16) + "...";

// The base items make an installable theme by themselves, so a refusal in the test below comes
// from the extra ones.
std::string PackageWith(std::vector<ZipItem> extra) {
  std::vector<ZipItem> items = {
      {.name = "theme.json", .data = R"({"name":"pic"})"},
      {.name = "www/index.html", .data = "<p>pic</p>"},
      {.name = "www/static/a.css", .data = "a{}"},
  };
  for (auto& item : extra) items.push_back(std::move(item));
  return MakeZip(items);
}

TEST(ThumbnailTest, InstallKeepsGoodThumbnailsAndRefusesBadOnes) {
  // kPng is 15 bytes, so this is 524303 bytes, 15 over the limit, which rounds up to the 513 KB of
  // the message.
  const std::string big_png = kPng + std::string(kMaxThumbnailBytes, 'x');
  // Some cases sit at a rule's edge: www/preview.png is not beside the manifest and passes though
  // it is no image; the WAVE file shares "RIFF" and the "W" with WebP and differs at the next
  // byte; an empty file is shorter than the PNG signature; a directory is refused before its size
  // or content is looked at.
  const struct {
    std::vector<ZipItem> extra;
    std::string want;  // "" for installed
  } cases[] = {
      {{{.name = "preview.png", .data = kPng}}, ""},
      {{{.name = "preview.jpg", .data = kJpg}}, ""},
      {{{.name = "preview.webp", .data = kWebp}}, ""},
      {{{.name = "preview.png", .data = kPng + std::string(kMaxThumbnailBytes - kPng.size(), 'x')}},
       ""},  // exactly at the limit
      {{{.name = "www/preview.png", .data = "not looked at"}}, ""},
      {{{.name = "preview.png", .data = big_png}},
       "预览图过大，已拒绝: preview.png（513 KB，上限 512 KB）"},
      {{{.name = "preview.png", .data = kJpg}},
       "预览图内容与扩展名不符，已拒绝: preview.png（不是 PNG 图片）"},
      {{{.name = "preview.jpg", .data = "GIF89a"}},
       "预览图内容与扩展名不符，已拒绝: preview.jpg（不是 JPEG 图片）"},
      {{{.name = "preview.webp", .data = std::string("RIFF\x10\0\0\0WAVE", 12)}},
       "预览图内容与扩展名不符，已拒绝: preview.webp（不是 WebP 图片）"},
      {{{.name = "preview.png", .data = ""}},
       "预览图内容与扩展名不符，已拒绝: preview.png（不是 PNG 图片）"},
      {{{.name = "preview.png/", .external_attrs = vt::testing::UnixAttrs(0040755)}},
       "预览图不是常规文件，已拒绝: preview.png"},
  };
  for (const auto& c : cases) {
    Router r;
    WriteFile(r.store(".lock"), "");  // the store lock's file, made by the first install
    // Taken after the lock file is there, so that a refused install must leave the listing exactly
    // the same.
    const std::string before = TreeListing(r.store());
    StringReader in(PackageWith(c.extra));
    auto got = r.engine().Install(in, false);
    const std::string what = c.extra[0].name;
    if (c.want.empty()) {
      ASSERT_TRUE(got.ok()) << what << ": " << got.error().message();
      continue;
    }
    ASSERT_FALSE(got.ok()) << what;
    EXPECT_EQ(got.error().message(), c.want);
    EXPECT_EQ(TreeListing(r.store()), before) << what;
    // Scratch names are looked for in the web root as well, which the store's listing does not
    // cover.
    EXPECT_EQ(r.Leftovers(), std::vector<std::string>{}) << what;
  }
}

TEST(ThumbnailTest, ServedOnlyAsARegularFileThatKeepsTheRules) {
  Router r;
  r.AddTheme("a");
  r.AddTheme("b");
  r.AddTheme("c");
  r.AddTheme("d");
  WriteFile(r.store("a/preview.png"), kPng);
  WriteFile(r.store("a/preview.webp"), kWebp);  // the PNG comes first
  WriteFile(r.store("b/preview.jpg"), kPng);    // put there by hand, wrong
  WriteFile(r.store("b/preview.webp"), kWebp);
  // A valid PNG, so that c is refused for the link and not for the content.
  WriteFile(r.store("secret.png"), kPng);
  MakeLink(r.store("secret.png"), r.store("c/preview.png"));
  MakeLink(r.store("a"), r.store("linked"));
  // A link is refused both as the preview file (c) and as the theme directory (linked), with the
  // same message as d, which has no preview. The last two are refused for the name itself, with
  // messages of their own.
  const struct {
    std::string theme;
    std::string want;  // content type, or "!" + error
  } cases[] = {
      {"a", "image/png"},
      {"b", "image/webp"},
      {"c", "!主题没有预览图: c"},
      {"d", "!主题没有预览图: d"},
      {"linked", "!主题没有预览图: linked"},
      {"official", "!保留名，不可用: official"},
      {"..", "!非法主题名: .."},
  };
  for (const auto& c : cases) {
    auto got = r.engine().ThumbnailOf(c.theme);
    if (c.want.starts_with("!")) {
      ASSERT_FALSE(got.ok()) << c.theme;
      EXPECT_EQ(got.error().message(), c.want.substr(1));
    } else {
      ASSERT_TRUE(got.ok()) << c.theme << ": " << got.error().message();
      EXPECT_EQ(got->kind->content_type, c.want);
    }
  }
}

}  // namespace
}  // namespace vt::theme
