// What a browser loads from a theme's page, read from its HTML text as a
// browser's tokenizer reads it: the src of each <script> it would fetch, the
// href of each <link> whose rel holds "stylesheet", the src and srcset of
// each <img>, and the url()s and @imports of <style> elements and style
// attributes, in document order, each with the <base href> in force where it
// stands. Comments (<!-->, <!--->, --!> and an unclosed one included), bogus
// comments, raw text (script, style, textarea, title, xmp, iframe, noembed,
// noframes, noscript), <template> content and everything after <plaintext>
// load nothing, and neither does a tag the text ends inside. Foreign content
// (svg, math) is read as HTML. Also the web-root path a reference leads to.
// Pure functions over text; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vt::theme {

struct PageRef {
  enum class Kind { kScript, kStylesheet, kImage, kStyleUrl, kStyleImport };
  Kind kind;
  // As the URL parser takes it: character references decoded, C0 controls
  // and spaces at both ends and every tab and newline removed. Never empty.
  std::string url;
  // The first <base href> when it stands before this reference, else "".
  std::string base;
};

struct PageScan {
  std::vector<PageRef> refs;
  std::string base;  // the page's first <base href>, "" when none
};

// At most this many references are read from one page or style sheet.
inline constexpr size_t kMaxPageRefs = 1000;

PageScan ScanPage(std::string_view html);

// The url()s and @imports of a style sheet's text (an @import only before
// the first rule, as a browser takes it, and none when imports is false, as
// for a style attribute); their base is left empty.
std::vector<PageRef> ScanStyleSheet(std::string_view css, bool imports = true);

// s as the URL parser takes it: C0 controls and spaces at both ends and
// every tab and newline removed.
std::string StripUrlWhitespace(std::string_view s);

// Where a reference from the entry page at the web root's top leads, with
// the <base href> base (itself relative to the page) applied first.
struct RefTarget {
  enum class Where {
    kOwnPath,    // a path below the web root, in path
    kNowhere,    // empty, a fragment or query alone, the root, data:
    kElsewhere,  // another scheme (http:, file:, ...) or host (//host/...)
    kBackslash,  // a backslash, which browsers read as a slash and servers not
  };
  Where where;
  std::string path;  // "static/js/app.js": query and fragment dropped,
                     // percent-escapes decoded, dot segments removed
};
RefTarget ResolveTarget(std::string_view url, std::string_view base = {});

// ResolveTarget's path when the reference stays on the router's own paths.
std::optional<std::string> OwnPath(std::string_view url, std::string_view base = {});

// url with base applied lexically, still percent-encoded and with its query
// and fragment: rooted when either is, else relative to the page; url itself
// when base is empty. Meant for a reference whose target is kOwnPath.
std::string WithBase(std::string_view url, std::string_view base);

}  // namespace vt::theme
