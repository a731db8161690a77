/*
 * Runs DecodeField over two tables of JSON texts, once for an integer field with trailing text
 * refused and once for a string field with trailing text ignored. The integer table checks
 * success, presence and value, while the string table also pins the exact error messages. A final
 * malformed text checks how the parser's own message is cleaned up.
 */
#include "server/json_field.h"

#include <gtest/gtest.h>

namespace vt::server {
namespace {

TEST(DecodeFieldTest, IntegerCodeAsTheSessionAnswerIsRead) {
  struct Case {
    const char* text;
    bool ok;
    bool present;
    int64_t code;
  } cases[] = {
      {R"({"code":1008})", true, true, 1008},
      {R"({"Code":1008,"message":"x"})", true, true, 1008},
      {R"({"CODE":0})", true, true, 0},
      {R"({"code":1008,"Code":0})", true, true, 0},  // the later one wins
      {R"({"code":null})", true, false, 0},
      {R"({"results":{"code":1008}})", true, false, 0},  // nested keys do not count
      {R"({"other":[1,{"code":1008}]})", true, false, 0},
      {"null", true, false, 0},
      {"{}", true, false, 0},
      {" {\"code\": -3} \n", true, true, -3},
      {R"({"code":"1008"})", false, false, 0},
      {R"({"code":1008.0})", false, false, 0},
      {R"({"code":1e3})", false, false, 0},
      {R"({"code":true})", false, false, 0},
      {R"({"code":[1008]})", false, false, 0},
      {R"({"code":9223372036854775808})", false, false, 0},
      {"[1008]", false, false, 0},
      {"1008", false, false, 0},
      {R"("text")", false, false, 0},
      {"<html>bad gateway</html>", false, false, 0},
      {R"({"code":1008} trailing)", false, false, 0},
      {R"({"code":10)", false, false, 0},
      {"", false, false, 0},
  };
  for (const auto& c : cases) {
    auto got = DecodeField(c.text, "code", FieldKind::kInteger, Trailing::kRefuse);
    ASSERT_EQ(got.ok(), c.ok) << c.text;
    // A failed result holds no value, so the checks below must not dereference it.
    if (!c.ok) continue;
    EXPECT_EQ(got->present, c.present) << c.text;
    EXPECT_EQ(got->integer, c.code) << c.text;
  }
}

// The row with a second, unfinished object succeeds only because kIgnore stops the parser after
// the first value. Rows without the field expect the default empty text; presence is not checked
// here.
TEST(DecodeFieldTest, StringNameAsTheDeleteBodyIsRead) {
  struct Case {
    std::string text;
    std::string name;  // or the error
    bool ok;
  } cases[] = {
      {R"({"name":"dark"})", "dark", true},
      {R"({"Name":"dark"})", "dark", true},
      {R"({"name":"dark"} {"name":"never read")", "dark", true},
      {R"({"other":1})", "", true},
      {"null", "", true},
      {"", "EOF", false},
      {"  \n", "EOF", false},
      {R"({"name":"da)", "unexpected EOF", false},
      {R"({"name":1})", "json: cannot unmarshal number into field name of type string", false},
      {R"({"name":{}})", "json: cannot unmarshal object into field name of type string", false},
      {R"(["dark"])", "json: cannot unmarshal array into an object", false},
  };
  for (const auto& c : cases) {
    auto got = DecodeField(c.text, "name", FieldKind::kString, Trailing::kIgnore);
    ASSERT_EQ(got.ok(), c.ok) << c.text;
    EXPECT_EQ(c.ok ? got->text : got.error().message(), c.name) << c.text;
  }
  // This text is malformed rather than cut short, so it keeps the parser's wording. Only the
  // absence of the exception tag is checked, which leaves the test independent of the library's
  // exact message.
  auto syntax = DecodeField("{name}", "name", FieldKind::kString, Trailing::kIgnore);
  ASSERT_FALSE(syntax.ok());
  EXPECT_EQ(syntax.error().message().find("[json.exception"), std::string::npos);
}

}  // namespace
}  // namespace vt::server
