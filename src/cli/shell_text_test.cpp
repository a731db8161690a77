/*
 * Runs whole messages through the translation and compares each result with the exact text a
 * reader should see. The rows go from system reasons through JSON syntax and type complaints to
 * messages that must come back untouched.
 */
#include "cli/shell_text.h"

#include <gtest/gtest.h>

namespace vt::cli {
namespace {

TEST(ForShellTest, Table) {
  // The first two rows differ on purpose: "open" vanishes where the fixed part already says 打开,
  // but becomes 打开 after a fixed part that speaks of reading. A known reason alone is not enough
  // either: without an operation before it, "no such file or directory" stays English.
  const struct {
    std::string in, want;
  } cases[] = {
      {"打开主题包失败: open /x/a.vtheme: no such file or directory",
       "打开主题包失败: /x/a.vtheme: 文件或目录不存在"},
      {"读取 theme.json 失败: open /t/theme.json: permission denied",
       "读取 theme.json 失败: 打开 /t/theme.json: 权限不足"},
      {"写入 static 失败: rename /a /b: no space left on device",
       "写入 static 失败: 重命名 /a /b: 设备空间不足"},
      {"lstat www: no such file or directory", "www: 文件或目录不存在"},
      {"解析 theme.json 失败: parse error at line 1, column 17: syntax error while parsing "
       "object key - invalid literal; last read: '{\"name\":1,x'; expected string literal",
       "解析 theme.json 失败: JSON 语法错误（第 1 行第 17 列，读到 '{\"name\":1,x'）"},
      {"解析 theme.json 失败: parse error at line 3, column 0: syntax error while parsing "
       "value - unexpected end of input; expected '[', '{', or a literal",
       "解析 theme.json 失败: JSON 语法错误（第 3 行第 0 列，内容不完整）"},
      {"解析 theme.json 失败: syntax error", "解析 theme.json 失败: JSON 语法错误"},
      {"解析 theme.json 失败: cannot unmarshal number into field name of type string",
       "解析 theme.json 失败: 字段 name 应为字符串，实为数字"},
      {"解析 theme.json 失败: cannot unmarshal string into field overlay of type []string",
       "解析 theme.json 失败: 字段 overlay 应为字符串数组，实为字符串"},
      {"解析 theme.json 失败: cannot unmarshal array into a manifest object",
       "解析 theme.json 失败: 清单应为 JSON 对象，实为数组"},
      // Specified texts and unknown causes pass unchanged.
      {"主题不存在: no such file or directory", "主题不存在: no such file or directory"},
      {"主题包过大（上限 64 MB）", "主题包过大（上限 64 MB）"},
      {"open x: injected fault", "open x: injected fault"},
      {"cannot unmarshal thing into field x of type y",
       "cannot unmarshal thing into field x of type y"},
  };
  // A failed row does not stop the loop, and its input is printed because the rows have no names.
  for (const auto& c : cases) EXPECT_EQ(ForShell(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace vt::cli
