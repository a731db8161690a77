// The entry-page check of a switch: after the probe has seen 200, the page
// the router now serves is fetched again and must not be empty, and every
// script and stylesheet it loads from the router's own paths must answer
// 200, so that a theme whose page is blank or loads a file it does not ship
// is rolled back like a failed probe. Bounded in every way: so many bytes of
// the page, so many references, each with the probe's time limit, and one
// time limit over the whole check. Safe from any thread.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace vt::router {

struct EntryCheckPolicy {
  size_t max_page_bytes = 512 * 1024;       // of the page scanned; the rest is not
  size_t max_references = 32;               // checked; any further ones are not
  std::chrono::milliseconds timeout{4000};  // per request, as the probe's
  std::chrono::milliseconds total{6000};    // over the whole check
};

// The scripts (<script src>) and stylesheets (<link rel=stylesheet href>)
// that html loads as a browser reads it (ScanPage), in page order, each
// once, as written (without a fragment), or joined to the page's <base
// href> when one stands before them: only those on the server's own paths,
// relative or rooted, and not under the firmware's appmarket; absolute and
// scheme-relative URLs are left out.
std::vector<std::string> EntryReferences(std::string_view html);

// The reference ref on the page at page_url, resolved against it: the
// page's scheme and host with ref's path (relative to the page's directory
// unless rooted, dot segments removed) and query.
std::string ResolveReference(const std::string& page_url, const std::string& ref);

// Fetches the page at url and the files it loads (EntryReferences); the
// error says what is wrong: the page is empty or does not answer 200, or a
// file it loads does not.
Error verifyEntryPage(const std::string& url, const EntryCheckPolicy& policy = {});

}  // namespace vt::router
