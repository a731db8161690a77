// The command-line flag parser: the common single-or-double-dash convention
// (-json and --json are one flag; a text flag takes the next argument or the
// text after "="; a boolean flag takes no separate value; "--" ends the flags;
// the first non-flag argument, or "-" alone, ends them too). It reports
// errors instead of exiting, writing its complaints, each followed by the
// command's help text, to the given stream.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace vt::cli {

class FlagSet {
 public:
  // help: the command's help text, written for -h and after a complaint.
  FlagSet(std::string help, FILE* out) : help_(std::move(help)), out_(out) {}

  void Bool(bool* target, std::string name, std::string usage);
  void String(std::string* target, std::string name, std::string usage);

  enum class Outcome { kOk, kError, kHelp };
  // Parses args (those after the command word). On kError the complaint and
  // the help text, on kHelp the help text alone, have been written out.
  Outcome Parse(const std::vector<std::string>& args);
  // The arguments left after the flags.
  const std::vector<std::string>& Args() const { return rest_; }

 private:
  struct Flag {
    std::string name;
    std::string usage;
    bool* bool_target = nullptr;
    std::string* string_target = nullptr;
  };
  const Flag* Find(const std::string& name) const;
  void Fail(const std::string& message);
  void PrintUsage();

  std::string help_;
  FILE* out_;
  std::vector<Flag> flags_;
  std::vector<std::string> rest_;
};

// true, false and their usual spellings ("1", "t", "TRUE", "f", "False", ...).
bool ParseBool(const std::string& text, bool* value);

}  // namespace vt::cli
