// JSON output shared by the command line and the daemon. Records are built as
// ordered objects, so their keys keep the order they were inserted in; objects
// assembled from named parts insert their keys in ascending byte order.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace vt {

using Json = nlohmann::ordered_json;

// Compact text of v (no indentation, no spaces) followed by one newline.
// Non-ASCII text stays UTF-8; bytes that are not UTF-8 become U+FFFD. With
// escape_html, "<", ">" and "&" inside strings are written as \u003c, \u003e
// and \u0026 (the daemon); without it they stand as they are (command line).
std::string EncodeJSON(const Json& v, bool escape_html);

}  // namespace vt
