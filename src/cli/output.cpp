#include "cli/output.h"

#include <errno.h>
#include <unistd.h>

#include <cstdlib>

namespace vt::cli {

namespace {

void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

void WriteOut(std::string_view text) { WriteAll(STDOUT_FILENO, text); }
void WriteErr(std::string_view text) { WriteAll(STDERR_FILENO, text); }

void emitJSON(const Json& v) { WriteOut(EncodeJSON(v, /*escape_html=*/false)); }

void fail(bool json, const std::string& message) {
  if (json) {
    Json j = Json::object();
    j["code"] = 1;
    j["message"] = message;
    emitJSON(j);
  } else {
    WriteErr("错误: " + message + "\n");
  }
  std::exit(1);
}

}  // namespace vt::cli
