// The "status" command.
#include "cli/commands.h"
#include "cli/output.h"
#include "util/text.h"

namespace vt::cli {

int runStatus(Context& ctx) {
  theme::Status st = ctx.engine.Status();
  if (ctx.json) {
    emitJSON(theme::ToJson(st));
    return kExitOK;
  }
  std::string out;
  out += st.Enabled ? "插件状态 : 已启用\n" : "插件状态 : 已关闭（设备原始主题）\n";
  out += "当前主题 : " + EscapeControls(st.Current) + "\n";
  // The chosen theme gets a line only when it is set and differs from the current one; with "a" in
  // both, nothing is added.
  if (!st.Last.empty() && st.Last != st.Current)
    out += "所选主题 : " + EscapeControls(st.Last) + "\n";
  out += "Web root : " + EscapeControls(st.WebRoot) + "\n";
  // A status of zero or below is shown as no response.
  out += st.EntryHTTP > 0 ? Sprintf("入口探测 : HTTP %d\n", st.EntryHTTP) : "入口探测 : 无响应\n";
  out += st.StockBackup ? "原始备份 : 存在\n" : "原始备份 : 缺失(危险)\n";
  if (st.Trial) out += TrialLine(*st.Trial);
  WriteOut(out);
  return kExitOK;
}

}  // namespace vt::cli
