/*
 * Parses flags into variables the caller registered. Bool and String record a name with a target
 * pointer; Parse then walks the arguments from the left, writes through those pointers and keeps
 * what follows the flags for Args. Registration therefore comes first, and the targets must
 * outlive Parse. Targets set before an error keep their new values.
 */
#include "cli/flags.h"

#include "util/text.h"

namespace vt::cli {

// Accepts just the listed spellings; for other text, such as "yes" or "", it returns false and
// leaves *value alone.
bool ParseBool(const std::string& text, bool* value) {
  static const char* const kTrue[] = {"1", "t", "T", "TRUE", "true", "True"};
  static const char* const kFalse[] = {"0", "f", "F", "FALSE", "false", "False"};
  for (const char* t : kTrue) {
    if (text == t) return *value = true, true;
  }
  for (const char* f : kFalse) {
    if (text == f) return *value = false, true;
  }
  return false;
}

void FlagSet::Bool(bool* target, std::string name, std::string usage) {
  flags_.push_back({std::move(name), std::move(usage), target, nullptr});
}

void FlagSet::String(std::string* target, std::string name, std::string usage) {
  flags_.push_back({std::move(name), std::move(usage), nullptr, target});
}

const FlagSet::Flag* FlagSet::Find(const std::string& name) const {
  for (const Flag& f : flags_) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

void FlagSet::PrintUsage() {
  fputs(help_.c_str(), out_);
  fflush(out_);
}

void FlagSet::Fail(const std::string& message) {
  fputs((message + "\n\n").c_str(), out_);
  PrintUsage();
}

FlagSet::Outcome FlagSet::Parse(const std::vector<std::string>& args) {
  size_t i = 0;
  while (i < args.size()) {
    const std::string& s = args[i];
    // An empty argument, a lone "-" or a word without a dash is the first positional one.
    if (s.size() < 2 || s[0] != '-') break;
    size_t minuses = 1;
    if (s[1] == '-') {
      minuses = 2;
      if (s.size() == 2) {  // "--" ends the flags
        ++i;
        break;
      }
    }
    std::string name = s.substr(minuses);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      Fail("选项格式错误: " + s);
      return Outcome::kError;
    }
    ++i;
    bool has_value = false;
    std::string value;
    // The search can start at 1 because a leading "=" was refused above. "theme-root=/b" splits at
    // 10, and later "=" signs stay in the value.
    size_t eq = name.find('=', 1);
    if (eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      has_value = true;
    }
    const Flag* flag = Find(name);
    // Help is tried only after the lookup fails, so a registered "h" or "help" would win.
    if (flag == nullptr) {
      if (name == "help" || name == "h") {
        PrintUsage();
        return Outcome::kHelp;
      }
      Fail("未知选项: " + s.substr(0, minuses) + name);
      return Outcome::kError;
    }
    if (flag->bool_target) {
      if (!has_value) {
        *flag->bool_target = true;
      } else if (!ParseBool(value, flag->bool_target)) {
        Fail("选项 " + s.substr(0, minuses) + name + " 的值无效: " + Quote(value) +
             "（应为 true 或 false）");
        return Outcome::kError;
      }
      continue;
    }
    // The next argument is taken whatever it looks like: "--theme-root --json" sets the root to
    // "--json".
    if (!has_value && i < args.size()) {
      value = args[i++];
      has_value = true;
    }
    if (!has_value) {
      Fail("选项 " + s.substr(0, minuses) + name + " 缺少值");
      return Outcome::kError;
    }
    *flag->string_target = value;
  }
  rest_.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return Outcome::kOk;
}

}  // namespace vt::cli
