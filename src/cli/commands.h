// The executable's entry: the command word, the flags, the settings, one
// engine, and the handler of the command from one table.
#pragma once

#include <string>
#include <vector>

#include "cfg/config.h"
#include "cli/output.h"
#include "theme/engine.h"

namespace vt::cli {

inline constexpr char kVersion[] = VOREL_VERSION;

// What every handler receives.
struct Context {
  theme::Engine& engine;
  const cfg::Config& config;  // after the flag overrides
  bool json;
  std::vector<std::string> args;  // positional arguments after the flags
  std::string word{};             // the command word
  bool overwrite = false;         // --overwrite, a flag of "install" alone
  std::string output{};           // -o, a flag of "pack" alone
  std::string trial{};            // --trial <duration>, a flag of "use" alone
};

// The usage text, written to standard error; built from the command table,
// so every command is in it.
const std::string& Usage();
// One command's help, for -h and usage errors: its synopsis and purpose, and
// its flags in the usage's form. The usage text for an unknown word.
std::string CommandHelp(std::string_view word);

// For the commands that take exactly one positional argument (named by
// `placeholder` in messages): that argument; or, for none, an empty one or
// more than one (a flag after it included: flags come first), nullptr once
// the complaint and the command's help are on standard error, in both modes
// (the handler returns kExitUsage).
[[nodiscard]] const std::string* OneArgument(const Context& ctx, std::string_view placeholder);

// Runs the process arguments; returns the exit code.
int Main(const std::vector<std::string>& args);

// Handlers; each returns the process's exit code.
int runStatus(Context& ctx);
int runList(Context& ctx);
int runShow(Context& ctx);
int runUse(Context& ctx);
int runEnable(Context& ctx);
int runDisable(Context& ctx);
int runRestore(Context& ctx);
int runEnsure(Context& ctx);
// "use --trial <duration> <name>", reached from runUse.
int runUseTrial(Context& ctx);
int runConfirm(Context& ctx);
int runRevert(Context& ctx);
int runInstall(Context& ctx);
int runRemove(Context& ctx);
int runCheck(Context& ctx);
int runPack(Context& ctx);
int runServe(Context& ctx);

// The line of the text status for a running trial.
std::string TrialLine(const theme::TrialStatus& trial);

}  // namespace vt::cli
