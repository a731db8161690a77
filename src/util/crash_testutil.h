// Test helper for the crash seam of util/fs: runs an operation in a child
// process that ends itself at its Nth file operation, so the parent can look
// at what a kill at that point leaves and run the next command on it.
// For tests only; call it from the test's own thread while no other thread
// of the test runs.
#pragma once

#include <cstdint>
#include <functional>

namespace vt::testing {

// Forks; the child arms fs::CrashNth(n), runs op and exits. True when the
// child ended at its nth counted operation, false when op finished before
// reaching it. Anything else the child does (a signal, another exit status)
// fails the calling test.
bool CrashesAt(int64_t n, const std::function<void()>& op);

}  // namespace vt::testing
