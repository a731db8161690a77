// The author's check of a theme package, or of a theme's directory as a
// package of it would be, without a store and without installing: every
// refusal Install would make (format, entry kinds and names, limits,
// manifest, name, layout, thumbnails), and what would fail or surprise once
// the theme is switched in (entry-page scripts and style sheets below static
// that the theme does not ship, overlay items that take no part). Nothing is
// written but the unpacking of a package into a scratch directory under
// TMPDIR, removed on every path. Any thread.
#pragma once

#include <string>
#include <vector>

#include "package/pack.h"
#include "util/json.h"

namespace vt::theme {

struct CheckReport {
  std::string name;                   // the manifest's, when it could be read
  std::string label;                  // its DisplayName
  std::vector<std::string> errors;    // each stops the install or the switch
  std::vector<std::string> warnings;  // worth a look; nothing stops
  bool ok() const { return errors.empty(); }
};

// {"ok", "name" (null when unknown), "label", "errors", "warnings"}.
Json ToJson(const CheckReport& r);

// A package file, as Install would take it.
CheckReport CheckPackageFile(const std::string& pkg);

// A theme directory, as Install would take the package that pack makes of
// it. The entries that package would hold go to *entries when given.
CheckReport CheckThemeDirectory(const std::string& dir,
                                std::vector<package::PackEntry>* entries = nullptr);

// The entry page's own files at most this large are read for references.
inline constexpr int64_t kMaxCheckedPageBytes = 1 << 20;

}  // namespace vt::theme
