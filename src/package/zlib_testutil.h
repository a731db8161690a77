// zlib as the reference the inflater's tests hold it to. Tests only.
#pragma once

#include <string>

namespace vt::package::testing {

// What zlib makes of a raw deflate stream: its output, or "error: gzip: "
// and zlib's words for what it refuses.
std::string ZlibInflate(const std::string& raw);

}  // namespace vt::package::testing
