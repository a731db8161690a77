// Uploads and deletions that reach the engine's Install and Remove.
#include <gtest/gtest.h>

#include "package/archive_testutil.h"
#include "server/server.h"
#include "server/server_testutil.h"
#include "theme/store.h"
#include "util/fs.h"
#include "util/json.h"

namespace vt::server {
namespace {

using testing::Fetch;
using testing::LogCapture;
using testing::StringResponse;
using testing::TestDaemon;

// The name goes unescaped into the manifest's JSON, so it must not contain quotes or backslashes.
std::string ThemeZip(const std::string& name) {
  return vt::testing::MakeZip({
      {.name = "theme.json", .data = R"({"name":")" + name + R"(","version":"1.2"})"},
      {.name = "www/index.html", .data = "<p>" + name + "</p>"},
      {.name = "www/static/app.css", .data = "body{}"},
  });
}

// A form of (name, content) parts.
std::string Form(const std::vector<std::pair<std::string, std::string>>& parts,
                 bool closed = true) {
  // Every part carries the same filename and type, so the field name is all that tells the parts
  // apart.
  std::string body;
  for (const auto& [name, content] : parts) {
    body += "--BoUnDaRy\r\nContent-Disposition: form-data; name=\"" + name +
            "\"; filename=\"x.vtheme\"\r\nContent-Type: application/octet-stream\r\n\r\n" +
            content + "\r\n";
  }
  return closed ? body + "--BoUnDaRy--\r\n" : body;
}

// Content-Length is the size of the body as given, so a truncated form is still a complete HTTP
// message and only the multipart layer can notice the cut.
StringResponse Upload(const TestDaemon& d, const std::string& body, const std::string& query = "") {
  return Fetch(d.port(), "POST /api/local/upload" + query +
                             " HTTP/1.1\r\nHost: h\r\n"
                             "Content-Type: multipart/form-data; boundary=BoUnDaRy\r\n"
                             "Content-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n" + body);
}

TEST(UploadInstallTest, InstallsTheFilePart) {
  TestDaemon d({.auth = [](const RequestHeader&) { return Error(); }});
  LogCapture log;
  // The decoy before the package has to be skipped, and the one after it must not disturb the
  // result.
  StringResponse r =
      Upload(d, Form({{"note", "not a package"}, {"file", ThemeZip("dark")}, {"after", "x"}}));
  ASSERT_EQ(r.result_int(), 200) << r.body();
  Json j = Json::parse(r.body());
  EXPECT_EQ(j["code"], 0);
  EXPECT_EQ(j["message"], "Success");
  EXPECT_EQ(j["results"]["theme"]["name"], "dark");
  EXPECT_EQ(j["results"]["theme"]["version"], "1.2");
  // An upload only stores the theme; the live web root is not switched.
  EXPECT_EQ(j["results"]["applied"], false);
  EXPECT_FALSE(j["results"].contains("apply_error"));
  EXPECT_TRUE(fs::DirExists(theme::Store(d.engine().ThemeRoot).dir("dark") + "/www/static"));
  auto lines = log.Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "theme installed: dark"), lines.end());
}

TEST(UploadInstallTest, OverwriteOnlyWhenTheFirstValueIsOne) {
  TestDaemon d({.auth = [](const RequestHeader&) { return Error(); }});
  ASSERT_EQ(Upload(d, Form({{"file", ThemeZip("dark")}})).result_int(), 200);
  // Only a first value that decodes to exactly "1" replaces. %31 is the escape for "1", so the
  // last case shows that values are unescaped before they are compared.
  struct Case {
    const char* query;
    bool replaced;
  } cases[] = {
      {"", false},
      {"?overwrite=true", false},
      {"?overwrite=yes", false},
      {"?overwrite=0&overwrite=1", false},
      {"?overwrite=1", true},
      {"?overwrite=1&overwrite=0", true},
      {"?x=2&overwrite=%31", true},
  };
  // "dark" is already stored before the first case and a replacement leaves it stored, so every
  // case meets an existing theme and the order of the rows does not matter.
  for (const auto& c : cases) {
    StringResponse r = Upload(d, Form({{"file", ThemeZip("dark")}}), c.query);
    if (c.replaced) {
      EXPECT_EQ(r.result_int(), 200) << c.query << r.body();
    } else {
      EXPECT_EQ(r.result_int(), 400) << c.query;
      EXPECT_EQ(r.body(), R"({"code":400,"message":"主题已存在: dark（如需替换请勾选覆盖）"})"
                          "\n")
          << c.query;
    }
  }
}

TEST(UploadInstallTest, InstallFailuresAreRefusedAndLogged) {
  TestDaemon d({.auth = [](const RequestHeader&) { return Error(); }});
  // The part's headers take 120 bytes and the zip after them is longer than that, so half of this
  // body ends inside the package. The ASCII colon in the expected message marks Install's own
  // error; upload() writes a full-width one when NextPart fails.
  const std::string whole = Form({{"file", ThemeZip("dark")}}, false);
  struct Case {
    const char* what;
    std::string body;
    std::string message;
  } cases[] = {
      {"empty file", Form({{"file", ""}}), "上传内容为空"},
      {"cut inside the file", whole.substr(0, whole.size() / 2),
       "读取上传内容失败: unexpected EOF"},
  };
  for (const auto& c : cases) {
    // A fresh capture for each case lets the comparison below demand exactly one line.
    LogCapture log;
    StringResponse r = Upload(d, c.body);
    EXPECT_EQ(r.result_int(), 400) << c.what;
    EXPECT_EQ(Json::parse(r.body())["message"], c.message) << c.what;
    EXPECT_EQ(log.Lines(), std::vector<std::string>{"upload rejected: " + c.message}) << c.what;
  }
}

TEST(DeleteRemoveTest, RemovesByNameAnyCase) {
  TestDaemon d({.auth = [](const RequestHeader&) { return Error(); }});
  ASSERT_EQ(Upload(d, Form({{"file", ThemeZip("dark")}})).result_int(), 200);
  // The rows depend on their order: the third deletes "dark" through the key "Name", with an extra
  // member ignored, and the fourth then finds the theme gone.
  struct Case {
    std::string body;
    int status;
    std::string response;
  } cases[] = {
      {R"({"name":"official"})", 400, R"({"code":400,"message":"保留名，不可用: official"})"},
      {R"({"name":"ghost"})", 400, R"({"code":400,"message":"主题不存在: ghost"})"},
      {R"({"Name":"dark","other":1})", 200, R"({"code":0,"message":"Success"})"},
      {R"({"name":"dark"})", 400, R"({"code":400,"message":"主题不存在: dark"})"},
  };
  // Started after the upload, so its "theme installed" line is not captured. Refused deletions log
  // nothing, which leaves the single line expected at the end.
  LogCapture log;
  for (const auto& c : cases) {
    StringResponse r = Fetch(d.port(), testing::Post("/api/local/delete", c.body));
    EXPECT_EQ(r.result_int(), c.status) << c.body;
    EXPECT_EQ(r.body(), c.response + "\n") << c.body;
  }
  EXPECT_FALSE(fs::DirExists(theme::Store(d.engine().ThemeRoot).dir("dark")));
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"theme removed: dark"});
}

}  // namespace
}  // namespace vt::server
