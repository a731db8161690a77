/*
 * Writes the command line's text and JSON output; text passes through TerminalText first, JSON
 * goes out as encoded.
 */
#include "cli/output.h"

#include <unistd.h>

#include "util/fs.h"
#include "util/text.h"

namespace vt::cli {

std::string TerminalText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (;;) {
    // Splitting first keeps newlines away from EscapeControls, which would escape them. Text
    // ending in a newline leaves an empty last piece that adds nothing.
    const size_t newline = text.find('\n');
    out += EscapeControls(text.substr(0, newline));
    if (newline == std::string_view::npos) return out;
    out += '\n';
    text.remove_prefix(newline + 1);
  }
}

void WriteOut(std::string_view text) { fs::WriteAll(STDOUT_FILENO, TerminalText(text)); }
void WriteErr(std::string_view text) { fs::WriteAll(STDERR_FILENO, TerminalText(text)); }

void emitJSON(const Json& v) { fs::WriteAll(STDOUT_FILENO, EncodeJSON(v, /*escape_html=*/false)); }

int fail(bool json, const std::string& message) {
  if (json) {
    Json j = Json::object();
    j["code"] = 1;
    j["message"] = message;
    emitJSON(j);
  } else {
    WriteErr("错误: " + message + "\n");
  }
  return kExitFailed;
}

}  // namespace vt::cli
