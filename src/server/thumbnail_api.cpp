// The catalogue's thumbnails and where the preview listens: GET
// /api/local/preview and GET /api/local/preview/<name>.
#include "server/file_answer.h"
#include "server/server.h"

namespace vt::server {

namespace {

// sizeof counts the closing null, so the prefix length is sizeof - 1, here 19:
// "/api/local/preview/city" leaves "city".
constexpr char kThumbnailPrefix[] = "/api/local/preview/";

}  // namespace

Response Server::handlePreviewPort(const RequestHeader&) const {
  Json results = Json::object();
  results["port"] = preview_port();
  return SuccessJSON(std::move(results), true);
}

// A target that parses must have a path at least as long as the prefix, or substr throws. One that
// does not parse becomes the empty name and is left to the engine to judge.
void Server::thumbnail(Exchange& ex) const {
  auto target = http::ParseTarget(ex.request().target());
  const std::string name = target.ok() ? target->path.substr(sizeof kThumbnailPrefix - 1) : "";
  auto thumb = cfg_.Engine->ThumbnailOf(name);
  if (!thumb.ok()) {
    ex.Write(ErrorJSON(http::status::not_found, thumb.error().message()));
    return;
  }
  Response header(http::status::ok, 11);
  header.set(http::field::content_type, thumb->kind->content_type);
  header.set(http::field::cache_control, "no-store");
  // The open file moves into the answer, so thumb must not be used for it afterwards.
  SendFile(ex, std::move(thumb->file), std::move(header));
}

}  // namespace vt::server
