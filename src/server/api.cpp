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

namespace {

// The catalogue as the page reads it: the records of the list command, each
// with what the page's details show after the others, when there is any.
Json PageCatalogue(const std::vector<theme::Info>& rows) {
  Json out = theme::ToJson(rows);
  for (size_t i = 0; i < rows.size(); ++i) {
    if (!rows[i].Description.empty()) out[i]["description"] = rows[i].Description;
    if (!rows[i].Lays.empty()) out[i]["lays"] = rows[i].Lays;
  }
  return out;
}

}  // namespace

Response Server::handleThemes(const RequestHeader&) const {
  auto list = cfg_.Engine->List();
  if (!list.ok()) return ErrorJSON(http::status::internal_server_error, list.error().message());
  theme::Status status = cfg_.Engine->Status();
  Json results = Json::object();
  results["current"] = cfg_.Engine->Current();
  results["status"] = theme::ToJson(status);
  results["themes"] = list->has_value() ? PageCatalogue(**list) : Json(nullptr);
  return SuccessJSON(std::move(results), true);
}

Response Server::handleStatus(const RequestHeader&) const {
  return SuccessJSON(theme::ToJson(cfg_.Engine->Status()), true);
}

}  // namespace vt::server
