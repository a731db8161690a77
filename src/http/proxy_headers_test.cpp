/*
 * Joins pairs of target URL and request target and compares the results, covering a base path with
 * and without its final slash, queries on either side or both, and escapes that must pass through
 * unchanged.
 */
#include "http/proxy_headers.h"

#include <gtest/gtest.h>

#include <boost/url/parse.hpp>

namespace vt::http {
namespace {

TEST(OutgoingTargetTest, JoinsPathsAndQueries) {
  struct Case {
    const char* upstream;
    const char* request;
    const char* want;
  } cases[] = {
      {"http://127.0.0.1", "/Action/call", "/Action/call"},
      {"http://127.0.0.1/", "/Action/call", "/Action/call"},
      {"http://h/base", "/Action/call?x=1", "/base/Action/call?x=1"},
      {"http://h/base/", "/Action/call", "/base/Action/call"},
      {"http://h/base?k=v", "/a?x=1", "/base/a?k=v&x=1"},
      {"http://h?k=v", "/a", "/a?k=v"},
      {"http://h", "/a%20b?q=%41", "/a%20b?q=%41"},
  };
  for (const auto& c : cases) {
    auto u = boost::urls::parse_uri(c.upstream);
    // Stops on a URL that does not parse, because the comparison below dereferences it.
    ASSERT_TRUE(u) << c.upstream;
    auto t = ParseTarget(c.request);
    ASSERT_TRUE(t.ok());
    EXPECT_EQ(OutgoingTarget(*u, *t), c.want) << c.upstream << " + " << c.request;
  }
}

}  // namespace
}  // namespace vt::http
