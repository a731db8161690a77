// Decoding one named field out of a JSON object, as the daemon reads the
// router's session answer ({"code": ...}) and a delete request ({"name":
// ...}): the key is matched regardless of letter case, a later occurrence
// wins, other keys are ignored, null leaves the field unset, and a bare null
// document is an empty record. Pure functions, any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "util/result.h"

namespace vt::server {

enum class FieldKind { kInteger, kString };

struct FieldValue {
  bool present = false;
  int64_t integer = 0;
  std::string text;
};

enum class Trailing {
  kRefuse,  // the text must be exactly one JSON value (and white space)
  kIgnore,  // only the first value is read; whatever follows is not looked at
};

// Decodes the field `key` of kind `kind` from the first JSON value in text.
// Errors: "EOF" for text without any value, "unexpected EOF" for a value cut
// short, the parser's text for a syntax error, and "json: cannot unmarshal
// ..." when a value has the wrong type.
Result<FieldValue> DecodeField(std::string_view text, std::string_view key, FieldKind kind,
                               Trailing trailing);

}  // namespace vt::server
