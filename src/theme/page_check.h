// The author's check of a theme's entry page (www/index.html) against the
// theme's own files, as a browser would load them once the theme is
// switched in (theme/page_scan.h). Errors: a script or style sheet below
// static that the theme does not ship, since static is replaced whole (the
// firmware's entries excepted). Warnings: the same elsewhere (the router's
// file of that name answers), images, url()s and @imports the theme does
// not ship, in the page and in the theme's own style sheets, references
// that leave the router (another scheme or host, a backslash), and a page
// cut at kMaxCheckedPageBytes. Reads files only; any thread.
#pragma once

#include <string>
#include <vector>

namespace vt::theme {

void CheckPageReferences(const std::string& www, std::vector<std::string>& errors,
                         std::vector<std::string>& warnings);

}  // namespace vt::theme
