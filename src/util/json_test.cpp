/*
 * Pins the exact text EncodeJSON gives for key order, HTML escapes, control characters and bytes
 * that are not UTF-8.
 */
#include "util/json.h"

#include <gtest/gtest.h>

namespace vt {
namespace {

TEST(EncodeJSONTest, KeepsInsertionOrderAndEndsWithNewline) {
  Json j = Json::object();
  // Inserted against byte order, so a sorting object type would fail here.
  j["zeta"] = 1;
  j["alpha"] = true;
  j["list"] = Json::array({"a", "b"});
  EXPECT_EQ(EncodeJSON(j, false), "{\"zeta\":1,\"alpha\":true,\"list\":[\"a\",\"b\"]}\n");
}

TEST(EncodeJSONTest, HtmlEscapingOnlyWhenAsked) {
  Json j = {{"message", "用法: vorel-theme use <主题名> & more"}};
  EXPECT_EQ(EncodeJSON(j, false), "{\"message\":\"用法: vorel-theme use <主题名> & more\"}\n");
  EXPECT_EQ(EncodeJSON(j, true),
            "{\"message\":\"用法: vorel-theme use \\u003c主题名\\u003e \\u0026 more\"}\n");
}

TEST(EncodeJSONTest, ControlCharactersAndBadBytes) {
  // \xff cannot occur in UTF-8 and comes out as EF BF BD, which is U+FFFD.
  Json j = {{"s", std::string("a\"\\\n\x01\xff")}};
  EXPECT_EQ(EncodeJSON(j, false), "{\"s\":\"a\\\"\\\\\\n\\u0001\xef\xbf\xbd\"}\n");
  // E2 80 A8 is U+2028, escaped even without escape_html.
  Json sep = {{"s", "x\xe2\x80\xa8y"}};
  EXPECT_EQ(EncodeJSON(sep, false), "{\"s\":\"x\\u2028y\"}\n");
  EXPECT_EQ(EncodeJSON(Json(nullptr), false), "null\n");
}

}  // namespace
}  // namespace vt
