#include "cli/commands.h"

#include <functional>
#include <string_view>

#include "cli/flags.h"
#include "cli/output.h"
#include "theme/router_hooks.h"

namespace vt::cli {

const char kUsage[] =
    "vorel-theme — iKuai WebUI 主题切换器\n"
    "\n"
    "用法:\n"
    "  vorel-theme serve              启动切换器守护进程（监听独立端口）\n"
    "  vorel-theme list               列出可用主题\n"
    "  vorel-theme show               输出完整状态（主题列表 + 当前 + 启用状态）\n"
    "  vorel-theme status             显示当前状态\n"
    "  vorel-theme use <主题名>       切换到指定主题（同时启用插件）\n"
    "  vorel-theme enable             启用插件，恢复上次选择的主题\n"
    "  vorel-theme disable            关闭插件，还原为设备原始主题（跨重启保持关闭）\n"
    "  vorel-theme restore            只还原界面，保留启用状态（stop.sh 用；重启后会恢复主题）\n"
    "  vorel-theme ensure             使实际状态与所选一致（开机自愈，幂等）\n"
    "  vorel-theme version            显示版本\n"
    "\n"
    "选项:\n"
    "  --json                         以 JSON 输出（供固件分发器解析）\n"
    "  --theme-root <目录>            主题目录，默认 /etc/mnt/web-themes\n"
    "  --webroot <目录>               设备 Web 根，默认 /usr/ikuai/www\n";

namespace {

void runVersion(Context&) { WriteOut(std::string(kVersion) + "\n"); }

}  // namespace

namespace {

struct Command {
  std::vector<std::string_view> words;
  void (*handler)(Context&);
};

const std::vector<Command>& Commands() {
  static const std::vector<Command> table = {
      {{"-v", "version", "--version"}, runVersion},
      {{"status"}, runStatus},
      {{"list"}, runList},
      {{"show"}, runShow},
      {{"use"}, runUse},
      {{"enable"}, runEnable},
      {{"disable", "rollback"}, runDisable},
      {{"restore"}, runRestore},
      {{"ensure"}, runEnsure},
      {{"serve"}, runServe},
  };
  return table;
}

const Command* Lookup(std::string_view word) {
  for (const Command& c : Commands()) {
    for (std::string_view w : c.words) {
      if (w == word) return &c;
    }
  }
  return nullptr;
}

}  // namespace

void WireRouterHooks(theme::Engine& engine, const cfg::Config& config) {
  std::string probe_url = config.ProbeURL;
  std::vector<std::string> programs = theme::SplitProgramList(config.WebServers);
  engine.Probe = [probe_url] { return theme::probeURL(probe_url); };
  engine.Reload = [programs] { return theme::reloadWith(programs); };
}

int Main(const std::vector<std::string>& args) {
  if (args.size() < 2) {
    WriteErr(kUsage);
    return 2;
  }
  const std::string& word = args[1];

  bool json = false;
  std::string theme_root;
  std::string webroot;
  FlagSet flags(word, stderr);
  flags.Bool(&json, "json", "以 JSON 输出");
  flags.String(&theme_root, "theme-root", "主题目录");
  flags.String(&webroot, "webroot", "设备 Web 根");
  if (flags.Parse({args.begin() + 2, args.end()}) != FlagSet::Outcome::kOk) return 2;

  cfg::Config config = cfg::Load();
  if (!theme_root.empty()) config.ThemeRoot = theme_root;
  if (!webroot.empty()) config.WebRoot = webroot;
  theme::Engine engine = theme::New(config.ThemeRoot, config.WebRoot);
  WireRouterHooks(engine, config);

  const Command* command = Lookup(word);
  if (command == nullptr) {
    WriteErr(kUsage);
    return 2;
  }
  Context ctx{engine, config, json, flags.Args()};
  command->handler(ctx);
  return 0;
}

}  // namespace vt::cli
