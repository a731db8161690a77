// The free-space checks: a switch, a restore or an install is refused before
// it touches anything when the target file system is short of room.
#include "theme/engine.h"
#include "theme/tree_walk.h"
#include "util/text.h"

namespace vt::theme {

namespace {
constexpr int64_t kMarginKB = 4096;
}  // namespace

Error Engine::requireSpaceKB(const std::string& target, int64_t need_kb) const {
  if (!FreeKB) return {};
  auto avail = FreeKB(target);
  if (!avail.ok()) return {};  // unmeasurable: never block on it
  const int64_t need = need_kb + kMarginKB;
  if (*avail < need) {
    return Error::New(Sprintf("空间不足：%s 需要约 %lldKB，实际可用 %lldKB", target.c_str(),
                              static_cast<long long>(need), static_cast<long long>(*avail)));
  }
  return {};
}

Error Engine::requireSpace(const std::string& target,
                           const std::vector<std::string>& sources) const {
  int64_t need_kb = 0;
  for (const std::string& s : sources) need_kb += dirSize(s) / 1024;
  return requireSpaceKB(target, need_kb);
}

}  // namespace vt::theme
