/*
 * Checks target parsing and query lookup against tables of inputs and expected results, and
 * routing by calling a RouteTable directly with request headers, so no socket is involved. The
 * parse table mixes good and failing rows, told apart by a marker in the expected path. The
 * routing test reads the response body, which carries the name given when the handler was
 * registered.
 */
#include "http/route_table.h"

#include <gtest/gtest.h>

namespace vt::http {
namespace {

using namespace std::string_literals;

TEST(ParseTargetTest, Table) {
  // A row whose path begins with "!" expects an error with exactly the rest of that field as its
  // message. "/%41%4" expects "%4", as the first escape is whole and the end cuts the second.
  const struct Case {
    std::string target;
    std::string path, raw_path, raw_query;  // path "!" + message: fails
  } cases[] = {
      {"/a%20b?x=%41", "/a b", "/a%20b", "x=%41"},
      {"/%2e%2e/x", "/../x", "/%2e%2e/x", ""},
      {"/a+b", "/a+b", "/a+b", ""},  // "+" is a space only in a query
      {"/%00", "/\0"s, "/%00", ""},
      {"/%E6%9A%97", "/暗", "/%E6%9A%97", ""},
      {"http://h:8/p%3F?q#f", "/p?", "/p%3F", "q"},
      {"http://h", "/", "/", ""},
      {"/%zz", "!invalid URL escape %zz", "", ""},
      {"/%41%4", "!invalid URL escape %4", "", ""},
      {"/a%", "!invalid URL escape %", "", ""},
      {"/%%41", "!invalid URL escape %%4", "", ""},
      {"*", "!invalid request target", "", ""},
  };
  for (const Case& c : cases) {
    auto got = ParseTarget(c.target);
    if (c.path.starts_with("!")) {
      ASSERT_FALSE(got.ok()) << c.target;
      EXPECT_EQ(got.error().message(), c.path.substr(1)) << c.target;
      // A failed result has no value, so the field checks below must not run for it.
      continue;
    }
    ASSERT_TRUE(got.ok()) << c.target << ": " << got.error().message();
    EXPECT_EQ(got->path, c.path) << c.target;
    EXPECT_EQ(got->raw_path, c.raw_path) << c.target;
    EXPECT_EQ(got->raw_query, c.raw_query) << c.target;
  }
}

TEST(FirstQueryValueTest, Table) {
  const struct Case {
    std::string query, key, want;
  } cases[] = {
      {"a=1&b=2", "b", "2"},    {"b=1&b=2", "b", "1"}, {"x=a+b%2B", "x", "a b+"},
      {"%6B=v", "k", "v"},      {"k", "k", ""},        {"a=1", "k", ""},
      {"k;x=1&k=2", "k", "2"},   // a pair holding ";" is skipped
      {"k=%zz&k=3", "k", "3"},   // so is one with a bad escape
      {"k=%4&k=%34", "k", "4"},  // a cut escape too
      {"&&k=1", "k", "1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FirstQueryValue(c.query, c.key), c.want) << c.query << " " << c.key;
  }
}

TEST(RouteTableTest, SubtreePatternsTakeThePathsBelowThem) {
  RouteTable r;
  // Each handler keeps its own copy of the name, so the body shows which pattern took the request.
  auto named = [](std::string name) {
    return [name](const RequestHeader&) {
      return Outcome::Answer(TextResponse(http::status::ok, name));
    };
  };
  r.Handle("/api/x", named("exact"));
  r.Handle("/api/x/", named("below"));
  r.Handle("/api/x/deep/", named("deeper"));
  r.Handle("/", named("rest"));
  // "/api/x/deep/a" lies below two subtrees and expects the longer one; "/api/xy" lacks the slash
  // after "x", so it falls through to "/".
  const std::pair<std::string, std::string> cases[] = {
      {"/api/x", "exact"},   {"/api/x/", "rest"},  // the pattern's own path is no subtree
      {"/api/x/a", "below"}, {"/api/x/a/b", "below"}, {"/api/x/deep/a", "deeper"},
      {"/api/xy", "rest"},   {"/API/x/a", "rest"},
  };
  for (const auto& [target, want] : cases) {
    http::request_header<> req;
    req.method(http::verb::get);
    req.target(target);
    Outcome out = r(req);
    ASSERT_TRUE(out.answer.has_value()) << target;
    EXPECT_EQ(out.answer->body(), want) << target;
  }
}

}  // namespace
}  // namespace vt::http
