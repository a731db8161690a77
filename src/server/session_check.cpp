// The router session check in front of every change the daemon makes.
#include <boost/url/parse.hpp>

#include "http/client.h"
#include "server/json_field.h"
#include "server/server.h"
#include "util/text.h"

namespace vt::server {

namespace {

// What the router is asked; its dispatcher runs the read-only "show" action.
constexpr char kSessionQuestion[] = R"({"func_name":"vorel_theme","action":"show"})";
// The router's code for a missing or expired login session.
constexpr int64_t kSessionExpired = 1008;

}  // namespace

// Asks the configured check and, on refusal, writes the 401 answer itself. A caller that gets
// false must return without writing again, as startTrial and endTrial do.
bool Server::authorize(Exchange& ex) const {
  Error err = cfg_.AuthCheck(ex.request());
  if (err.ok()) return true;
  ex.Write(writeJSON(http::status::unauthorized, Envelope(1008, err.message())));
  return false;
}

Error Server::checkSession(const RequestHeader& req) const {
  auto cookie_field = req.find(http::field::cookie);
  std::string cookie = cookie_field == req.end() ? "" : std::string(cookie_field->value());
  // The trimmed copy decides only whether there is a cookie; a header of spaces and tabs is
  // refused here, without a call to the router.
  if (TrimSpace(cookie).empty()) return Error::New("缺少会话凭据，请先登录设备 Web 管理界面");

  http::ClientRequest question;
  question.method = "POST";
  question.url = std::string(upstream_.buffer()) + "/Action/call";
  // The parsed value is dropped; this only turns a malformed URL into an error before a connection
  // is tried.
  if (auto parsed = boost::urls::parse_uri(question.url); !parsed) {
    return Error::New("parse " + Quote(question.url) + ": " + parsed.error().message());
  }
  question.headers = {
      {"Content-Type", "application/json"},
      {"Cookie", cookie},
      {"Host", std::string(upstream_.encoded_host_and_port())},
  };
  question.body = kSessionQuestion;

  auto answer = http::HttpDo(question, client_timeout_, kMaxSessionAnswer);
  if (!answer.ok()) return Error::New("无法校验会话：" + answer.error().message());
  // A separate failure from the one above: the answer's head arrived, but its body could not be
  // read to the end.
  if (!answer->body_error.ok()) {
    return Error::New("无法读取会话校验结果：" + answer->body_error.message());
  }
  auto code = DecodeField(answer->body, "code", FieldKind::kInteger, Trailing::kRefuse);
  if (!code.ok()) {
    return Error::New(Sprintf("会话校验返回了非预期内容（HTTP %d）", answer->status));
  }
  // An absent code or one other than 1008 passes, whatever the HTTP status: {"code":3} is
  // accepted, {"code":1008} is not.
  if (code->present && code->integer == kSessionExpired) {
    return Error::New("会话已过期，请重新登录");
  }
  return {};
}

}  // namespace vt::server
