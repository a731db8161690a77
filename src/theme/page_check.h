// The author's and the install's check of a theme's entry page: the scripts
// and style sheets it loads from below static must be shipped by the theme,
// since static is replaced whole when it is switched in. Functions of the
// file system only; any thread.
#pragma once

#include <string>
#include <vector>

namespace vt::theme {

// Adds to errors what would fail once the theme at www is switched in, and
// to warnings what is worth a look.
void CheckPageReferences(const std::string& www, std::vector<std::string>& errors,
                         std::vector<std::string>& warnings);

}  // namespace vt::theme
