// Parsing a media type with parameters, as in Content-Type and
// Content-Disposition headers: `multipart/form-data; boundary="x"`. Pure
// functions, any thread.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "util/result.h"

namespace vt::http {

struct MediaType {
  std::string type;                           // lower-cased, "multipart/form-data"
  std::map<std::string, std::string> params;  // names lower-cased
};

// Fails on text that is not a media type, a parameter without a value, or a
// parameter given twice.
Result<MediaType> ParseMediaType(std::string_view text);

}  // namespace vt::http
