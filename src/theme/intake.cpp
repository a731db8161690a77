#include "theme/intake.h"

#include "theme/disk_names.h"

namespace vt::theme {

Error CheckStoreName(const std::string& name) {
  // A theme directory by these names would stand where the state files go.
  if (KindOfName(Place::kStore, name) == NameKind::kState) {
    return Error::New("保留名，不可用: " + name);
  }
  return {};
}

}  // namespace vt::theme
