// The commands for theme authors: "check", which runs every check an install
// and a switch would make of a package or a theme directory without
// installing anything, and "pack", which makes a reproducible package of a
// directory that passes them. Neither touches the store or the web root.
#include <sys/stat.h>

#include "cli/commands.h"
#include "cli/output.h"
#include "cli/shell_text.h"
#include "package/pack.h"
#include "theme/staging.h"
#include "theme/theme_check.h"
#include "util/fs.h"
#include "util/path.h"
#include "util/text.h"

namespace vt::cli {

namespace {

void ReportForShell(theme::CheckReport& r) {
  for (std::string& e : r.errors) e = ForShell(e);
  for (std::string& w : r.warnings) w = ForShell(w);
}

// One line per item: an item is escaped whole, so a newline in an entry
// name cannot start a line of its own (a forged verdict, say).
std::string Lines(const char* tag, const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) out += std::string(tag) + EscapeControls(item) + "\n";
  return out;
}

std::string Named(const theme::CheckReport& r) {
  const std::string name = EscapeControls(r.name);
  return r.label == r.name ? name : EscapeControls(r.label) + " (" + name + ")";
}

std::string Verdict(const theme::CheckReport& r) {
  if (!r.ok()) {
    return Sprintf("检查未通过: %zu 个错误，%zu 条警告\n", r.errors.size(), r.warnings.size());
  }
  std::string line = "检查通过: " + Named(r);
  if (!r.warnings.empty()) line += Sprintf("（%zu 条警告）", r.warnings.size());
  return line + "\n";
}

// A refused check: the report in the chosen mode; exit code 1.
int Refused(const Context& ctx, const theme::CheckReport& r) {
  if (ctx.json) {
    emitJSON(theme::ToJson(r));
  } else {
    WriteOut(Lines("错误: ", r.errors) + Lines("警告: ", r.warnings) + Verdict(r));
  }
  return kExitFailed;
}

// Writes the package to a temporary beside `out` and renames it into place,
// so `out` is whole or untouched. Gives the package's size.
Result<int64_t> WritePackage(const std::string& dir, const std::vector<package::PackEntry>& entries,
                             const std::string& out) {
  auto file = fs::CreateTemp(path::Dir(out), "." + path::Base(out) + ".tmp-", 0644);
  if (!file.ok()) return Error::Wrap("无法创建输出文件: ", file.error());
  theme::Staged temp(file->path());
  auto size = package::WriteZip(dir, entries, &*file);
  if (!size.ok()) return Error::Wrap("打包失败: ", size.error());
  Error err = file->Sync();
  if (err.ok()) err = file->Close();
  if (err.ok()) err = fs::Rename(temp.path(), out);
  if (!err.ok()) return Error::Wrap("写入 " + out + " 失败: ", err);
  temp.keep();
  return size;
}

}  // namespace

// Exit code 0 only when nothing would refuse the theme; the report (JSON: the
// CheckReport record) goes to standard output either way.
int runCheck(Context& ctx) {
  const std::string* arg = OneArgument(ctx, "<主题包|目录>");
  if (arg == nullptr) return kExitUsage;
  const std::string& target = *arg;
  theme::CheckReport r =
      fs::DirExists(target) ? theme::CheckThemeDirectory(target) : theme::CheckPackageFile(target);
  ReportForShell(r);
  if (!r.ok()) return Refused(ctx, r);
  if (ctx.json) {
    emitJSON(theme::ToJson(r));
    return kExitOK;
  }
  WriteOut(Lines("警告: ", r.warnings) + Verdict(r));
  return kExitOK;
}

// Packs only a directory that check passes; warnings go to standard error in
// text mode. JSON mode prints the check record with "file" and "bytes".
int runPack(Context& ctx) {
  const std::string* arg = OneArgument(ctx, "<目录>");
  if (arg == nullptr) return kExitUsage;
  const std::string& dir = *arg;
  std::vector<package::PackEntry> entries;
  theme::CheckReport r = theme::CheckThemeDirectory(dir, &entries);
  ReportForShell(r);
  if (!r.ok()) return Refused(ctx, r);
  const std::string out = ctx.output.empty() ? r.name + ".vtheme" : ctx.output;
  auto size = WritePackage(dir, entries, out);
  if (!size.ok()) return fail(ctx.json, ForShell(size.error().message()));
  if (ctx.json) {
    Json j = theme::ToJson(r);
    j["file"] = out;
    j["bytes"] = *size;
    emitJSON(j);
    return kExitOK;
  }
  WriteErr(Lines("警告: ", r.warnings));
  WriteOut(Sprintf("已打包: %s (%s，%lld 字节，%zu 个条目)\n", out.c_str(), Named(r).c_str(),
                   static_cast<long long>(*size), entries.size()));
  return kExitOK;
}

}  // namespace vt::cli
