// The JSON envelope of every JSON answer of the daemon: {code, message,
// results}, keys in byte order, results only where an answer has them; and
// writeJSON, which makes the answer. Pure functions, any thread.
#pragma once

#include <string>

#include "http/exchange.h"
#include "util/json.h"

namespace vt::server {

// An answer with the given status whose body is v as compact JSON with "<",
// ">" and "&" escaped, and a newline; Cache-Control "no-store".
http::Response writeJSON(http::status status, const Json& v);

Json Envelope(int code, const std::string& message);
Json Envelope(int code, const std::string& message, Json results);

// code 0, "Success", and results when given.
http::Response SuccessJSON(Json results = nullptr, bool with_results = false);
// writeJSON of an envelope whose code repeats the HTTP status.
http::Response ErrorJSON(http::status status, const std::string& message);
// ErrorJSON with 400, for a request the daemon refuses as it stands.
http::Response BadRequest(const std::string& message);

}  // namespace vt::server
