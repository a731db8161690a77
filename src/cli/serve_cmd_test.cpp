/*
 * Starts the serve command in death tests, each with a setting that makes start-up fail, and
 * checks the exit code, the message on standard error and the log file. The fixture supplies
 * temporary directories, a fake router and an engine; Run executes in the child process, and the
 * parent then inspects the files the child left.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "cfg/config.h"
#include "cli/commands.h"
#include "net/socket.h"
#include "theme/engine.h"
#include "theme/router_testutil.h"
#include "util/tempdir_testutil.h"

namespace vt::cli {
namespace {

using vt::testing::Exists;
using vt::testing::MakeDirs;
using vt::testing::ModeOf;
using vt::testing::ReadFileOr;
using vt::testing::TempDir;

struct ServeFixture {
  TempDir dir;
  cfg::Config config;
  // The initialiser uses dir, so dir must stay declared before it.
  theme::Engine engine =
      theme::New(dir / "store", dir / "www", std::make_shared<theme::testing::FakeRouter>());

  ServeFixture() {
    config.ListenAddr = "127.0.0.1";
    // Port 0 lets the system choose a free port; tests that need a bind failure replace it.
    config.Port = "0";
    config.ThemeRoot = engine.ThemeRoot;
    config.WebRoot = engine.WebRoot;
    config.DataDir = dir / "data";
  }
  // Ends the process with the command's exit code, as main() does.
  [[noreturn]] void Run() {
    Context ctx{engine, config, false, {}};
    // runServe keeps its signal watch and log file in statics. Calling it only in a child gives
    // each test fresh ones.
    std::exit(runServe(ctx));
  }
};

TEST(RunServeDeathTest, ListenFailureIsFatalAndLogged) {
  ServeFixture f;
  MakeDirs(f.config.DataDir);
  // Stays open until the test ends, so the daemon's bind to the same port has to fail.
  auto taken = net::Listener::Listen("127.0.0.1", "0");
  ASSERT_TRUE(taken.ok());
  f.config.Port = taken->LocalAddress().substr(taken->LocalAddress().rfind(':') + 1);
  const std::string addr = "127.0.0.1:" + f.config.Port;
  EXPECT_EXIT(
      f.Run(), ::testing::ExitedWithCode(1),
      "FATAL: 绑定 " + addr + " 失败: listen tcp " + addr + ": bind: address already in use");
  std::string log = ReadFileOr(f.config.LogPath());
  EXPECT_NE(log.find(" FATAL: 绑定 " + addr + " 失败: "), std::string::npos) << log;
  EXPECT_EQ(ModeOf(f.config.LogPath()), 0644u);
}

TEST(RunServeDeathTest, WithoutDataDirectoryLogsToStandardErrorOnly) {
  ServeFixture f;
  // The bracket is never closed, so the address is malformed and start-up fails without a port
  // conflict.
  f.config.Upstream = "http://[::1";
  EXPECT_EXIT(f.Run(), ::testing::ExitedWithCode(1), "FATAL: bad upstream \"http://\\[::1\"");
  // A missing data directory means no log file, and the command must not create the directory.
  EXPECT_FALSE(Exists(f.config.DataDir));
}

TEST(RunServeDeathTest, LogFileIsAppended) {
  ServeFixture f;
  MakeDirs(f.config.DataDir);
  vt::testing::WriteFile(f.config.LogPath(), "earlier line\n");
  f.config.Port = "not-a-port";
  EXPECT_EXIT(f.Run(), ::testing::ExitedWithCode(1), "FATAL: 绑定 ");
  std::string log = ReadFileOr(f.config.LogPath());
  // The earlier line is 13 characters with its newline; finding it intact shows that the file was
  // not truncated.
  EXPECT_EQ(log.substr(0, 13), "earlier line\n");
  EXPECT_NE(log.find("FATAL: 绑定 "), std::string::npos);
}

}  // namespace
}  // namespace vt::cli
