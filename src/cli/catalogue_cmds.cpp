// The read-only catalogue commands "list" and "show". Text mode writes names
// and labels with their control characters escaped (EscapeControls), so text
// from a theme package can never move the cursor, clear the screen or start
// a line of its own on the operator's terminal; JSON escapes them itself.
#include "cli/commands.h"
#include "cli/output.h"
#include "util/text.h"

namespace vt::cli {

namespace {

// A skin's row says so after its label: it restyles the stock UI.
std::string SkinMark(const theme::Info& row) {
  return row.Base == theme::kStockBase ? "  [皮肤，基于设备原始界面]" : "";
}

Json ThemesJson(const std::optional<std::vector<theme::Info>>& rows) {
  return rows ? theme::ToJson(*rows) : Json(nullptr);
}

}  // namespace

int runList(Context& ctx) {
  auto rows = ctx.engine.List();
  if (!rows.ok()) return fail(ctx.json, rows.error().message());
  if (ctx.json) {
    Json j = Json::object();  // keys in byte order
    j["current"] = ctx.engine.Current();
    j["themes"] = ThemesJson(*rows);
    emitJSON(j);
    return kExitOK;
  }
  std::string out = "可用主题 (theme root: " + EscapeControls(ctx.engine.ThemeRoot) + ")\n";
  if (*rows) {
    for (const theme::Info& row : **rows) {
      out += std::string(" ") + (row.Current ? "*" : " ") + " " +
             PadRight(EscapeControls(row.Name), 16) + " " + EscapeControls(row.Label) +
             SkinMark(row) + "\n";
    }
  }
  WriteOut(out);
  return kExitOK;
}

int runShow(Context& ctx) {
  auto rows = ctx.engine.List();
  if (!rows.ok()) return fail(ctx.json, rows.error().message());
  theme::Status st = ctx.engine.Status();
  if (ctx.json) {
    Json j = Json::object();  // keys in byte order
    j["current"] = st.Current;
    j["status"] = theme::ToJson(st);
    j["themes"] = ThemesJson(*rows);
    emitJSON(j);
    return kExitOK;
  }
  std::string out = std::string("插件状态: ") + (st.Enabled ? "true" : "false") +
                    "   当前主题: " + EscapeControls(st.Current) + "\n";
  if (*rows) {
    for (const theme::Info& row : **rows) {
      out += "  " + PadRight(EscapeControls(row.Name), 14) + " " + EscapeControls(row.Label) +
             SkinMark(row) + "\n";
    }
  }
  WriteOut(out);
  return kExitOK;
}

}  // namespace vt::cli
