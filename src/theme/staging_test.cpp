#include "theme/staging.h"

#include <gtest/gtest.h>

#include "theme/apply_testutil.h"

namespace vt::theme {
namespace {

using vt::testing::MakeDirs;
using vt::testing::WriteFile;

// Recovery removes the store's scratch names whose process is gone (nothing
// holds their lock) and never those of an install that is running.
TEST(StagingTest, RecoveryKeepsRunningInstallsAndSweepsDeadOnes) {
  testing::Router r;
  MakeDirs(r.store());
  fs::File upload;
  auto running_upload = MakeHeldStaging(r.store(), kUploadPrefix, &upload);
  auto running_dir = MakeHeldStaging(r.store(), kInstallPrefix, nullptr);
  ASSERT_TRUE(running_upload.ok() && running_dir.ok());
  const std::string dead[] = {
      r.store(".upload-dead"),           r.store(".install-dead/theme.json"),
      r.store(".replaced-dead/theme/x"), r.store(".official-dead/x"),
      r.store(".removed-dead/x"),        r.store(".last.tmp-dead")};
  for (const std::string& path : dead) WriteFile(path, "left by a process that died");

  ASSERT_TRUE(r.engine().Recover().ok());
  EXPECT_EQ(r.Leftovers(), (std::vector<std::string>{running_dir->path(), upload.path()}));
  EXPECT_EQ(r.log, std::vector<std::string>{"恢复中断的操作: 清除残留临时项 6 个"});

  // Let go without being removed, as when their process dies: dead too.
  for (auto* running : {&running_upload, &running_dir}) {
    (*running)->keep();
    *running = Staged();
  }
  r.log.clear();
  ASSERT_TRUE(r.engine().Recover().ok());
  EXPECT_EQ(r.Leftovers(), std::vector<std::string>{});
  EXPECT_EQ(r.log, std::vector<std::string>{"恢复中断的操作: 清除残留临时项 2 个"});
}

}  // namespace
}  // namespace vt::theme
