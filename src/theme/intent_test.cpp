/*
 * Checks that an intent record survives encoding and decoding, and that decoding refuses names
 * that do not belong to the change. Both tests start from the switch record that ASwitch builds.
 * The spoiled records go through EncodeIntent, which does not check what it writes, so the bad
 * value reaches the decoder.
 */
#include "theme/intent.h"

#include <gtest/gtest.h>

namespace vt::theme {
namespace {

// A valid record with both shapes of entry: one replaces a live item, the other adds an item whose
// parent directory the change creates. The tests index the entries by position, so their order
// matters.
Intent ASwitch() {
  Intent in;
  in.op = IntentOp::kApply;
  in.target = "blue";
  in.entries = {{.item = "static",
                 .aside = "static.rollback",
                 .incoming = "static.incoming",
                 .existed = true,
                 .made = {}},
                {.item = "json/extra/a.json",
                 .aside = "json/extra/a.json.theme-prev",
                 .incoming = "json/extra/a.json.incoming",
                 .existed = false,
                 .made = {"json/extra"}}};
  return in;
}

TEST(IntentTest, ReadsBackWhatItWrites) {
  Intent in = ASwitch();
  in.committed = true;
  const std::string text = EncodeIntent(in);
  // The whole text is pinned, including key order, the final newline, and the absence of source
  // and base when unused.
  EXPECT_EQ(text,
            R"({"op":"switch","target":"blue","committed":true,"entries":[)"
            R"({"item":"static","aside":"static.rollback","incoming":"static.incoming",)"
            R"("existed":true,"made":[]},{"item":"json/extra/a.json",)"
            R"("aside":"json/extra/a.json.theme-prev","incoming":"json/extra/a.json.incoming",)"
            R"("existed":false,"made":["json/extra"]}],"staging":""})"
            "\n");
  auto back = DecodeIntent(text);
  ASSERT_TRUE(back.ok()) << back.error().message();
  // Encoding again compares the fields through their text, without an equality operator on Intent.
  EXPECT_EQ(EncodeIntent(*back), text);

  // The end of a trial puts a saved copy back.
  in.entries[1].source = ".trial-web/json/extra/a.json";
  auto saved = DecodeIntent(EncodeIntent(in));
  ASSERT_TRUE(saved.ok()) << saved.error().message();
  EXPECT_EQ(saved->entries[1].source, ".trial-web/json/extra/a.json");
}

// Recovery removes and renames what a record names, so a record naming
// anything but the engine's own names beside the entries it changes is
// refused whole.
TEST(IntentTest, RefusesNamesOutsideTheChange) {
  // Each case expects the exact message, which shows which check refused the record.
  // ".trial-web/../dark/www" has the right prefix but fails as a path; ".removed-x" has the wrong
  // prefix for an install.
  const std::pair<std::string, std::function<void(Intent&)>> cases[] = {
      {"变更记录无效: target ../x", [](Intent& in) { in.target = "../x"; }},
      {"变更记录无效: target official", [](Intent& in) { in.target = "official"; }},
      {"变更记录无效: item /etc", [](Intent& in) { in.entries[0].item = "/etc"; }},
      {"变更记录无效: item ../www", [](Intent& in) { in.entries[0].item = "../www"; }},
      {"变更记录无效: item ./static", [](Intent& in) { in.entries[0].item = "./static"; }},
      {"变更记录无效: item static.rollback/x",
       [](Intent& in) { in.entries[0].item = "static.rollback/x"; }},
      {"变更记录无效: aside lib", [](Intent& in) { in.entries[0].aside = "lib"; }},
      {"变更记录无效: aside index.html.rollback",
       [](Intent& in) { in.entries[0].aside = "index.html.rollback"; }},
      {"变更记录无效: incoming static.rollback",
       [](Intent& in) { in.entries[0].incoming = "static.rollback"; }},
      {"变更记录无效: made json/extra/a.json",
       [](Intent& in) { in.entries[1].made = {"json/extra/a.json"}; }},
      {"变更记录无效: made lib", [](Intent& in) { in.entries[1].made = {"lib"}; }},
      {"变更记录无效: source .trial-web/../dark/www",
       [](Intent& in) { in.entries[1].source = ".trial-web/../dark/www"; }},
      {"变更记录无效: source dark/www/json",
       [](Intent& in) { in.entries[1].source = "dark/www/json"; }},
      {"变更记录无效: source .trial-web/a",
       [](Intent& in) { in.entries[1].source = ".trial-web/a", in.entries[1].incoming = ""; }},
      {"变更记录无效: staging ../dark",
       [](Intent& in) { in.op = IntentOp::kInstall, in.staging = "../dark"; }},
      {"变更记录无效: staging dark",
       [](Intent& in) { in.op = IntentOp::kRemove, in.staging = "dark"; }},
      {"变更记录无效: staging .removed-x",
       [](Intent& in) { in.op = IntentOp::kInstall, in.staging = ".removed-x"; }},
  };
  for (const auto& [want, spoil] : cases) {
    // A fresh copy each time, so one case's damage does not reach the next.
    Intent in = ASwitch();
    spoil(in);
    auto got = DecodeIntent(EncodeIntent(in));
    // An accepted record gives an empty string, which matches no expected message.
    EXPECT_EQ(got.ok() ? "" : got.error().message(), want);
  }
  // The same entries are valid for a restore, and "official", refused above as a switch target, is
  // what it requires.
  Intent restore = ASwitch();
  restore.op = IntentOp::kRestore;
  restore.target = "official";
  EXPECT_TRUE(DecodeIntent(EncodeIntent(restore)).ok());
  // The op is judged before the later fields are read, so the missing committed, entries and
  // staging do not change the message.
  EXPECT_EQ(DecodeIntent(R"({"op":"format","target":"x"})").error().message(),
            "变更记录无效: op format");
}

}  // namespace
}  // namespace vt::theme
