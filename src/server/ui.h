// Serving the switcher page from the file tree compiled into the executable,
// and the rule that tells the page's paths from the router's. Pure functions
// over read-only data; any thread.
#pragma once

#include <string_view>
#include <vector>

#include "server/web_tree.h"
#include "util/result.h"

namespace vt::server {

// True when the (decoded) request path is the page's, false when it belongs
// to the router.
bool isUIPath(std::string_view path);

// The file `name` names in `tree`; fails for anything that is not a file
// there, and for any name with ".." in it.
Result<const WebFile*> uiFile(const std::vector<WebFile>& tree, std::string_view name);

// The Content-Type for a request path, by its suffix.
std::string_view ContentTypeFor(std::string_view path);

inline constexpr char kUIMissing[] = "switcher UI missing from binary\n";

}  // namespace vt::server
