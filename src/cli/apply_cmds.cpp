// The commands that change what the router's web root shows: "use",
// "enable", "disable"/"rollback", "restore" and "ensure". Each calls one
// engine operation; in JSON mode success prints nothing (ensure excepted).
#include <string_view>

#include "cli/commands.h"
#include "cli/output.h"
#include "theme/disk_names.h"
#include "util/text.h"

namespace vt::cli {

namespace {

// The first argument after the theme name that is the trial flag
// (--trial, -trial, --trial=..., -trial=...); nullptr when none is.
const std::string* TrialFlagAfterName(const std::vector<std::string>& args) {
  for (size_t i = 1; i < args.size(); ++i) {
    std::string_view word = args[i];
    if (!word.starts_with("-")) continue;
    word.remove_prefix(word.starts_with("--") ? 2 : 1);
    if (word == "trial" || word.starts_with("trial=")) return &args[i];
  }
  return nullptr;
}

}  // namespace

int runUse(Context& ctx) {
  if (ctx.args.empty() || ctx.args[0].empty())
    return fail(ctx.json, "用法: vorel-theme use <主题名>");
  // "use" ignores what follows the name, as the firmware's dispatcher
  // expects; a trial flag there would turn a trial into a permanent switch
  // without a word, so it is refused as other misplaced flags are.
  if (const std::string* flag = TrialFlagAfterName(ctx.args)) {
    WriteErr("多余的参数: " + *flag + "（选项须写在 <主题名> 之前）\n\n" + CommandHelp(ctx.word));
    return kExitUsage;
  }
  if (!ctx.trial.empty()) return runUseTrial(ctx);
  auto info = ctx.engine.Apply(ctx.args[0]);
  if (!info.ok()) return fail(ctx.json, info.error().message());
  if (!ctx.json) WriteOut("已切换到主题: " + EscapeControls(info->Name) + "\n");
  return kExitOK;
}

int runEnable(Context& ctx) {
  auto info = ctx.engine.Enable();
  if (!info.ok()) return fail(ctx.json, info.error().message());
  if (!ctx.json) WriteOut("已启用插件，当前主题: " + EscapeControls(ctx.engine.Current()) + "\n");
  return kExitOK;
}

int runDisable(Context& ctx) {
  auto st = ctx.engine.Disable();
  if (!st.ok()) return fail(ctx.json, st.error().message());
  if (!ctx.json)
    WriteOut(Sprintf("已关闭插件，还原为设备原始主题 (入口 HTTP %d)\n", st->EntryHTTP));
  return kExitOK;
}

int runRestore(Context& ctx) {
  auto st = ctx.engine.Restore();
  if (!st.ok()) return fail(ctx.json, st.error().message());
  if (!ctx.json) WriteOut(Sprintf("已还原为设备原始主题 (入口 HTTP %d)\n", st->EntryHTTP));
  return kExitOK;
}

int runEnsure(Context& ctx) {
  auto changed = ctx.engine.Ensure();
  if (!changed.ok()) return fail(ctx.json, changed.error().message());
  if (!*changed) return kExitOK;
  const std::string live = ctx.engine.Current();
  if (ctx.json) {
    Json j = Json::object();
    j["changed"] = true;
    j["current"] = live;
    emitJSON(j);
  } else if (live == theme::kOfficial) {
    // Only the end of an expired trial brings the stock UI back here.
    WriteOut("试用已到期，已还原为设备原始主题\n");
  } else {
    WriteOut("已重新施加主题: " + EscapeControls(live) + "\n");
  }
  return kExitOK;
}

}  // namespace vt::cli
