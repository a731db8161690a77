/*
 * Checks the store lock both directly and through the engine: a switch waits while another holder
 * has the lock, a missing store is left missing, and a lock that cannot be taken fails the
 * changing operations without altering the web root.
 */
#include "theme/store_lock.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "theme/apply_testutil.h"

namespace vt::theme {
namespace {

TEST(StoreLockTest, ASwitchWaitsForTheHolder) {
  testing::Router r;
  r.AddTheme("dark");
  std::atomic<bool> done{false};
  // Declared outside the block so that it is joined after held has let the lock go; a join inside
  // would wait for ever.
  std::thread switcher;
  {
    // flock conflicts between separate opens of a file, so a holder in this same process blocks
    // the switch.
    auto held = StoreLock::Take(r.store());
    ASSERT_TRUE(held.ok());
    switcher = std::thread([&] {
      EXPECT_TRUE(r.engine().Apply("dark").ok());
      done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(done);
    EXPECT_EQ(r.router().reloads, 0);
  }
  switcher.join();
  EXPECT_TRUE(done);
  EXPECT_EQ(r.engine().Current(), "dark");
}

TEST(StoreLockTest, AMissingStoreIsNotCreated) {
  vt::testing::TempDir tmp;
  EXPECT_TRUE(StoreLock::Take(tmp / "store").ok());
  EXPECT_FALSE(vt::testing::Exists(tmp / "store"));
}

// A lock that cannot be taken fails every changing operation with the same
// message; none of them goes on unlocked.
TEST(StoreLockTest, ALockThatCannotBeTakenFailsTheOperation) {
  testing::Router r;
  r.AddTheme("dark");
  ASSERT_TRUE(r.engine().Apply("dark").ok());
  const std::string web = r.WebRootListing();
  // The switch above left a regular file under this name, which must go before a directory can
  // take it.
  ASSERT_EQ(::unlink(r.store(".lock").c_str()), 0);
  vt::testing::MakeDirs(r.store(".lock/held"));  // open(O_RDWR) of a directory fails
  const std::string want = "锁定主题目录失败: open " + r.store(".lock") + ": is a directory";
  Engine& e = r.engine();
  const std::vector<std::pair<const char*, Error>> ops = {
      {"use", e.Apply("dark").error()}, {"restore", e.Restore().error()},
      {"disable", e.Disable().error()}, {"enable", e.Enable().error()},
      {"ensure", e.Ensure().error()},   {"remove", e.Remove("dark")},
      {"recover", e.Recover()},
  };
  for (const auto& [what, err] : ops) EXPECT_EQ(err.message(), want) << what;
  EXPECT_EQ(r.WebRootListing(), web);
  EXPECT_EQ(e.Current(), "dark");
  EXPECT_TRUE(e.Enabled());
}

}  // namespace
}  // namespace vt::theme
