// Stand-ins for the engine's package operations until they are linked in;
// weak, so the engine's own definitions win as soon as they exist. Each fails
// loudly, so no test can pass on them by accident.
#include "theme/engine.h"

namespace vt::theme {

__attribute__((weak)) Result<InstallResult> Engine::Install(Reader&, bool) {
  return Error::New("Install is not linked in");
}

__attribute__((weak)) Error Engine::Remove(const std::string&) {
  return Error::New("Remove is not linked in");
}

__attribute__((weak)) Json ToJson(const InstallResult&) { return Json::object(); }

}  // namespace vt::theme
