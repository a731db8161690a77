// The read-only JSON API: health, themes and status.
#include "server/server.h"

namespace vt::server {

Response Server::handleHealth(const RequestHeader&) const {
  Json results = Json::object();
  results["listen"] = cfg_.Listen;
  results["service"] = "vorel-theme";
  results["themes"] = cfg_.Engine->ThemeRoot;
  results["upstream"] = cfg_.Upstream;
  results["version"] = cfg_.Version;
  results["webroot"] = cfg_.Engine->WebRoot;
  return SuccessJSON(std::move(results), true);
}

Response Server::handleThemes(const RequestHeader&) const {
  auto list = cfg_.Engine->List();
  if (!list.ok()) return ErrorJSON(http::status::internal_server_error, list.error().message());
  theme::Status status = cfg_.Engine->Status();
  std::string current = cfg_.Engine->Current();
  Json results = Json::object();
  results["current"] = current;
  results["status"] = theme::ToJson(status);
  results["themes"] = list->has_value() ? theme::ToJson(**list) : Json(nullptr);
  return SuccessJSON(std::move(results), true);
}

Response Server::handleStatus(const RequestHeader&) const {
  return SuccessJSON(theme::ToJson(cfg_.Engine->Status()), true);
}

}  // namespace vt::server
