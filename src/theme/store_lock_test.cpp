#include "theme/store_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "theme/switch_testutil.h"

namespace vt::theme {
namespace {

TEST(StoreLockTest, ASwitchWaitsForTheHolder) {
  testing::Router r;
  r.AddTheme("dark");
  std::atomic<bool> done{false};
  std::thread switcher;
  {
    StoreLock held(r.store());
    switcher = std::thread([&] {
      EXPECT_TRUE(r.engine().Apply("dark").ok());
      done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(done);
    EXPECT_EQ(r.reloads, 0);
  }
  switcher.join();
  EXPECT_TRUE(done);
  EXPECT_EQ(r.engine().Current(), "dark");
}

TEST(StoreLockTest, AMissingStoreIsNotCreated) {
  vt::testing::TempDir tmp;
  { StoreLock lock(tmp / "store"); }
  EXPECT_FALSE(vt::testing::Exists(tmp / "store"));
}

}  // namespace
}  // namespace vt::theme
