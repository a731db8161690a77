// The command line's two output modes. Text mode writes results to standard
// output and a failure as "错误: <message>" to standard error; JSON mode
// writes exactly one compact JSON value and a newline to standard output.
// Write errors (a closed standard output, say) are ignored.
#pragma once

#include <string>
#include <string_view>

#include "util/json.h"

namespace vt::cli {

// Exit codes. A handler returns its own to Main, which returns it from
// main(); nothing below Main ends the process.
inline constexpr int kExitOK = 0;
inline constexpr int kExitFailed = 1;  // the reason went out (fail, or a report)
inline constexpr int kExitUsage = 2;   // the usage or the command's help went out

void WriteOut(std::string_view text);
void WriteErr(std::string_view text);

// v as compact JSON with "<", ">" and "&" left as they are, and a newline.
void emitJSON(const Json& v);

// Reports message in the chosen mode; the exit code of a failed command (1),
// for the handler to return.
[[nodiscard]] int fail(bool json, const std::string& message);

}  // namespace vt::cli
