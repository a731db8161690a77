/*
 * Sends raw requests to a running TestDaemon and checks how the upload and delete routes refuse
 * bodies they cannot use. The session check is replaced by one that accepts, so each request gets
 * as far as the body handling. Expected messages are compared in full, so rewording an error in
 * upload(), remove() or the multipart and JSON readers beneath them fails a test here. Every test
 * starts its own daemon and none relies on another.
 */
#include <gtest/gtest.h>

#include "server/server.h"
#include "server/server_testutil.h"
#include "util/json.h"

namespace vt::server {
namespace {

using testing::Conn;
using testing::Fetch;
using testing::StringResponse;
using testing::TestDaemon;

AuthCheckFunc Accept() {
  return [](const RequestHeader&) { return Error(); };
}

// An empty content_type leaves the header out altogether, which is how the missing-header case is
// made.
std::string UploadRequest(std::string_view content_type, std::string_view body,
                          std::string_view target = "/api/local/upload") {
  std::string head = "POST " + std::string(target) + " HTTP/1.1\r\nHost: h\r\n";
  if (!content_type.empty()) head += "Content-Type: " + std::string(content_type) + "\r\n";
  return head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

std::string Message(const StringResponse& r) {
  return Json::parse(r.body())["message"].get<std::string>();
}

TEST(UploadTest, RefusedBodies) {
  TestDaemon d({.auth = Accept()});
  const std::string form = "multipart/form-data; boundary=b";
  // "File" and "files" show that the field name must match in case and in full. In "cut off" the
  // reader runs out of input while skipping part "a" in search of the next boundary, hence an
  // unexpected EOF; a body with nothing in it gives a plain EOF.
  struct Case {
    const char* what;
    std::string content_type;
    std::string body;
    std::string message;
  } cases[] = {
      {"no content type", "", "x",
       "请求格式错误，需要 multipart/form-data：request Content-Type isn't multipart/form-data"},
      {"json", "application/json", "{}",
       "请求格式错误，需要 multipart/form-data：request Content-Type isn't multipart/form-data"},
      {"no boundary", "multipart/form-data", "x",
       "请求格式错误，需要 multipart/form-data：no multipart boundary param in Content-Type"},
      {"no parts", form, "--b--\r\n", "未找到名为 file 的上传字段"},
      {"other names only", form,
       "--b\r\nContent-Disposition: form-data; name=\"File\"\r\n\r\nx\r\n"
       "--b\r\nContent-Disposition: form-data; name=\"files\"\r\n\r\nx\r\n--b--\r\n",
       "未找到名为 file 的上传字段"},
      {"cut off", form, "--b\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nxyz",
       "读取上传内容失败：multipart: NextPart: unexpected EOF"},
      {"empty", form, "", "读取上传内容失败：multipart: NextPart: EOF"},
  };
  for (const auto& c : cases) {
    StringResponse r = Fetch(d.port(), UploadRequest(c.content_type, c.body));
    EXPECT_EQ(r.result_int(), 400) << c.what;
    EXPECT_EQ(r.body(), R"({"code":400,"message":")" + c.message + "\"}\n") << c.what;
  }
}

TEST(UploadTest, BodyOverTheCapIsRefused) {
  TestDaemon d({.auth = Accept()});
  const std::string head = "--b\r\nContent-Disposition: form-data; name=\"pad\"\r\n\r\n";
  // The padding alone fills the cap, so the body exceeds it by the length of head. The part is not
  // named "file", so NextPart meets the limit while skipping it and Install is never reached.
  std::string body = head + std::string(kMaxUploadBody, 'x');
  Conn c(d.port());
  c.Send(UploadRequest("multipart/form-data; boundary=b", body));
  StringResponse r = c.Read();
  EXPECT_EQ(r.result_int(), 400);
  EXPECT_EQ(Message(r), "读取上传内容失败：multipart: NextPart: http: request body too large");
  // Body bytes left unread would be taken for the next request if the connection were kept.
  EXPECT_EQ(r[http::field::connection], "close");
}

TEST(UploadTest, ContinueIsSentOnlyOnceTheBodyIsWanted) {
  TestDaemon d({.auth = Accept()});
  Conn c(d.port());
  const std::string body = "--b--\r\n";
  c.Send(
      "POST /api/local/upload HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\n"
      "Content-Type: multipart/form-data; boundary=b\r\nContent-Length: " +
      std::to_string(body.size()) + "\r\n\r\n");
  // The interim response is exactly 25 bytes: 21 for the status line and 4 for the two line ends.
  // The body is held back until it arrives.
  EXPECT_EQ(c.ReadSome(25), "HTTP/1.1 100 Continue\r\n\r\n");
  c.Send(body);
  StringResponse r = c.Read();
  EXPECT_EQ(r.result_int(), 400);
  EXPECT_EQ(Message(r), "未找到名为 file 的上传字段");
}

TEST(DeleteTest, UndecodableBodies) {
  TestDaemon d({.auth = Accept()});
  // The last body is well-formed JSON of 5011 bytes. ReadSmallBody keeps no more than
  // kMaxDeleteBody of it, so the decoder sees a string without its closing quote.
  struct Case {
    std::string body;
    std::string message;
  } cases[] = {
      {"", "请求体解析失败：EOF"},
      {"   ", "请求体解析失败：EOF"},
      {R"({"name":7})",
       "请求体解析失败：json: cannot unmarshal number into field name of type string"},
      {R"(["dark"])", "请求体解析失败：json: cannot unmarshal array into an object"},
      {R"({"name":")" + std::string(5000, 'x') + "\"}", "请求体解析失败：unexpected EOF"},
  };
  for (const auto& c : cases) {
    StringResponse r = Fetch(d.port(), testing::Post("/api/local/delete", c.body));
    EXPECT_EQ(r.result_int(), 400) << c.body.substr(0, 20);
    EXPECT_EQ(Message(r), c.message) << c.body.substr(0, 20);
  }
}

}  // namespace
}  // namespace vt::server
