// One reading of a theme: a stored theme, an unpacked package root or an
// author's directory is read by ReadTheme into one validated value, and
// every path that acts on a theme (check, install, switch, trial, preview,
// catalogue, pack) takes that value instead of reading theme.json again, so
// no two of them can understand one theme in two ways. The overlay items
// come out in one spelling (cleaned, each once, the defaults when the
// manifest lists none); a name the switcher keeps for itself is refused by
// the manifest's rules. Functions of the file system only; any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "theme/manifest.h"
#include "util/result.h"

namespace vt::theme {

// How much of a theme is read, each level adding to the one before.
enum class Rules {
  kListed,     // the catalogue's: the manifest and its overlay items
  kApplied,    // an apply's: and the layout of www
  kInstalled,  // an install's and the author's check: and the text fields, the
               // entry page (not blank, its scripts and style sheets below
               // static shipped) and the thumbnails
};

struct Theme {
  Manifest manifest;
  // The overlay items a switch lays or replaces: the manifest's (or the
  // defaults), cleaned, each once, in list order.
  std::vector<std::string> items;
  // Those of items the theme ships, outside static and index.html: what a
  // switch lays.
  std::vector<std::string> lays;
};

// Everything a reading found, for the author's check: the theme when its
// manifest read, the refusals in the order an install meets them, and what
// is worth a look.
struct ThemeFindings {
  std::optional<Theme> theme;
  std::vector<Error> errors;
  std::vector<std::string> warnings;
};

// The theme in dir (a theme directory or a package root) under `rules`; the
// first refusal when there is one.
Result<Theme> ReadTheme(const std::string& dir, Rules rules);
// The same reading with every refusal and warning.
ThemeFindings InspectTheme(const std::string& dir, Rules rules);

}  // namespace vt::theme
