#include "server/same_origin.h"

#include <gtest/gtest.h>

#include "server/server_testutil.h"

namespace vt::server {
namespace {

TEST(IsCrossSiteTest, Table) {
  struct Case {
    const char* headers;
    bool cross;
  } cases[] = {
      {"Host: 192.168.9.1:5022", false},  // neither header: a script or curl
      {"Host: 192.168.9.1:5022\r\nOrigin: http://192.168.9.1:5022", false},
      {"Host: router.lan:5022\r\nOrigin: http://ROUTER.lan:5022", false},
      {"Host: router.lan\r\nOrigin: http://router.lan:80", false},
      {"Host: router.lan\r\nOrigin: https://router.lan", false},  // behind a TLS front
      {"Host: [::1]:5022\r\nOrigin: http://[::1]:5022", false},
      {"Host: 192.168.9.1:5022\r\nReferer: http://192.168.9.1:5022/ui/page?x=1", false},
      {"Host: 192.168.9.1:5022\r\nOrigin: http://evil.example", true},
      {"Host: 192.168.9.1:5022\r\nOrigin: http://192.168.9.1", true},  // another port
      {"Host: 192.168.9.1:5022\r\nOrigin: http://192.168.9.1:5023", true},
      {"Host: 192.168.9.1:5022\r\nOrigin: null", true},
      {"Host: 192.168.9.1:5022\r\nOrigin: not a url", true},
      {"Host: 192.168.9.1:5022\r\nReferer: http://evil.example/form.html", true},
      // Origin decides when both are there.
      {"Host: 192.168.9.1:5022\r\nOrigin: http://evil.example\r\n"
       "Referer: http://192.168.9.1:5022/",
       true},
      {"Origin: http://192.168.9.1:5022", true},  // no Host to compare with
      // Read as URLs, not matched as text.
      {"Host: 127.0.0.1:5022\r\nOrigin: http://127.0.0.1:5022.evil.example", true},
      {"Host: 127.0.0.1:5022\r\nOrigin: http://x@127.0.0.1:5022", true},
      {"Host: 127.0.0.1:5022\r\nOrigin: http://127.0.0.1:5022@evil.example", true},
      {"Host: 127.0.0.1:5022\r\nOrigin: ", true},
      {"Host: 127.0.0.1:5022\r\nOrigin: http://127.0.0.1:5022/", true},
      {"Host: 127.0.0.1:5022\r\nOrigin: http://127.0.0.1:5022?x", true},
      {"Host: 127.0.0.1:5022\r\nOrigin: ftp://127.0.0.1:5022", true},
      {"Host: 127.0.0.1:5022\r\nOrigin: http://127.0.0.1:05022", true},
      {"Host: 127.0.0.1:5022\r\nReferer: http://127.0.0.1:5022abc/", true},
      {"Host: 127.0.0.1:5022\r\nReferer: http://u:p@127.0.0.1:5022/", true},
      {"Host: 127.0.0.1:5022\r\nReferer: ", true},
      {"Host: 127.0.0.1:5022\r\nReferer: /relative/page", true},
      {"Host: 127.0.0.1:5022\r\nReferer: http://127.0.0.1:5022", false},
      {"Host: x@127.0.0.1:5022\r\nOrigin: http://127.0.0.1:5022", true},
      {"Host: 127.0.0.1:5022abc\r\nOrigin: http://127.0.0.1:5022", true},
  };
  for (const auto& c : cases) {
    std::string raw = std::string("POST /api/local/delete HTTP/1.1\r\n") + c.headers + "\r\n\r\n";
    EXPECT_EQ(IsCrossSite(testing::HeaderOf(raw)), c.cross) << c.headers;
  }
}

}  // namespace
}  // namespace vt::server
