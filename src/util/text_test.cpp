#include "util/text.h"

#include <gtest/gtest.h>

namespace vt {
namespace {

TEST(QuoteTest, Table) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"", R"("")"},
      {"abc", R"("abc")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"tab\there\nline\r", R"("tab\there\nline\r")"},
      {std::string("nul\0x", 5), R"("nul\x00x")"},
      {"\x7f", R"("\x7f")"},
      {"主题/包", "\"主题/包\""},
      {"\xff\xfe", R"("\xff\xfe")"},
      {"\xc2\xa0", R"("\u00a0")"},
      {"a\\..\\b", R"("a\\..\\b")"},
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.in;
}

TEST(QuoteTest, Runes) {
  EXPECT_EQ(QuoteRune('6'), "'6'");
  EXPECT_EQ(QuoteRune('S'), "'S'");
  EXPECT_EQ(QuoteRune(0), R"('\x00')");
  EXPECT_EQ(QuoteRune('\''), R"('\'')");
  EXPECT_EQ(QuoteRune('"'), "'\"'");
  EXPECT_EQ(QuoteRune(0xFF), "'\xc3\xbf'");  // ÿ
}

TEST(PadRightTest, CountsCodePoints) {
  struct Case {
    std::string in;
    size_t width;
    std::string want;
  } cases[] = {
      {"abc", 16, "abc             "},
      {"abcdefghijklmnopqrst", 16, "abcdefghijklmnopqrst"},  // never cut
      {"暗色主题", 8, "暗色主题    "},
      {"", 3, "   "},
      {"\xff", 2, "\xff "},  // a stray byte is one character
  };
  for (const auto& c : cases) EXPECT_EQ(PadRight(c.in, c.width), c.want);
}

TEST(TrimSpaceTest, UnicodeWhiteSpace) {
  EXPECT_EQ(TrimSpace("  dark \n\n"), "dark");
  EXPECT_EQ(TrimSpace("\t\v\f\r\n "), "");
  EXPECT_EQ(TrimSpace("\xe3\x80\x80x\xc2\xa0"), "x");  // ideographic space, NBSP
  EXPECT_EQ(TrimSpace("a b"), "a b");
  EXPECT_EQ(TrimSpace("\xff "), "\xff");
}

TEST(SprintfTest, Formats) {
  EXPECT_EQ(Sprintf("%s 需要约 %dKB", "/w", 4097), "/w 需要约 4097KB");
  EXPECT_EQ(Sprintf("%lld", static_cast<long long>(1) << 40), "1099511627776");
}

}  // namespace
}  // namespace vt
