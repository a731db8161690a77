// Skins: themes whose manifest says "base": "stock". A skin restyles the
// router's own UI instead of replacing it: it ships no entry page, its files
// under www/static are laid over a copy of the stock static tree, and each
// style sheet or script its "inject" list names becomes one element of the
// stock entry page, inserted before its first </head>. The switch composes
// both from the stock backup at switch time (WebChange); nothing composed is
// kept in the store. Pure functions of their arguments and the file system;
// any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "theme/manifest.h"
#include "util/result.h"

namespace vt::theme {

// The most of a stock entry page a composition reads; a larger page is
// refused rather than cut.
inline constexpr int64_t kMaxStockPageBytes = 1024 * 1024;

// The element that brings in one inject item (a path under www):
// <link rel="stylesheet" href="/PATH"> for .css, <script src="/PATH"></script>
// for .js; bytes outside a URL's plain characters are percent-encoded.
std::string InjectElement(std::string_view item);

// page with the inject items' elements, in list order, inserted right before
// its first "</head>" in any letter case; every other byte as it was. An
// error when the page has no "</head>".
Result<std::string> ComposePage(std::string_view page, const std::vector<std::string>& inject);
// The stock entry page at stock_index, read regular and bounded, composed.
Result<std::string> ComposePageFrom(const std::string& stock_index,
                                    const std::vector<std::string>& inject);

// The inject items in one spelling (path::Clean).
std::vector<std::string> InjectItems(const Manifest& m);
// What a skin's www must be (www a directory, no index.html, static a
// directory when present) and each inject item a .css or .js file that www
// ships: every refusal, in list order.
void SkinRules(const std::string& dir, const Manifest& m, std::vector<Error>& errors);

}  // namespace vt::theme
