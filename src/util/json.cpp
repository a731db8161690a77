#include "util/json.h"

namespace vt {

std::string EncodeJSON(const Json& v, bool escape_html) {
  std::string text = v.dump(-1, ' ', false, Json::error_handler_t::replace);
  // Outside strings JSON text has none of these characters, so escaping them
  // wherever they occur touches only string contents. U+2028 and U+2029 are
  // escaped too, as they end lines in JavaScript.
  std::string out;
  out.reserve(text.size() + 1);
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (escape_html && c == '<') {
      out += "\\u003c";
    } else if (escape_html && c == '>') {
      out += "\\u003e";
    } else if (escape_html && c == '&') {
      out += "\\u0026";
    } else if (c == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' &&
               (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
      out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
  out += '\n';
  return out;
}

}  // namespace vt
