// What the crash tables compare: the web root's whole tree, and each entry of
// the store that is not the engine's scratch, lock or intent record (a theme
// or the backup by its tree, a state file by its content, the active link by
// the name it points at), the cache of the backup's digest as the next check
// makes it when it is missing.
#pragma once

#include <initializer_list>
#include <map>
#include <ostream>
#include <string>

#include "theme/apply_testutil.h"

namespace vt::theme::testing {

struct Snapshot {
  std::string web;
  std::map<std::string, std::string> store;
  bool operator==(const Snapshot&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Snapshot& s);

Snapshot Take(const Router& r);

// `base` with the store entries `names` as they are in `from` (absent there:
// absent here).
Snapshot With(Snapshot base, const Snapshot& from, std::initializer_list<std::string> names);

}  // namespace vt::theme::testing
