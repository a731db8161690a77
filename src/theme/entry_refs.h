// The scripts and style sheets an entry page loads, read from its HTML text:
// the src of every <script> and the href of every <link> whose rel holds
// "stylesheet", in document order, and the web-root path each names. A tag
// scanner, not an HTML parser: comments are skipped and the content of a
// script or style element is never taken for markup; <base> is not
// honoured. Pure functions over text; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vt::theme {

struct PageRef {
  enum class Kind { kScript, kStylesheet };
  Kind kind;
  std::string url;  // as written, character references decoded
};

// At most this many references are read from one page.
inline constexpr size_t kMaxPageRefs = 1000;

std::vector<PageRef> EntryPageRefs(std::string_view html);

// The path below the web root ("static/js/app.js") that a reference from the
// entry page at the web root's top leads to, query and fragment dropped and
// percent-escapes decoded; nullopt when it leads elsewhere (another scheme
// or host) or nowhere (empty, a fragment alone, the root itself).
std::optional<std::string> OwnPath(std::string_view url);

}  // namespace vt::theme
