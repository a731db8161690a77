// The commands that add and delete stored themes: "install" and "remove".
// They call the same Install and Remove as the daemon's upload and delete,
// with the same checks, limits and messages. The firmware's dispatcher does
// not route them; they serve an operator's shell, boot scripts and fleet
// tools such as the Ansible playbook under examples/ansible.
#include <fcntl.h>
#include <unistd.h>

#include <map>

#include "cli/commands.h"
#include "cli/output.h"
#include "cli/shell_text.h"
#include "util/fs.h"
#include "util/text.h"

namespace vt::cli {

namespace {

// The page's refusal of a replacement asks for a ticked box; a shell has a
// flag instead.
constexpr char kShellOverwriteHint[] = "（如需替换请加 --overwrite）";

// A package read from a file, or from standard input ("-").
class PackageReader : public Reader {
 public:
  explicit PackageReader(fs::File file) : file_(std::move(file)) {}
  Result<size_t> Read(char* buf, size_t n) override { return file_.Read(buf, n); }

 private:
  fs::File file_;
};

Result<fs::File> OpenPackage(const std::string& arg) {
  // Standard input is read where it stands, whatever it is (a pipe, a
  // socket of ssh, a file), and closed with the package.
  if (arg == "-") return fs::File(STDIN_FILENO, "/dev/stdin");
  auto file = fs::File::Open(arg, O_RDONLY | O_CLOEXEC);
  if (!file.ok()) return Error::Wrap("打开主题包失败: ", file.error());
  return file;
}

std::string InstallMessage(const Error& err) {
  std::string msg = err.message();
  if (err.Is(theme::errThemeExists) && msg.ends_with(theme::kTickOverwriteHint)) {
    msg.resize(msg.size() - std::string_view(theme::kTickOverwriteHint).size());
    msg += kShellOverwriteHint;
  }
  return ForShell(msg);
}

// Digests of the stored themes an install may replace, by name.
std::map<std::string, std::string> StoredDigests(const theme::Engine& engine) {
  std::map<std::string, std::string> out;
  auto rows = engine.List();
  if (!rows.ok() || !*rows) return out;
  for (const theme::Info& row : **rows) {
    if (theme::ValidateName(row.Name).ok()) out[row.Name] = engine.ThemeDigest(row.Name);
  }
  return out;
}

std::string InstalledLine(const theme::Info& info) {
  // The label and version come from the package: escaped for the terminal.
  std::string line = "已安装主题: " + EscapeControls(info.Label) + " (" + EscapeControls(info.Name);
  if (!info.Version.empty()) line += ", v" + EscapeControls(info.Version);
  return line + ")\n";
}

}  // namespace

// JSON mode prints the install result as the daemon's upload answers it,
// followed by "changed": whether the stored theme's content differs from
// before (a new theme, or a replacement with other content). Telling that
// needs the content of every theme the package may replace, read before the
// install, so it is measured only when replacing is allowed.
int runInstall(Context& ctx) {
  const std::string* package = OneArgument(ctx, "<主题包>");
  if (package == nullptr) return kExitUsage;
  auto file = OpenPackage(*package);
  if (!file.ok()) return fail(ctx.json, ForShell(file.error().message()));
  PackageReader in(std::move(*file));

  std::map<std::string, std::string> before;
  if (ctx.json && ctx.overwrite) before = StoredDigests(ctx.engine);
  auto result = ctx.engine.Install(in, ctx.overwrite);
  if (!result.ok()) return fail(ctx.json, InstallMessage(result.error()));

  const theme::Info& info = result->Info;
  if (ctx.json) {
    Json j = theme::ToJson(*result);
    auto old = before.find(info.Name);
    j["changed"] = old == before.end() || old->second != ctx.engine.ThemeDigest(info.Name);
    emitJSON(j);
    return kExitOK;
  }
  WriteOut(InstalledLine(info));
  if (result->Applied) WriteOut("已重新施加主题: " + EscapeControls(info.Name) + "\n");
  if (!result->ApplyErr.empty()) {
    WriteErr("警告: 主题已安装，但重新施加失败: " + result->ApplyErr + "\n");
  }
  return kExitOK;
}

int runRemove(Context& ctx) {
  // An empty name is the engine's to refuse ("主题名为空"), as the daemon's
  // delete does.
  if (ctx.args.size() != 1 && OneArgument(ctx, "<主题名>") == nullptr) return kExitUsage;
  Error err = ctx.engine.Remove(ctx.args[0]);
  if (!err.ok()) return fail(ctx.json, ForShell(err.message()));
  if (!ctx.json) WriteOut("已删除主题: " + EscapeControls(ctx.args[0]) + "\n");
  return kExitOK;
}

}  // namespace vt::cli
