/*
 * Turns the process arguments into one handler call. A static table holds each command's words,
 * argument, help text, handler and extra flags, and the usage, the per-command help, the flag
 * registration and the dispatch read it. Main looks the word up, parses the flags after it, loads
 * the settings, lets the flags override them, builds the engine and hands everything over in a
 * Context. OneArgument is for handlers with a single positional argument, and prints the same help
 * Main gave the parser.
 */
#include "cli/commands.h"

#include <functional>
#include <string_view>

#include "cli/flags.h"
#include "cli/output.h"
#include "router/adapter.h"
#include "util/text.h"

namespace vt::cli {

namespace {

int runVersion(Context&) {
  WriteOut(std::string(kVersion) + "\n");
  return kExitOK;
}

// Flags that only some commands take, besides the three of every command.
enum class Extra { kOverwrite, kOutput, kTrial };

// One row of the command table. Each entry of extras has to be handled in two places, FlagLines
// for the help text and Main for the parser, or the two disagree about which flags exist.
struct Command {
  std::vector<std::string_view> words;  // the usage shows the first
  std::string_view args;                // shown after the word
  std::string_view help;
  int (*handler)(Context&);
  std::vector<Extra> extras = {};
};

// In the order the usage lists them.
const std::vector<Command>& Commands() {
  // Built on the first call and kept until the process exits, so the pointers FindCommand returns
  // stay valid.
  static const std::vector<Command> table = {
      {{"serve"}, "", "启动切换器守护进程（监听独立端口）", runServe},
      {{"list"}, "", "列出可用主题", runList},
      {{"show"}, "", "输出完整状态（主题列表 + 当前 + 启用状态）", runShow},
      {{"status"}, "", "显示当前状态", runStatus},
      {{"use"}, "<主题名>", "切换到指定主题（同时启用插件）", runUse, {Extra::kTrial}},
      {{"enable"}, "", "启用插件，恢复上次选择的主题", runEnable},
      {{"disable", "rollback"}, "", "关闭插件，还原为设备原始主题（跨重启保持关闭）", runDisable},
      {{"restore"}, "", "只还原界面，保留启用状态（stop.sh 用；重启后会恢复主题）", runRestore},
      {{"ensure"}, "", "使实际状态与所选一致（开机自愈，幂等）", runEnsure},
      {{"confirm"}, "", "保留正在试用的主题（use --trial 之后）", runConfirm},
      {{"revert"}, "", "撤销正在进行的试用，立即恢复试用前的界面", runRevert},
      {{"install"},
       "<主题包>",
       "安装主题包（文件路径，- 为标准输入；--overwrite 覆盖同名主题）",
       runInstall,
       {Extra::kOverwrite}},
      {{"remove"}, "<主题名>", "删除已安装的主题", runRemove},
      {{"check"}, "<主题包|目录>", "检查主题包或主题目录能否安装（不安装）", runCheck},
      {{"pack"},
       "<目录>",
       "把主题目录打包为 .vtheme（-o 指定输出文件）",
       runPack,
       {Extra::kOutput}},
      {{"version", "-v", "--version"}, "", "显示版本", runVersion},
  };
  return table;
}

// Compares the word exactly with each spelling, so "disable" and "rollback" reach the same row. An
// unknown word gives nullptr.
const Command* FindCommand(std::string_view word) {
  for (const Command& c : Commands()) {
    for (std::string_view w : c.words) {
      if (w == word) return &c;
    }
  }
  return nullptr;
}

// The usage's second column starts at this many columns after the indent;
// a longer first column is followed by one space.
constexpr size_t kUsageColumn = 31;

std::string UsageLine(const std::string& synopsis, std::string_view help) {
  // The padding stops one column short and the space is added here, which keeps a gap even after a
  // synopsis that is too long to pad.
  return "  " + PadColumns(synopsis, kUsageColumn - 1) + " " + std::string(help) + "\n";
}

std::string FlagLines(const std::vector<Extra>& extras) {
  std::string out;
  for (Extra e : extras) {
    if (e == Extra::kOverwrite) out += UsageLine("--overwrite", "覆盖同名的已安装主题");
    if (e == Extra::kTrial) {
      out += UsageLine("--trial <时长>", "试用时长（如 90s、2m，最长 1h）；到期未保留则自动恢复");
    }
    if (e == Extra::kOutput) {
      out += UsageLine("-o <文件>", "输出文件，默认为当前目录下的 <主题名>.vtheme");
    }
  }
  // These three must match the flags Main registers for every command.
  out += UsageLine("--json", "以 JSON 输出（供固件分发器解析）");
  out += UsageLine("--theme-root <目录>", std::string("主题目录，默认 ") + cfg::kDefaultThemeRoot);
  out += UsageLine("--webroot <目录>", std::string("设备 Web 根，默认 ") + cfg::kDefaultWebRoot);
  return out;
}

std::string BuildUsage() {
  std::string out = "vorel-theme — iKuai WebUI 主题切换器\n\n用法:\n";
  for (const Command& c : Commands()) {
    std::string synopsis = "vorel-theme " + std::string(c.words.front());
    if (!c.args.empty()) synopsis += " " + std::string(c.args);
    out += UsageLine(synopsis, c.help);
  }
  // No extras are passed, so only the common flags are listed. The --trial line is added by hand
  // because here its text has to name the command it belongs to; the other extras appear in the
  // help of their own commands.
  return out + "\n选项:\n" + FlagLines({}) +
         UsageLine("--trial <时长>", "use 的试用时长（如 90s、2m，最长 1h）；到期未保留则自动恢复");
}

}  // namespace

const std::string& Usage() {
  static const std::string usage = BuildUsage();
  return usage;
}

std::string CommandHelp(std::string_view word) {
  const Command* c = FindCommand(word);
  if (c == nullptr) return Usage();
  // The word is printed as typed, so help for "rollback" says "rollback" although its row starts
  // with "disable".
  std::string out = "用法: vorel-theme " + std::string(word) + " [选项]";
  if (!c->args.empty()) out += " " + std::string(c->args);
  out += "\n" + std::string(c->help) + "\n\n选项:\n" + FlagLines(c->extras);
  // Needed because the parser stops at the first non-flag: in "use dark --trial 90s" the flag
  // would be left as a positional argument.
  if (!c->args.empty()) out += "\n选项须写在 " + std::string(c->args) + " 之前。\n";
  return out;
}

namespace {

// What is wrong with the positional arguments of a one-argument command; ""
// when nothing is.
std::string OneArgumentComplaint(const Context& ctx, const std::string& what) {
  if (ctx.args.empty()) return "缺少参数 " + what;
  if (ctx.args.size() > 1) {
    const std::string& extra = ctx.args[1];
    // A second argument that looks like a flag was probably put too late, as in "use dark --json",
    // so the message adds the ordering rule. A lone "-" is not a flag and gets the plain message.
    if (extra.size() > 1 && extra[0] == '-') {
      return "多余的参数: " + extra + "（选项须写在 " + what + " 之前）";
    }
    return "多余的参数: " + extra;
  }
  // A quoted empty string in the shell still counts as one argument, so the size checks above let
  // it through.
  if (ctx.args[0].empty()) return "参数 " + what + " 为空";
  return "";
}

}  // namespace

const std::string* OneArgument(const Context& ctx, std::string_view placeholder) {
  const std::string complaint = OneArgumentComplaint(ctx, std::string(placeholder));
  // The pointer refers into ctx.args and is valid only as long as ctx is.
  if (complaint.empty()) return &ctx.args[0];
  WriteErr(complaint + "\n\n" + CommandHelp(ctx.word));
  return nullptr;
}

int Main(const std::vector<std::string>& args) {
  // args[0] is the program's name, so the command word needs at least two entries.
  if (args.size() < 2) {
    WriteErr(Usage());
    return kExitUsage;
  }
  const std::string& word = args[1];

  // The lookup comes before parsing because the row decides which extra flags exist. A missing row
  // is not refused yet: "bogus --nope" complains about the flag first.
  const Command* command = FindCommand(word);
  bool json = false;
  bool overwrite = false;
  std::string output;
  std::string trial;
  std::string theme_root;
  std::string webroot;
  FlagSet flags(CommandHelp(word), stderr);
  flags.Bool(&json, "json", "以 JSON 输出");
  flags.String(&theme_root, "theme-root", "主题目录");
  flags.String(&webroot, "webroot", "设备 Web 根");
  // Registering just this command's extras makes "list --trial 90s" fail as an unknown flag
  // instead of being silently ignored.
  for (Extra e : command != nullptr ? command->extras : std::vector<Extra>{}) {
    if (e == Extra::kOverwrite) flags.Bool(&overwrite, "overwrite", "覆盖同名的已安装主题");
    if (e == Extra::kOutput) flags.String(&output, "o", "输出文件");
    if (e == Extra::kTrial) {
      flags.String(&trial, "trial", "试用时长（如 90s、2m）；到期未保留则恢复试用前的界面");
    }
  }
  // A request for help also ends here, with the same exit code as a parse error; the parser has
  // already written the text.
  if (flags.Parse({args.begin() + 2, args.end()}) != FlagSet::Outcome::kOk) return kExitUsage;

  cfg::Config config = cfg::Load();
  // An empty value counts as not given, so "--webroot=" keeps the loaded setting. The overrides
  // must precede the engine's construction, which takes both paths.
  if (!theme_root.empty()) config.ThemeRoot = theme_root;
  if (!webroot.empty()) config.WebRoot = webroot;
  theme::Engine engine = theme::New(config.ThemeRoot, config.WebRoot, router::FromConfig(config));

  if (command == nullptr) {
    WriteErr(Usage());
    return kExitUsage;
  }
  // Positional initialisation: the order must follow Context's fields. The context refers to
  // engine and config, which live in this frame until the handler returns.
  Context ctx{engine, config, json, flags.Args(), word, overwrite, output, trial};
  return command->handler(ctx);
}

}  // namespace vt::cli
