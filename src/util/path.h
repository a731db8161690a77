// Lexical path helpers over "/"-separated text. Nothing here touches the file
// system; all functions are pure.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "util/result.h"

namespace vt::path {

// The shortest equivalent path: repeated separators become one, "." elements
// go, "x/.." pairs go, ".." at the start of a rooted path goes, a trailing
// separator goes, and an empty result becomes ".".
std::string Clean(std::string_view p);
// The non-empty elements joined with "/" and cleaned; "" when all are empty.
std::string Join(std::initializer_list<std::string_view> elems);
// The last element, trailing separators ignored; "." for "" and "/" for "/".
std::string Base(std::string_view p);
// Everything but the last element, cleaned; "." when there is no separator.
std::string Dir(std::string_view p);
// The path that, joined to base, gives target; lexical only. Fails when one is
// rooted and the other not, or when base climbs out of the common prefix.
Result<std::string> Rel(std::string_view base, std::string_view target);

// inner is outer, or lies below it ("a/b" within "a"; "ab" is not): both
// "/"-separated paths in the same (cleaned) form.
bool Within(std::string_view inner, std::string_view outer);

}  // namespace vt::path
