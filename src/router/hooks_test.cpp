/*
 * Runs the probe against loopback peers that answer, redirect, talk nonsense, stay silent or do
 * not exist, and the reload against small shell scripts that log how they were called. Several
 * probe tests also count the requests or connections the peer saw, since that shows how many
 * attempts were made. The reload tests share a fixture whose temporary directory holds both the
 * scripts and their log.
 */
#include "router/hooks.h"

#include <gtest/gtest.h>

#include <atomic>

#include "http/peer_testutil.h"
#include "util/tempdir_testutil.h"

namespace vt::router {
namespace {

using vt::http::testing::Answer;
using vt::http::testing::Peer;
using vt::http::testing::StringRequest;
using vt::net::Socket;

// As many attempts and the same timeout as the defaults, but a short pause: the five pauses of a
// probe that fails throughout take 50 ms instead of 3 s.
const ProbePolicy kQuick{6, std::chrono::milliseconds(10), std::chrono::milliseconds(4000)};

TEST(ProbeTest, AnswersTable) {
  const std::tuple<std::string, int, int, size_t> cases[] = {
      // name, status answered, probe result, requests at least
      {"200", 200, 200, 1},
      {"204 at once", 204, 204, 1},
      {"302 without location", 302, 302, 1},
      {"301 without location", 301, 301, 1},
      {"404 forever", 404, 0, 6},
      {"500 forever", 500, 0, 6},
  };
  for (const auto& [name, status, want, min_requests] : cases) {
    // The init-capture copies the value, because a structured binding cannot be captured by its
    // plain name before C++20.
    auto peer = Peer::Answering([status = status](const StringRequest&) { return Answer(status); });
    EXPECT_EQ(probeURL(peer->url() + "/", kQuick), want) << name;
    // Counted before probeAnswer below sends requests of its own to the same peer.
    EXPECT_GE(peer->requests().size(), min_requests) << name;
    // The answer behind the verdict is the status the page gave, counted or not.
    const theme::EntryAnswer answer = probeAnswer(peer->url() + "/", kQuick);
    EXPECT_EQ(answer.status, want) << name;
    EXPECT_EQ(answer.http, status) << name;
  }
}

TEST(ProbeTest, AnswerKeepsTheLastStatusThatCame) {
  // 500, then nothing (the connection closed unanswered), then 404.
  std::atomic<int> n{0};
  Peer peer([&](Socket& s, boost::beast::flat_buffer&) {
    char buf[512];
    boost::beast::error_code ec;
    s.ReadSome(buf, sizeof buf, ec);
    // Each attempt arrives on a new connection, so i is the attempt's index: 0 is answered with
    // 500, 1 is dropped without an answer, 2 gets 404.
    const int i = n++;
    if (i == 1) return;
    const std::string answer = std::string("HTTP/1.1 ") + (i == 0 ? "500" : "404") +
                               " X\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    s.WriteSome(answer.data(), answer.size(), ec);
  });
  const theme::EntryAnswer answer = probeAnswer(
      peer.url() + "/", {3, std::chrono::milliseconds(1), std::chrono::milliseconds(2000)});
  // Neither 500 nor 404 lies within 200 to 399, so the verdict stays 0 although two answers came.
  EXPECT_EQ(answer.status, 0);
  EXPECT_EQ(answer.http, 404);
  EXPECT_EQ(n, 3);
}

TEST(ProbeTest, AnswerThatIsNotHttpFailsEveryAttempt) {
  std::atomic<int> connections{0};
  Peer peer([&](Socket& s, boost::beast::flat_buffer&) {
    ++connections;
    static const char kGarbage[] = "not http\r\n\r\n";
    boost::beast::error_code ec;
    // The size of the array counts the terminating null, which is not sent.
    s.WriteSome(kGarbage, sizeof kGarbage - 1, ec);
  });
  EXPECT_EQ(probeURL(peer.url() + "/", kQuick), 0);
  // An answer that cannot be parsed is retried like a refused status, up to the six attempts of
  // kQuick.
  EXPECT_EQ(connections, 6);
}

TEST(ProbeTest, FollowsARedirectToItsAnswer) {
  auto peer = Peer::Answering([](const StringRequest& req) {
    if (req.target() == "/login") return Answer(200, "login page");
    return Answer(302, "", {{"Location", "/login"}});
  });
  EXPECT_EQ(probeURL(peer->url() + "/", kQuick), 200);
  // Both requests belong to one attempt: the redirect is followed inside it, and the 200 at its
  // end is what counts.
  EXPECT_EQ(peer->requests().size(), 2u);
}

// A chain that never ends must count as a failed request. Were its last 302 taken as the answer,
// it would fall within 200 to 399 and be accepted, as the 302 without a location is.
TEST(ProbeTest, EndlessRedirectsFailEachAttempt) {
  auto peer = Peer::Answering([](const StringRequest&) {
    return Answer(302, "", {{"Location", "/again"}});
  });
  EXPECT_EQ(probeURL(peer->url() + "/", {2, std::chrono::milliseconds(1), std::chrono::seconds(4)}),
            0);
  EXPECT_EQ(peer->requests().size(), 2u * 11);  // the first request and ten redirects, twice
}

TEST(ProbeTest, ReadsAtMostA4KBodyAndSendsNoCredentials) {
  auto peer =
      Peer::Answering([](const StringRequest&) { return Answer(200, std::string(1 << 20, 'x')); });
  // The body of 1 MiB is far over the probe's limit of 4096 bytes, yet the status counts. The
  // single request below shows that the cut-off body did not cause a retry.
  EXPECT_EQ(probeURL(peer->url() + "/", kQuick), 200);
  auto requests = peer->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].find(boost::beast::http::field::cookie), requests[0].end());
}

TEST(ProbeTest, NothingListeningGivesZero) {
  std::string url = "http://127.0.0.1:" + std::to_string(vt::http::testing::DeadPort()) + "/";
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(probeURL(url, kQuick), 0);
  EXPECT_EQ(probeAnswer(url, kQuick).http, 0);
  // Two probes of six attempts each must fit in here, less time than a single request's timeout of
  // 4 s, so a refused connection has to fail at once instead of waiting.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST(ProbeTest, APeerThatNeverAnswersIsBoundedByTheTimeLimit) {
  // Reads until the peer is torn down, answering nothing.
  Peer peer([](Socket& s, boost::beast::flat_buffer&) {
    char buf[512];
    boost::beast::error_code ec;
    while (!ec) s.ReadSome(buf, sizeof buf, ec);
  });
  // With a single attempt the time measured is that of one timeout, 300 ms. The lower bound leaves
  // some slack for the clock, and the upper one shows that the wait ends.
  ProbePolicy one{1, std::chrono::milliseconds(0), std::chrono::milliseconds(300)};
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(probeURL(peer.url() + "/", one), 0);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(250));
  EXPECT_LT(took, std::chrono::seconds(3));
}

// Keeps the control programs and the log of their calls in one temporary directory, so each test
// starts with no program and no log.
class ReloadTest : public ::testing::Test {
 protected:
  // A control program that records its arguments and answers with `exit_t`
  // for "-t" and `exit_reload` for "-s reload".
  std::string Program(const std::string& name, int exit_t, int exit_reload,
                      const std::string& output = "") {
    std::string p = tmp_ / name;
    // Each call appends its arguments to the log as one line. The output serves as printf's
    // format, so a "\\n" written in a test reaches the shell as \n and is printed as a line break.
    testing::WriteFile(p,
                       "#!/bin/sh\necho \"$@\" >> " + (tmp_ / "calls") + "\nprintf '" + output +
                           "'\nif [ \"$1\" = -t ]; then exit " + std::to_string(exit_t) +
                           "; fi\nexit " + std::to_string(exit_reload) + "\n",
                       0755);
    return p;
  }
  // A log that no program has created reads as "<missing>", which tells "never called" from an
  // empty log.
  std::string Calls() { return testing::ReadFileOr(tmp_ / "calls"); }
  testing::TempDir tmp_;
};

TEST_F(ReloadTest, NoProgramMeansNothingToDo) {
  EXPECT_TRUE(reloadWith({tmp_ / "openresty", tmp_ / "nginx"}).ok());
  EXPECT_EQ(Calls(), "<missing>");
}

TEST_F(ReloadTest, FirstExistingNonDirectoryProgramTestsThenReloads) {
  testing::MakeDirs(tmp_ / "openresty");  // a directory is skipped
  std::string nginx = Program("nginx", 0, 0);
  EXPECT_TRUE(reloadWith({tmp_ / "openresty", nginx}).ok());
  EXPECT_EQ(Calls(), "-t\n-s reload\n");
}

TEST_F(ReloadTest, FailedTestStopsWithTrimmedOutput) {
  std::string nginx = Program("nginx", 1, 0, "\\n  \\nnginx: [emerg] bad directive  \\n\\n");
  Error err = reloadWith({nginx});
  EXPECT_EQ(err.message(), nginx + " -t 失败: nginx: [emerg] bad directive");
  EXPECT_EQ(Calls(), "-t\n");  // no reload attempted
}

TEST_F(ReloadTest, FailedReloadIsReported) {
  // The script prints the same text for both commands. The first exits with 0, so its output is
  // dropped and the message names the reload.
  std::string nginx = Program("nginx", 0, 3, "signal failed");
  EXPECT_EQ(reloadWith({nginx}).message(), nginx + " -s reload 失败: signal failed");
}

TEST_F(ReloadTest, AProgramThatCannotStartFails) {
  std::string broken = tmp_ / "nginx";
  // The file exists, so it is chosen, but without the execute bit it yields no output to report.
  testing::WriteFile(broken, "not executable", 0644);
  EXPECT_EQ(reloadWith({broken}).message(), broken + " -t 失败: ");
}

TEST(SplitProgramListTest, DropsEmptyParts) {
  EXPECT_EQ(SplitProgramList("/usr/sbin/openresty:/usr/sbin/nginx"),
            (std::vector<std::string>{"/usr/sbin/openresty", "/usr/sbin/nginx"}));
  EXPECT_EQ(SplitProgramList(":a::b:"), (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace vt::router
