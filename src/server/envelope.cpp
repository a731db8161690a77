/*
 * Builds the daemon's JSON answers. The success and error helpers wrap their values in an envelope
 * and hand it to writeJSON, the one place here that sets the headers and serialises the body, so a
 * change there reaches them all.
 */
#include "server/envelope.h"

namespace vt::server {

http::Response writeJSON(http::status status, const Json& v) {
  // 11 is Beast's notation for HTTP/1.1.
  http::Response res(status, 11);
  res.set(http::field::content_type, "application/json; charset=utf-8");
  res.set(http::field::cache_control, "no-store");
  res.body() = EncodeJSON(v, /*escape_html=*/true);
  return res;
}

Json Envelope(int code, const std::string& message) {
  Json j = Json::object();
  j["code"] = code;
  j["message"] = message;
  return j;
}

Json Envelope(int code, const std::string& message, Json results) {
  Json j = Envelope(code, message);
  j["results"] = std::move(results);
  return j;
}

http::Response SuccessJSON(Json results, bool with_results) {
  return writeJSON(http::status::ok, with_results ? Envelope(0, "Success", std::move(results))
                                                  : Envelope(0, "Success"));
}

http::Response ErrorJSON(http::status status, const std::string& message) {
  // The enum's value is the number itself: bad_request gives code 400.
  return writeJSON(status, Envelope(static_cast<int>(status), message));
}

http::Response BadRequest(const std::string& message) {
  return ErrorJSON(http::status::bad_request, message);
}

}  // namespace vt::server
