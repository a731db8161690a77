// The executable's entry: the command word, the flags, the settings, one
// engine, and the handler of the command from one table.
#pragma once

#include <string>
#include <vector>

#include "cfg/config.h"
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
// `placeholder` in messages): that argument, or a usage error for none, an
// empty one or more than one (a flag after it included: flags come first).
const std::string& OneArgument(const Context& ctx, std::string_view placeholder);
// Writes complaint and the command's help to standard error, in both modes,
// and ends the process with code 2.
[[noreturn]] void UsageError(const Context& ctx, const std::string& complaint);

// Runs the process arguments; returns the exit code (or exits on `fail`).
int Main(const std::vector<std::string>& args);

// Handlers.
void runStatus(Context& ctx);
void runList(Context& ctx);
void runShow(Context& ctx);
void runUse(Context& ctx);
void runEnable(Context& ctx);
void runDisable(Context& ctx);
void runRestore(Context& ctx);
void runEnsure(Context& ctx);
// "use --trial <duration> <name>", reached from runUse.
void runUseTrial(Context& ctx);
void runConfirm(Context& ctx);
void runRevert(Context& ctx);
void runInstall(Context& ctx);
void runRemove(Context& ctx);
void runCheck(Context& ctx);
void runPack(Context& ctx);
void runServe(Context& ctx);

// The line of the text status for a running trial.
std::string TrialLine(const theme::TrialStatus& trial);

// Points the engine's hooks at the router described by the settings.
void WireRouterHooks(theme::Engine& engine, const cfg::Config& config);

}  // namespace vt::cli
