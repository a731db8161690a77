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

TEST(PadColumnsTest, WideCharactersTakeTwoColumns) {
  struct Case {
    std::string in;
    size_t width;
    std::string want;
  } cases[] = {
      {"use <主题名>", 19, "use <主题名>       "},
      {"--theme-root <目录>", 31, "--theme-root <目录>            "},
      {"（）：", 8, "（）：  "},  // fullwidth punctuation
      {"한글", 5, "한글 "},
      {"vorel-theme serve", 17, "vorel-theme serve"},
      {"é—x", 4, "é—x "},                                    // accents and dashes are narrow
      {"abcdefghijklmnopqrst", 16, "abcdefghijklmnopqrst"},  // never cut
      {"\xff", 2, "\xff "},                                  // a stray byte is one column
  };
  for (const auto& c : cases) EXPECT_EQ(PadColumns(c.in, c.width), c.want) << c.in;
}

TEST(TrimSpaceTest, UnicodeWhiteSpace) {
  EXPECT_EQ(TrimSpace("  dark \n\n"), "dark");
  EXPECT_EQ(TrimSpace("\t\v\f\r\n "), "");
  EXPECT_EQ(TrimSpace("\xe3\x80\x80x\xc2\xa0"), "x");  // ideographic space, NBSP
  EXPECT_EQ(TrimSpace("a b"), "a b");
  EXPECT_EQ(TrimSpace("\xff "), "\xff");
}

TEST(ControlRuneTest, EscapesWhatCouldForgeALineOrMisleadAReader) {
  struct Case {
    std::string in;
    bool control;
    std::string escaped;
  } cases[] = {
      {"alpha", false, "alpha"},
      {"暗色 主题", false, "暗色 主题"},  // non-ASCII letters and the space stay
      {"\xef\xbc\xa1\xef\xbd\x82", false, "\xef\xbc\xa1\xef\xbd\x82"},  // full-width Ａｂ
      {"a\\nb", false, "a\\nb"},  // a backslash and n, not a newline
      {"x\r\n2026/01/01 forged", true, "x\\r\\n2026/01/01 forged"},
      {std::string("nul\0", 4), true, "nul\\x00"},
      {"\x1b[31m", true, "\\x1b[31m"},
      {"\x7f", true, "\\x7f"},
      {"\xc2\x85", true, "\\u0085"},  // C1 next line
      {"\xc2\x9f", true, "\\u009f"},
      {"\xc2\xa0", false, "\xc2\xa0"},  // no-break space is no control
      {"\xe2\x80\xae"
       "ahpla",
       true, "\\u202eahpla"},  // right-to-left override
      {"\xe2\x80\x8e", true, "\\u200e"},
      {"\xe2\x80\x8f", true, "\\u200f"},
      {"\xe2\x80\xaa", true, "\\u202a"},
      {"\xe2\x81\xa6", true, "\\u2066"},
      {"\xe2\x81\xa9", true, "\\u2069"},
      {"\xe2\x80\x8d", false, "\xe2\x80\x8d"},  // zero-width joiner
      {"\xff", false, "\xff"},                  // stray byte: not a control
      {"a\x1f"
       "b",
       true, "a\\x1fb"},      // the last C0 control
      {"a b", false, "a b"},  // the space after it is none
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HasControlRune(c.in), c.control) << Quote(c.in);
    EXPECT_EQ(EscapeControls(c.in), c.escaped) << Quote(c.in);
  }
}

// Every bidirectional control, and the code points just outside each range,
// so that a range cut one short or one long is seen.
TEST(ControlRuneTest, TheRangesEndWhereTheyShould) {
  struct Case {
    uint32_t rune;
    bool control;
    const char* escaped;  // for a control; nullptr for text kept as it is
  } cases[] = {
      {0x00, true, "\\x00"},     {0x1F, true, "\\x1f"},     {0x20, false, nullptr},
      {0x7E, false, nullptr},    {0x7F, true, "\\x7f"},     {0x80, true, "\\u0080"},
      {0x9F, true, "\\u009f"},   {0xA0, false, nullptr},    {0x200D, false, nullptr},
      {0x200E, true, "\\u200e"}, {0x200F, true, "\\u200f"}, {0x2010, false, nullptr},
      {0x2029, false, nullptr},  {0x202A, true, "\\u202a"}, {0x202B, true, "\\u202b"},
      {0x202C, true, "\\u202c"}, {0x202D, true, "\\u202d"}, {0x202E, true, "\\u202e"},
      {0x202F, false, nullptr},  {0x2065, false, nullptr},  {0x2066, true, "\\u2066"},
      {0x2067, true, "\\u2067"}, {0x2068, true, "\\u2068"}, {0x2069, true, "\\u2069"},
      {0x206A, false, nullptr},
  };
  for (const auto& c : cases) {
    std::string text;
    AppendRune(text, c.rune);
    const std::string in = "x" + text + "y";
    EXPECT_EQ(IsControlRune(c.rune), c.control) << QuoteRune(c.rune);
    EXPECT_EQ(HasControlRune(in), c.control) << QuoteRune(c.rune);
    EXPECT_EQ(EscapeControls(in), c.control ? std::string("x") + c.escaped + "y" : in)
        << QuoteRune(c.rune);
  }
}

TEST(SprintfTest, Formats) {
  EXPECT_EQ(Sprintf("%s 需要约 %dKB", "/w", 4097), "/w 需要约 4097KB");
  EXPECT_EQ(Sprintf("%lld", static_cast<long long>(1) << 40), "1099511627776");
}

}  // namespace
}  // namespace vt
