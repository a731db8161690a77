// The "serve" command: the switcher daemon's start-up.
#include <fcntl.h>

#include <cstdlib>
#include <optional>

#include "cli/commands.h"
#include "server/server.h"
#include "util/fs.h"
#include "util/logger.h"
#include "util/path.h"

namespace vt::cli {

namespace {

[[noreturn]] void Fatal(const Error& err) {
  logf("FATAL: %s", err.message().c_str());
  std::exit(1);
}

// The log file, when the data directory exists; it stays open for the life
// of the process. The directory is never created.
std::optional<fs::File> OpenLogFile(const std::string& log_path) {
  if (!fs::DirExists(path::Dir(log_path))) return std::nullopt;
  auto file = fs::File::Open(log_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (!file.ok()) return std::nullopt;
  return std::move(*file);
}

}  // namespace

void runServe(Context& ctx) {
  static std::optional<fs::File> log_file = OpenLogFile(ctx.config.LogPath());
  if (log_file) redirectLog(FdWriter(log_file->fd()));
  ctx.engine.Log = [](const std::string& line) { LogLine(line); };
  // A change that a killed command left half done is finished or undone
  // before the daemon offers any change of its own; the daemon serves even
  // when that fails, and the next change tries again.
  Error recovered = ctx.engine.Recover();
  if (!recovered.ok()) LogLine(recovered.message());

  server::Config options;
  options.Listen = ctx.config.Listen();
  options.Upstream = ctx.config.Upstream;
  options.Engine = &ctx.engine;
  options.Version = kVersion;
  auto srv = server::New(std::move(options));
  if (!srv.ok()) Fatal(srv.error());
  Fatal((*srv)->ListenAndServe());
}

}  // namespace vt::cli
