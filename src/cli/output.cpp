#include "cli/output.h"

#include <unistd.h>

#include "util/fs.h"

namespace vt::cli {

void WriteOut(std::string_view text) { fs::WriteAll(STDOUT_FILENO, text); }
void WriteErr(std::string_view text) { fs::WriteAll(STDERR_FILENO, text); }

void emitJSON(const Json& v) { WriteOut(EncodeJSON(v, /*escape_html=*/false)); }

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
