/*
 * Runs an operation in a forked child with the crash seam armed and turns the child's exit status
 * into the answer.
 */
#include "util/crash_testutil.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "util/fs.h"

namespace vt::testing {

bool CrashesAt(int64_t n, const std::function<void()>& op) {
  const pid_t child = ::fork();
  if (child == 0) {
    // Armed after the fork, so the counter and the crash point change only in the child's memory.
    fs::CrashNth(n);
    op();
    ::_exit(0);
  }
  if (child < 0) {
    ADD_FAILURE() << "fork: " << errno;
    return false;
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  EXPECT_TRUE(WIFEXITED(status)) << "the child ended with status " << status;
  const int code = WEXITSTATUS(status);
  EXPECT_TRUE(code == 0 || code == fs::kCrashExitCode) << "the child exited with " << code;
  return code == fs::kCrashExitCode;
}

}  // namespace vt::testing
