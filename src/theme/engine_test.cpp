/*
 * Checks what an engine reports about its store and how state reaches the disk, with a temporary
 * directory holding both roots and a fake router in place of the device. The state tests lay
 * entries by hand or through Store and then ask the engine, which reads the disk afresh, so one
 * engine can follow several changes within a test. The fake's settable probe answers and call
 * counters cover the router's side.
 */
#include "theme/engine.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "theme/router_testutil.h"
#include "theme/store.h"
#include "theme/web_change.h"
#include "util/tempdir_testutil.h"

namespace vt::theme {
namespace {

using vt::testing::MakeDirs;
using vt::testing::MakeLink;
using vt::testing::ModeOf;
using vt::testing::ReadFileOr;
using vt::testing::TempDir;
using vt::testing::WriteFile;
using vt::theme::testing::FakeRouter;

class EngineStateTest : public ::testing::Test {
 protected:
  EngineStateTest() : engine_(New(tmp_ / "store", tmp_ / "www", router_)) {}
  // Members are built in declaration order, and engine_ is made from tmp_ and router_, so both
  // must stay above it. The fake is shared with engine_: a probe answer set in a test reaches the
  // next Status call.
  TempDir tmp_;
  std::shared_ptr<FakeRouter> router_ = std::make_shared<FakeRouter>();
  Engine engine_;
};

TEST_F(EngineStateTest, NewTouchesNothing) {
  EXPECT_FALSE(vt::testing::Exists(tmp_ / "store"));
  EXPECT_EQ(engine_.ThemeRoot, tmp_ / "store");
  EXPECT_EQ(router_->reloads + router_->probes + router_->entry_checks, 0);
}

TEST_F(EngineStateTest, CurrentFollowsTheActiveLink) {
  const std::string active = tmp_ / "store/active";
  EXPECT_EQ(engine_.Current(), "official");  // no store at all

  MakeDirs(tmp_ / "store");
  WriteFile(active, "dark");
  EXPECT_EQ(engine_.Current(), "official");  // a regular file is no link

  const std::pair<std::string, std::string> cases[] = {
      {tmp_ / "store/dark", "dark"},  // dangling: the name all the same
      {"/x/themes/blue/", "blue"},    // trailing separator
      {"relative/green", "green"},    //
      {"/", "official"},              // empty last element
      {".", "official"},
  };
  // The first round removes the regular file written above, later rounds the previous link, since
  // a symlink cannot be made over an existing name.
  for (const auto& [target, want] : cases) {
    ::unlink(active.c_str());
    MakeLink(target, active);
    EXPECT_EQ(engine_.Current(), want) << target;
  }
}

TEST_F(EngineStateTest, StateFilesAreTrimmedWhenRead) {
  WriteFile(tmp_ / "store/enabled", "  dark \n\n");
  EXPECT_EQ(engine_.Desired(), "dark");
  EXPECT_TRUE(engine_.Enabled());
  // White space alone trims to an empty name, which counts as no chosen theme, just like an empty
  // file.
  WriteFile(tmp_ / "store/enabled", " \t\n");
  EXPECT_FALSE(engine_.Enabled());
  WriteFile(tmp_ / "store/enabled", "");
  EXPECT_FALSE(engine_.Enabled());
  // No `last` file was written here: a missing state file reads as empty, not as an error.
  EXPECT_EQ(engine_.LastTheme(), "");
}

TEST_F(EngineStateTest, WriteStateCreatesTheStoreAndReplacesWhole) {
  ::umask(022);
  ASSERT_TRUE(Store(engine_.ThemeRoot).writeState("last", "blue").ok());
  EXPECT_EQ(ReadFileOr(tmp_ / "store/last"), "blue\n");
  // The umask set above makes these exact modes independent of the environment the test runs in.
  EXPECT_EQ(ModeOf(tmp_ / "store/last"), 0644u);
  EXPECT_EQ(ModeOf(tmp_ / "store"), 0755u);

  // A reader holding the old file keeps seeing the old content: the new one
  // arrives by rename, never by truncating in place.
  int fd = ::open((tmp_ / "store/last").c_str(), O_RDONLY);
  ASSERT_TRUE(Store(engine_.ThemeRoot).writeState("last", "green").ok());
  char buf[16] = {};
  // "blue\n" is 5 bytes; a rewrite in place would let this descriptor read the 6 bytes of
  // "green\n". The zeroed 16-byte buffer keeps the text terminated for the comparison below.
  ASSERT_EQ(::read(fd, buf, sizeof buf), 5);
  ::close(fd);
  EXPECT_STREQ(buf, "blue\n");
  EXPECT_EQ(ReadFileOr(tmp_ / "store/last"), "green\n");
  EXPECT_EQ(vt::testing::TreeListing(tmp_ / "store"), "f last green\n\n");  // no temporary left
}

TEST_F(EngineStateTest, WriteActiveReplacesTheLink) {
  ASSERT_TRUE(Store(engine_.ThemeRoot).writeActive("dark").ok());
  EXPECT_EQ(engine_.Current(), "dark");
  // The second write meets an existing link, the case in which a plain symlink call would fail.
  ASSERT_TRUE(Store(engine_.ThemeRoot).writeActive("blue").ok());
  EXPECT_EQ(engine_.Current(), "blue");
  EXPECT_EQ(vt::testing::TreeListing(tmp_ / "store"),
            "l active -> " + (tmp_ / "store/blue") + "\n");
}

TEST_F(EngineStateTest, WriteActiveOverANonEmptyDirectoryNamesSymlink) {
  // A non-empty directory can be neither unlinked nor replaced by a rename, so the link cannot
  // take its place and the error must name both paths, target first.
  WriteFile(tmp_ / "store/active/x", "x");
  Error err = Store(engine_.ThemeRoot).writeActive("dark");
  EXPECT_EQ(err.message(),
            "symlink " + (tmp_ / "store/dark") + " " + (tmp_ / "store/active") + ": file exists");
}

TEST_F(EngineStateTest, StatusOfAMissingStore) {
  router_->probe_code = 0;
  Status s = engine_.Status();
  // The whole text is compared, so it also pins that an empty last theme and an absent trial leave
  // no key behind.
  EXPECT_EQ(
      EncodeJSON(ToJson(s), false),
      "{\"current\":\"official\",\"theme_root\":\"" + (tmp_ / "store") + "\",\"web_root\":\"" +
          (tmp_ / "www") +
          "\",\"stock_backup\":false,\"entry_http\":0,\"entry_ok\":false,\"enabled\":false}\n");
}

TEST_F(EngineStateTest, StatusVerdictAndLast) {
  // An empty `official` directory is enough for StockBackup to be true.
  MakeDirs(tmp_ / "store/official");
  WriteFile(tmp_ / "store/last", "dark\n");
  // Single codes pass, not ranges: 200 and 302 are healthy, while their neighbours 204 and 301 are
  // not.
  const std::pair<int, bool> verdicts[] = {
      {200, true}, {302, true}, {204, false}, {301, false}, {0, false}};
  for (const auto& [code, ok] : verdicts) {
    router_->probe_code = code;
    Status s = engine_.Status();
    EXPECT_EQ(s.EntryHTTP, code);
    EXPECT_EQ(s.EntryOK, ok) << code;
    EXPECT_TRUE(s.StockBackup);
    EXPECT_EQ(s.Last, "dark");
  }
}

// The one probe gives both the verdict and the status the entry page
// answered; the latter shows in JSON only when the verdict does not already
// say it.
TEST_F(EngineStateTest, StatusTakesTheEntryAnswer) {
  const std::tuple<int, int, bool, std::string> cases[] = {
      // verdict, status answered, entry_ok, the keys after "enabled"
      {200, 200, true, ""},
      {302, 302, true, ""},
      {204, 204, false, ""},
      {0, 404, false, R"(,"entry_http_status":404)"},
      {0, 500, false, R"(,"entry_http_status":500)"},
      {0, 0, false, ""},
  };
  for (const auto& [status, http, ok, tail] : cases) {
    router_->probe_code = status;
    router_->probe_http = http;
    Status s = engine_.Status();
    EXPECT_EQ(s.EntryHTTP, status);
    EXPECT_EQ(s.EntryOK, ok) << http;
    const std::string json = EncodeJSON(ToJson(s), false);
    const std::string after = R"("enabled":false)";
    // Compares everything after the "enabled" key. This works because the store has no last theme
    // and no trial, whose keys would otherwise add to the tail.
    EXPECT_EQ(json.substr(json.find(after) + after.size()), tail + "}\n") << http;
  }
  // The entry page is asked once per status, not twice.
  EXPECT_EQ(router_->probes, static_cast<int>(std::size(cases)));
}

// The engine and the changes it makes log through LogTo.
TEST_F(EngineStateTest, LogfGoesThroughTheHookOnlyWhenSet) {
  std::vector<std::string> lines;
  ChangeEnv env{Store(engine_.ThemeRoot), engine_.WebRoot, router_,
                [&](const std::string& line) { lines.push_back(line); }};
  env.logf("已切换到主题 %s (入口 HTTP %d)", "dark", 200);
  EXPECT_EQ(lines, std::vector<std::string>{"已切换到主题 dark (入口 HTTP 200)"});
  env.log = nullptr;
  // Calling an empty std::function throws, so the hook has to be tested before the call.
  env.logf("nothing %d", 1);  // must not crash
}

}  // namespace
}  // namespace vt::theme
