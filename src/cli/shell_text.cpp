/*
 * Rewords English error messages in Chinese for the shell. ForShell tries the JSON patterns first
 * and the errno patterns only if none of those matched. Both translators edit the message in place
 * and return true, or return false and leave it untouched, so an unrecognised message comes out as
 * it went in. Text before the recognised part is kept.
 */
#include "cli/shell_text.h"

#include <string_view>
#include <utility>

namespace vt::cli {

namespace {

using Pair = std::pair<std::string_view, std::string_view>;

// errno reasons as util/error.h words them.
constexpr Pair kReasons[] = {
    {"no such file or directory", "文件或目录不存在"},
    {"permission denied", "权限不足"},
    {"is a directory", "这是一个目录"},
    {"not a directory", "路径中有一段不是目录"},
    {"no space left on device", "设备空间不足"},
    {"read-only file system", "文件系统只读"},
    {"file exists", "已存在"},
    {"too many levels of symbolic links", "符号链接层数过多"},
    {"file name too long", "文件名过长"},
    {"input/output error", "读写出错"},
    {"directory not empty", "目录不为空"},
    {"disk quota exceeded", "超出磁盘配额"},
};

// Operation words as they stand at the start of a segment, before a space and the path.
constexpr Pair kOps[] = {
    {"open", "打开"},           {"read", "读取"},        {"write", "写入"},
    {"close", "关闭"},          {"stat", "查看"},        {"lstat", "查看"},
    {"mkdir", "创建目录"},      {"remove", "删除"},      {"rename", "重命名"},
    {"readlink", "读取链接"},   {"symlink", "创建链接"}, {"copy", "复制"},
    {"readdirent", "读取目录"}, {"sync", "写入磁盘"},    {"statfs", "查看空间"},
};

constexpr Pair kJsonKinds[] = {
    {"null", "null"},     {"bool", "布尔值"}, {"number", "数字"}, {"binary", "二进制"},
    {"string", "字符串"}, {"object", "对象"}, {"array", "数组"},  {"[]string", "字符串数组"},
};

// An empty result means the key is unknown; no table holds an empty translation.
std::string_view FindText(const Pair* begin, const Pair* end, std::string_view key) {
  for (const Pair* p = begin; p != end; ++p) {
    if (p->first == key) return p->second;
  }
  return {};
}

// A segment of a message starts at its beginning or after ": ".
bool SegmentStart(std::string_view s, size_t pos) {
  return pos == 0 || (pos >= 2 && s.substr(pos - 2, 2) == ": ");
}

// "<op> <path>: <reason>" at the end of the message.
bool TranslateErrno(std::string& msg) {
  for (const auto& [reason, chinese] : kReasons) {
    const std::string tail = ": " + std::string(reason);
    if (!msg.ends_with(tail)) continue;
    // A view into msg, as is path below, so msg must not change until the new text is complete.
    std::string_view head(msg.data(), msg.size() - tail.size());
    size_t best = std::string_view::npos;
    std::string_view best_op;
    for (const auto& [op, op_cn] : kOps) {
      const std::string needle = std::string(op) + " ";
      for (size_t pos = head.find(needle); pos != std::string_view::npos;
           pos = head.find(needle, pos + 1)) {
        // The earliest match wins, so an operation word inside the path is not mistaken for the
        // real one. The segment test also stops "stat " from matching inside "lstat ".
        if (SegmentStart(head, pos) && (best == std::string_view::npos || pos < best)) {
          best = pos;
          best_op = op_cn;
        }
      }
    }
    // Without its operation the text may be a name that only looks like a
    // reason.
    if (best == std::string_view::npos) return false;
    // best_op holds the translation, so the English word's length is measured again. "open /a:
    // permission denied" has length 4, and the path starts at 5, giving "打开 /a: 权限不足".
    const size_t op_len = head.find(' ', best) - best;
    const std::string_view path = head.substr(best + op_len + 1);
    std::string out(head.substr(0, best));
    // Not finding a file says all there is to say about it.
    if (reason != "no such file or directory") out += std::string(best_op) + " ";
    msg = out + std::string(path) + ": " + std::string(chinese);
    return true;
  }
  return false;
}

// nlohmann's "parse error at line L, column C: <detail>", our decoder's
// "syntax error", "cannot unmarshal K into field F of type T" and "cannot
// unmarshal K into a manifest object".
bool TranslateJson(std::string& msg) {
  constexpr std::string_view kAt = "parse error at line ";
  if (size_t at = msg.find(kAt); at != std::string::npos && SegmentStart(msg, at)) {
    std::string_view rest = std::string_view(msg).substr(at + kAt.size());
    const size_t comma = rest.find(", column ");
    const size_t colon = rest.find(": ");
    // The column lies between the two marks, so a colon before the comma means another format.
    if (comma == std::string_view::npos || colon == std::string_view::npos || colon < comma) {
      return false;
    }
    const std::string line(rest.substr(0, comma));
    // ", column " is 9 characters. For "2, column 5: ..." the comma is at 1 and the colon at 11,
    // so one character is taken at 10: "5".
    const std::string column(rest.substr(comma + 9, colon - comma - 9));
    const std::string_view detail = rest.substr(colon + 2);
    std::string out = msg.substr(0, at) + "JSON 语法错误（第 " + line + " 行第 " + column + " 列";
    if (detail.find("unexpected end of input") != std::string_view::npos) out += "，内容不完整";
    constexpr std::string_view kLast = "last read: '";
    if (size_t l = detail.find(kLast); l != std::string_view::npos) {
      const size_t close = detail.find("'", l + kLast.size());
      if (close != std::string_view::npos) {
        // Starts on the opening quote, the last character of kLast, and adds 2 to the length so
        // that both quotes are kept.
        out += "，读到 " +
               std::string(detail.substr(l + kLast.size() - 1, close - l - kLast.size() + 2));
      }
    }
    msg = out + "）";
    return true;
  }
  if (msg.ends_with(": syntax error")) {
    // Cuts the 12 characters of "syntax error" and leaves the ": " before it.
    msg = msg.substr(0, msg.size() - 12) + "JSON 语法错误";
    return true;
  }
  constexpr std::string_view kUnmarshal = "cannot unmarshal ";
  const size_t un = msg.find(kUnmarshal);
  if (un == std::string::npos || !SegmentStart(msg, un)) return false;
  std::string_view rest = std::string_view(msg).substr(un + kUnmarshal.size());
  const size_t sp = rest.find(' ');
  if (sp == std::string_view::npos) return false;
  const std::string_view kind =
      FindText(std::begin(kJsonKinds), std::end(kJsonKinds), rest.substr(0, sp));
  // The space stays in rest because the patterns below begin with one.
  rest.remove_prefix(sp);
  if (kind.empty()) return false;
  if (rest == " into a manifest object") {
    msg = msg.substr(0, un) + "清单应为 JSON 对象，实为" + std::string(kind);
    return true;
  }
  constexpr std::string_view kField = " into field ";
  const size_t of = rest.find(" of type ");
  if (!rest.starts_with(kField) || of == std::string_view::npos) return false;
  const std::string_view field = rest.substr(kField.size(), of - kField.size());
  const std::string_view want =
      FindText(std::begin(kJsonKinds), std::end(kJsonKinds), rest.substr(of + 9));
  if (want.empty()) return false;
  msg = msg.substr(0, un) + "字段 " + std::string(field) + " 应为" + std::string(want) + "，实为" +
        std::string(kind);
  return true;
}

}  // namespace

std::string ForShell(const std::string& message) {
  std::string msg = message;
  if (!TranslateJson(msg)) TranslateErrno(msg);
  return msg;
}

}  // namespace vt::cli
