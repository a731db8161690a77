// The "serve" command: the switcher daemon's start-up.
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>

#include <optional>

#include "cli/commands.h"
#include "server/server.h"
#include "server/trial_watch.h"
#include "util/fs.h"
#include "util/logger.h"
#include "util/path.h"
#include "util/signals.h"

namespace vt::cli {

namespace {

// Logs why the daemon cannot run; the exit code for it.
int Fatal(const Error& err) {
  logf("FATAL: %s", err.message().c_str());
  return kExitFailed;
}

// The log file, when the data directory exists; it stays open for the life
// of the process. The directory is never created.
std::optional<fs::File> OpenLogFile(const std::string& log_path) {
  if (!fs::DirExists(path::Dir(log_path))) return std::nullopt;
  auto file = fs::File::Open(log_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (!file.ok()) return std::nullopt;
  return std::move(*file);
}

// A daemon of many connections wants every descriptor it may have.
void RaiseOpenFileLimit() {
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur >= rl.rlim_max) return;
  rl.rlim_cur = rl.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &rl);
}

}  // namespace

int runServe(Context& ctx) {
  // Before any thread starts, so that every thread leaves them to the loop.
  static SignalWatch signals({SIGTERM, SIGINT, SIGHUP});
  static std::optional<fs::File> log_file = OpenLogFile(ctx.config.LogPath());
  if (log_file) redirectLog(FdWriter(log_file->fd()));
  ctx.engine.Log = [](const std::string& line) { LogLine(line); };
  // A change that a killed command left half done is finished or undone
  // before the daemon offers any change of its own; the daemon serves even
  // when that fails, and the next change tries again.
  Error recovered = ctx.engine.Recover();
  if (!recovered.ok()) LogLine(recovered.message());
  for (const std::string& line : ctx.config.Ignored) LogLine(line);
  RaiseOpenFileLimit();
  // Two malloc arenas for the I/O thread and the workers: memory freed after
  // a burst is not spread over one arena per thread that ever ran.
  ::mallopt(M_ARENA_MAX, 2);

  server::Config options;
  options.Listen = ctx.config.Listen();
  options.Upstream = ctx.config.Upstream;
  options.Engine = &ctx.engine;
  options.Version = kVersion;
  options.Limits.stall_timeout = ctx.config.StallTimeout;
  options.Limits.idle_timeout = ctx.config.IdleTimeout;
  options.Limits.max_conns_per_client = ctx.config.MaxConnsPerClient;
  options.PreviewListen = ctx.config.PreviewListen(options.Listen);
  options.Signals = &signals;
  options.TrialSeconds = ctx.config.TrialSeconds;
  auto srv = server::New(std::move(options));
  if (!srv.ok()) return Fatal(srv.error());
  Error served;
  {
    // A trial ends at its deadline while the daemon runs, whoever started it.
    server::TrialWatch trial_watch(ctx.engine);
    served = (*srv)->ListenAndServe();
  }
  if (!served.ok()) return Fatal(served);
  return kExitOK;  // stopped by a signal, in order
}

}  // namespace vt::cli
