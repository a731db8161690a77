// The trial switch and its two ends: "use --trial <duration> <name>",
// "confirm" and "revert". Like the other switching commands, JSON mode
// prints nothing on success.
#include <time.h>

#include "cli/commands.h"
#include "cli/output.h"
#include "theme/disk_names.h"
#include "util/text.h"

namespace vt::cli {

namespace {

// The deadline in local time, as the daemon's log writes times.
std::string LocalTime(int64_t unix_seconds) {
  const time_t t = static_cast<time_t>(unix_seconds);
  tm local{};
  char text[32];
  if (::localtime_r(&t, &local) == nullptr ||
      ::strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S", &local) == 0) {
    return std::to_string(unix_seconds);
  }
  return text;
}

std::string Shown(const std::string& theme) {
  return theme == theme::kOfficial ? "设备原始主题" : theme;
}

}  // namespace

std::string TrialLine(const theme::TrialStatus& trial) {
  return "试用主题 : " + trial.Theme + "（" + LocalTime(trial.Deadline) + " 前未保留则恢复 " +
         Shown(trial.Previous) + "）\n";
}

int runUseTrial(Context& ctx) {
  auto seconds = theme::TrialSeconds(ctx.trial);
  if (!seconds.ok()) return fail(ctx.json, seconds.error().message());
  auto trial = ctx.engine.ApplyTrial(ctx.args[0], *seconds);
  if (!trial.ok()) return fail(ctx.json, trial.error().message());
  if (ctx.json) return kExitOK;
  WriteOut("已切换到主题: " + trial->theme + "\n试用至 " + LocalTime(trial->deadline) +
           "，保留请运行 vorel-theme confirm（撤销: vorel-theme revert）；到期未保留将恢复 " +
           Shown(trial->previous) + "\n");
  return kExitOK;
}

int runConfirm(Context& ctx) {
  auto kept = ctx.engine.ConfirmTrial();
  if (!kept.ok()) return fail(ctx.json, kept.error().message());
  if (!ctx.json) WriteOut("已保留主题: " + *kept + "\n");
  return kExitOK;
}

int runRevert(Context& ctx) {
  auto ended = ctx.engine.RevertTrial();
  if (!ended.ok()) return fail(ctx.json, ended.error().message());
  if (!ctx.json) {
    WriteOut("已撤销试用主题 " + ended->theme + "，恢复为: " + Shown(ended->previous) + "\n");
  }
  return kExitOK;
}

}  // namespace vt::cli
