// The command line's two output modes. Text mode writes results to standard
// output and a failure as "错误: <message>" to standard error; JSON mode
// writes exactly one compact JSON value and a newline to standard output.
// Write errors (a closed standard output, say) are ignored.
//
// Text mode carries what packages and manifests say (entry names in
// refusals, labels, references, the messages that embed them), so every
// text-mode line goes out through WriteOut or WriteErr, the one place where
// it meets the terminal: each line's control characters are escaped as
// EscapeControls writes them ("\x1b", "\r", "\u202e"), so no package can
// move the cursor, ring the bell or overwrite a line, while the newlines
// that end and separate lines are kept. A field that must stay on its line
// (a label in a table row) is escaped whole by its caller, newline included.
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

// Text mode: `text` with each line escaped.
void WriteOut(std::string_view text);
void WriteErr(std::string_view text);
// What WriteOut writes for `text`: EscapeControls of each line, the "\n"
// between and after lines kept.
std::string TerminalText(std::string_view text);

// v as compact JSON with "<", ">" and "&" left as they are, and a newline,
// written as it is (JSON escapes its own control characters).
void emitJSON(const Json& v);

// Reports message in the chosen mode; the exit code of a failed command (1),
// for the handler to return.
[[nodiscard]] int fail(bool json, const std::string& message);

}  // namespace vt::cli
