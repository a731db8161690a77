#include "router/adapter.h"

#include <gtest/gtest.h>

#include "http/peer_testutil.h"
#include "util/tempdir_testutil.h"

namespace vt::router {
namespace {

using vt::http::testing::Answer;
using vt::http::testing::Peer;
using vt::http::testing::StringRequest;

// The adapter the settings make asks the configured entry page and runs the
// first configured control program that exists: every call goes where the
// settings point, none to the router's defaults.
TEST(AdapterTest, GoesWhereTheSettingsPoint) {
  vt::testing::TempDir tmp;
  auto peer = Peer::Answering([](const StringRequest& req) {
    if (req.target() == "/ui/") return Answer(200, R"(<script src="app.js"></script>)");
    return Answer(404);
  });
  const std::string program = tmp / "nginx";
  vt::testing::WriteFile(program, "#!/bin/sh\necho \"$@\" >> " + (tmp / "calls") + "\n", 0755);
  cfg::Config config;
  config.ProbeURL = peer->url() + "/ui/";
  config.WebServers = (tmp / "openresty") + ":" + program;
  std::shared_ptr<theme::RouterPort> router = FromConfig(config);

  const theme::EntryAnswer answer = router->Probe();
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.http, 200);
  EXPECT_EQ(router->CheckEntry().message(), "入口页面引用的 app.js 返回 HTTP 404");
  std::vector<std::string> asked;
  for (const StringRequest& req : peer->requests()) asked.emplace_back(req.target());
  EXPECT_EQ(asked, (std::vector<std::string>{"/ui/", "/ui/", "/ui/app.js"}));

  EXPECT_TRUE(router->Reload().ok());
  EXPECT_EQ(vt::testing::ReadFileOr(tmp / "calls"), "-t\n-s reload\n");

  EXPECT_GT(*router->FreeKB(tmp.path()), 0);
  EXPECT_FALSE(router->FreeKB(tmp / "no/such/dir").ok());
}

}  // namespace
}  // namespace vt::router
