/*
 * Turns source sizes into KB, adds a fixed margin and compares the sum with what the probe
 * reports.
 */
#include "theme/space.h"

#include "theme/tree_walk.h"
#include "util/text.h"

namespace vt::theme {

namespace {
constexpr int64_t kMarginKB = 4096;
}  // namespace

Error RequireSpaceKB(const FreeKBFunc& free_kb, const std::string& target, int64_t need_kb) {
  if (!free_kb) return {};
  auto avail = free_kb(target);
  if (!avail.ok()) return {};  // unmeasurable: never block on it
  // A need of 1000 KB asks for 5096 KB free; exactly 5096 passes.
  const int64_t need = need_kb + kMarginKB;
  if (*avail < need) {
    return Error::New(Sprintf("空间不足：%s 需要约 %lldKB，实际可用 %lldKB", target.c_str(),
                              static_cast<long long>(need), static_cast<long long>(*avail)));
  }
  return {};
}

Error RequireSpace(const FreeKBFunc& free_kb, const std::string& target,
                   const std::vector<std::string>& sources) {
  int64_t need_kb = 0;
  // Each division rounds down: 2500 bytes add 2 KB, 1023 add none.
  for (const std::string& s : sources) need_kb += dirSize(s) / 1024;
  return RequireSpaceKB(free_kb, target, need_kb);
}

}  // namespace vt::theme
