// The command line's two output modes. Text mode writes results to standard
// output and a failure as "错误: <message>" to standard error; JSON mode
// writes exactly one compact JSON value and a newline to standard output.
// Write errors (a closed standard output, say) are ignored.
#pragma once

#include <string>
#include <string_view>

#include "util/json.h"

namespace vt::cli {

void WriteOut(std::string_view text);
void WriteErr(std::string_view text);

// v as compact JSON with "<", ">" and "&" left as they are, and a newline.
void emitJSON(const Json& v);

// Reports message in the chosen mode and ends the process with code 1.
[[noreturn]] void fail(bool json, const std::string& message);

}  // namespace vt::cli
