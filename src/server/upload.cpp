// The two routes that change the theme store: package upload and theme
// deletion, each behind the method check, the cross-site refusal and the
// router session check, in that order, before any of the body is read.
#include <optional>

#include "http/multipart.h"
#include "server/json_field.h"
#include "server/same_origin.h"
#include "server/server.h"
#include "util/logger.h"

namespace vt::server {

// RefuseChange works from the header alone. If it returns an answer, that answer is the whole
// outcome; otherwise the body work is handed back as a closure. The closure holds a bare this, so
// the Server has to outlive the outcome.
http::Outcome Server::handleUpload(const RequestHeader& req) const {
  if (auto refused = RefuseChange(req)) return http::Outcome::Answer(std::move(*refused));
  return http::Outcome::Work([this](Exchange& ex) { upload(ex); });
}

http::Outcome Server::handleDelete(const RequestHeader& req) const {
  if (auto refused = RefuseChange(req)) return http::Outcome::Answer(std::move(*refused));
  return http::Outcome::Work([this](Exchange& ex) { remove(ex); });
}

void Server::upload(Exchange& ex) const {
  if (!authorize(ex)) return;
  // The cap has to be set before the body is read; going over it then shows up as a read error
  // from NextPart or from Install.
  ex.LimitBody(kMaxUploadBody);
  auto content_type = ex.request().find(http::field::content_type);
  auto boundary = http::MultipartBoundary(content_type == ex.request().end()
                                              ? std::string_view()
                                              : std::string_view(content_type->value()));
  if (!boundary.ok()) {
    return ex.Write(
        BadRequest("请求格式错误，需要 multipart/form-data：" + boundary.error().message()));
  }
  auto target = http::ParseTarget(ex.request().target());
  // A target that fails to parse counts as no overwrite. The first value decides, so
  // ?overwrite=0&overwrite=1 leaves an existing theme alone.
  const bool overwrite =
      target.ok() && http::FirstQueryValue(target->raw_query, "overwrite") == "1";

  http::BodyReader body(ex);
  http::MultipartReader parts(body, *boundary);
  // Leaves the reader standing on the first part named exactly "file"; parts before it are skipped
  // and later ones are not looked at.
  for (;;) {
    auto next = parts.NextPart();
    if (!next.ok()) return ex.Write(BadRequest("读取上传内容失败：" + next.error().message()));
    if (!*next) return ex.Write(BadRequest("未找到名为 file 的上传字段"));
    if (parts.FormName() == "file") break;
  }
  // Install reads the part as it arrives, so a body that breaks off inside the file is reported by
  // Install, not by the loop above.
  auto installed = cfg_.Engine->Install(parts.Part(), overwrite);
  if (!installed.ok()) {
    logf("upload rejected: %s", installed.error().message().c_str());
    return ex.Write(BadRequest(installed.error().message()));
  }
  logf("theme installed: %s", installed->Info.Name.c_str());
  ex.Write(SuccessJSON(theme::ToJson(*installed), true));
}

// Returns whatever text arrived along with any read error, instead of failing outright, so
// remove() can still use a complete value.
SmallBody ReadSmallBody(http::Exchange& ex) {
  http::BodyReader body(ex);
  SmallBody out;
  auto copied = CopyAtMost(body, kMaxDeleteBody, [&](const char* data, size_t n) {
    out.text.append(data, n);
    return Error();
  });
  if (!copied.ok()) out.read_err = copied.error();
  return out;
}

void Server::remove(Exchange& ex) const {
  if (!authorize(ex)) return;
  const auto [text, read_err] = ReadSmallBody(ex);
  auto name = DecodeField(text, "name", FieldKind::kString, Trailing::kIgnore);
  // A failed read counts only when what arrived before it is no whole value.
  if (!name.ok()) {
    // The read error is preferred because the decoder's complaint about cut text would only be its
    // consequence.
    const Error& why = read_err.ok() ? name.error() : read_err;
    return ex.Write(BadRequest("请求体解析失败：" + why.message()));
  }
  if (Error err = cfg_.Engine->Remove(name->text); !err.ok()) {
    return ex.Write(BadRequest(err.message()));
  }
  logf("theme removed: %s", name->text.c_str());
  ex.Write(SuccessJSON());
}

}  // namespace vt::server
