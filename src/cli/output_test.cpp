// The text-mode writer's escaping: control characters escaped in each line,
// the newlines between and after lines kept.
#include "cli/output.h"

#include <gtest/gtest.h>

namespace vt::cli {
namespace {

TEST(TerminalTextTest, EscapesEachLineAndKeepsItsNewlines) {
  const struct {
    std::string text, want;
  } cases[] = {
      {"", ""},
      {"已安装主题: 暗色 (dark)\n", "已安装主题: 暗色 (dark)\n"},
      {"错误: www/\x1b[2J\x07\r.js\n", "错误: www/\\x1b[2J\\a\\r.js\n"},
      // A message of several lines (a web server's own output) keeps them.
      {"nginx -t 失败: a\r\nb\t\xe2\x80\xae\n\n", "nginx -t 失败: a\\r\nb\\t\\u202e\n\n"},
      {"no newline at the end\x7f", "no newline at the end\\x7f"},
  };
  for (const auto& c : cases) EXPECT_EQ(TerminalText(c.text), c.want) << c.want;
}

}  // namespace
}  // namespace vt::cli
