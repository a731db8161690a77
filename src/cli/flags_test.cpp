/*
 * Runs the flag parser on argument lists and checks the outcome, the parsed values, the leftover
 * arguments and the text written. ParseArgs does the work for both tests: it registers one boolean
 * and two text flags, parses, and captures the output stream in memory.
 */
#include "cli/flags.h"

#include <gtest/gtest.h>

namespace vt::cli {
namespace {

// The result of one parse, copied out so that it outlives the FlagSet.
struct Parsed {
  FlagSet::Outcome outcome;
  bool json = false;
  std::string root;
  std::vector<std::string> rest;
  std::string complaint;
};

Parsed ParseArgs(const std::vector<std::string>& args) {
  Parsed p;
  char* buf = nullptr;
  size_t len = 0;
  // The stream allocates buf itself; buf and len are reliable only after a flush or close. Hence
  // fclose comes before the copy, and free after it.
  FILE* out = open_memstream(&buf, &len);
  {
    FlagSet flags("<help>\n", out);
    // Registered so that the set has a second text flag; its value is not returned.
    std::string webroot;
    flags.Bool(&p.json, "json", "以 JSON 输出");
    flags.String(&p.root, "theme-root", "主题目录");
    flags.String(&webroot, "webroot", "设备 Web 根");
    p.outcome = flags.Parse(args);
    p.rest = flags.Args();
  }
  fclose(out);
  p.complaint.assign(buf, len);
  free(buf);
  return p;
}

using O = FlagSet::Outcome;

// The rows cover both dash styles, values after "=" or in the next argument, what ends the flags,
// and malformed input. {"dark", "--json"} leaves json false, because "dark" already ended the
// flags.
TEST(FlagSetTest, Table) {
  struct Case {
    std::vector<std::string> args;
    O outcome;
    bool json;
    std::string root;
    std::vector<std::string> rest;
  } cases[] = {
      {{}, O::kOk, false, "", {}},
      {{"--json", "dark"}, O::kOk, true, "", {"dark"}},
      {{"-json", "dark"}, O::kOk, true, "", {"dark"}},
      {{"dark", "--json"}, O::kOk, false, "", {"dark", "--json"}},
      {{"--json=false"}, O::kOk, false, "", {}},
      {{"--json=T", "-", "x"}, O::kOk, true, "", {"-", "x"}},
      {{"--theme-root", "/a", "x"}, O::kOk, false, "/a", {"x"}},
      {{"--theme-root=/b"}, O::kOk, false, "/b", {}},
      {{"--theme-root", "--json"}, O::kOk, false, "--json", {}},
      {{"--theme-root="}, O::kOk, false, "", {}},
      {{"--", "--json"}, O::kOk, false, "", {"--json"}},
      {{"--bogus"}, O::kError, false, "", {}},
      {{"--json=maybe"}, O::kError, false, "", {}},
      {{"--theme-root"}, O::kError, false, "", {}},
      {{"---json"}, O::kError, false, "", {}},
      {{"-=x"}, O::kError, false, "", {}},
      {{"-h"}, O::kHelp, false, "", {}},
      {{"--help"}, O::kHelp, false, "", {}},
  };
  for (const auto& c : cases) {
    std::string label;
    for (const auto& a : c.args) label += a + " ";
    Parsed p = ParseArgs(c.args);
    EXPECT_EQ(p.outcome, c.outcome) << label;
    // After an error or a help request only the outcome and the trailing help text are checked, so
    // the other columns of those rows have no effect.
    if (c.outcome != O::kOk) {
      EXPECT_TRUE(p.complaint.ends_with("<help>\n")) << label;
      continue;
    }
    EXPECT_EQ(p.json, c.json) << label;
    EXPECT_EQ(p.root, c.root) << label;
    EXPECT_EQ(p.rest, c.rest) << label;
    EXPECT_EQ(p.complaint, "") << label;
  }
}

// The complaint repeats the dashes the user typed but drops an attached value: "-bogus=1" is
// reported as "-bogus".
TEST(FlagSetTest, ComplaintsNameTheFlagAsWritten) {
  const struct {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {{"--bogus"}, "未知选项: --bogus\n\n<help>\n"},
      {{"-bogus=1"}, "未知选项: -bogus\n\n<help>\n"},
      {{"-theme-root"}, "选项 -theme-root 缺少值\n\n<help>\n"},
      {{"--json=maybe"}, "选项 --json 的值无效: \"maybe\"（应为 true 或 false）\n\n<help>\n"},
      {{"---json"}, "选项格式错误: ---json\n\n<help>\n"},
      {{"-h"}, "<help>\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseArgs(c.args).complaint, c.want) << c.args[0];
}

}  // namespace
}  // namespace vt::cli
