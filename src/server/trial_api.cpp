// The page's trial switch: GET /api/local/trial (the default length, the
// longest and the router's port for the page's link), POST /api/local/trial
// {theme, seconds} to switch a theme in on trial, POST
// /api/local/trial/confirm to keep it and POST /api/local/trial/revert to
// put the state before back. The POST routes are behind the same method,
// cross-site and session checks as upload and delete, in that order, and run
// on a worker (a switch probes the entry page).
#include "server/json_field.h"
#include "server/same_origin.h"
#include "server/server.h"
#include "theme/disk_names.h"
#include "util/logger.h"

namespace vt::server {

namespace {

Json TrialJSON(const theme::Trial& t) {
  Json j = Json::object();
  j["deadline"] = t.deadline;
  j["previous"] = t.previous;
  j["theme"] = t.theme;
  return j;
}

int PortOf(const boost::urls::url& u) {
  if (u.has_port()) return u.port_number();
  return u.scheme() == "https" ? 443 : 80;
}

}  // namespace

http::Outcome Server::handleTrial(const RequestHeader& req) const {
  if (req.method_string() == "GET") {
    Json results = Json::object();
    results["max_seconds"] = theme::kMaxTrialSeconds;
    results["router_port"] = PortOf(upstream_);
    results["seconds"] = cfg_.TrialSeconds;
    return http::Outcome::Answer(SuccessJSON(std::move(results), true));
  }
  if (auto refused = RefuseChange(req)) return http::Outcome::Answer(std::move(*refused));
  return http::Outcome::Work([this](Exchange& ex) { startTrial(ex); });
}

http::Outcome Server::handleTrialEnd(const RequestHeader& req, bool keep) const {
  if (auto refused = RefuseChange(req)) return http::Outcome::Answer(std::move(*refused));
  return http::Outcome::Work([this, keep](Exchange& ex) { endTrial(ex, keep); });
}

void Server::startTrial(Exchange& ex) const {
  if (!authorize(ex)) return;
  const auto [text, read_err] = ReadSmallBody(ex);
  auto theme = DecodeField(text, "theme", FieldKind::kString, Trailing::kIgnore);
  auto seconds = DecodeField(text, "seconds", FieldKind::kInteger, Trailing::kIgnore);
  if (!theme.ok() || !seconds.ok()) {
    const Error& why = !read_err.ok() ? read_err : !theme.ok() ? theme.error() : seconds.error();
    return ex.Write(BadRequest("请求体解析失败：" + why.message()));
  }
  const int64_t length = seconds->present ? seconds->integer : cfg_.TrialSeconds;
  auto trial = cfg_.Engine->ApplyTrial(theme->text, length);
  if (!trial.ok()) {
    logf("trial refused: %s", trial.error().message().c_str());
    return ex.Write(BadRequest(trial.error().message()));
  }
  logf("theme on trial: %s until %lld", trial->theme.c_str(),
       static_cast<long long>(trial->deadline));
  ex.Write(SuccessJSON(TrialJSON(*trial), true));
}

void Server::endTrial(Exchange& ex, bool keep) const {
  if (!authorize(ex)) return;
  if (keep) {
    auto kept = cfg_.Engine->ConfirmTrial();
    if (!kept.ok()) return ex.Write(BadRequest(kept.error().message()));
    logf("trial kept: %s", kept->c_str());
    return ex.Write(SuccessJSON());
  }
  auto ended = cfg_.Engine->RevertTrial();
  if (!ended.ok()) return ex.Write(BadRequest(ended.error().message()));
  logf("trial reverted: %s, back to %s", ended->theme.c_str(), ended->previous.c_str());
  ex.Write(SuccessJSON(TrialJSON(*ended), true));
}

}  // namespace vt::server
