/*
 * Builds request headers from a table of field lists and compares what CheckFraming says of each
 * with the exact text expected. Every row starts from the same POST with a Host field and adds its
 * own fields to it. Only headers are made: no body is sent or parsed, since the check looks at
 * nothing else.
 */
#include "http/framing.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace vt::http {
namespace {

// CheckFraming called directly, not through Beast's parser: Beast refuses
// some of these arrangements itself today, and these refusals must hold
// whatever a later Beast lets through.
TEST(CheckFramingTest, RefusesEveryArrangementThatCouldSmuggleARequest) {
  // Rows that name a field in Connection also carry sound framing, or none, so that the Connection
  // rule alone can refuse them.
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> fields;
    const char* refusal;  // "" when the framing is sound
  } cases[] = {
      {"no body", {}, ""},
      {"length", {{"Content-Length", "12"}}, ""},
      {"chunked", {{"Transfer-Encoding", "chunked"}}, ""},
      {"chunked in capitals", {{"Transfer-Encoding", "CHUNKED"}}, ""},
      {"connection keep-alive", {{"Connection", "keep-alive"}, {"Content-Length", "0"}}, ""},
      {"chunked and length",
       {{"Transfer-Encoding", "chunked"}, {"Content-Length", "12"}},
       "both Transfer-Encoding and Content-Length"},
      {"length and chunked",
       {{"Content-Length", "0"}, {"Transfer-Encoding", "Chunked"}},
       "both Transfer-Encoding and Content-Length"},
      {"gzip then chunked",
       {{"Transfer-Encoding", "gzip, chunked"}},
       "unsupported transfer encoding"},
      {"chunked twice",
       {{"Transfer-Encoding", "chunked"}, {"Transfer-Encoding", "chunked"}},
       "unsupported transfer encoding"},
      {"empty coding", {{"Transfer-Encoding", ""}}, "unsupported transfer encoding"},
      {"identity", {{"Transfer-Encoding", "identity"}}, "unsupported transfer encoding"},
      {"length list", {{"Content-Length", "3, 3"}}, "Content-Length is not one number"},
      {"length twice",
       {{"Content-Length", "3"}, {"Content-Length", "3"}},
       "Content-Length is not one number"},
      {"length signed", {{"Content-Length", "+3"}}, "Content-Length is not one number"},
      {"length empty", {{"Content-Length", ""}}, "Content-Length is not one number"},
      {"connection drops length",
       {{"Connection", "close, Content-Length"}, {"Content-Length", "3"}},
       "Connection header names Content-Length"},
      {"connection drops coding",
       {{"Connection", "transfer-encoding"}, {"Transfer-Encoding", "chunked"}},
       "Connection header names Transfer-Encoding"},
      {"connection drops host", {{"Connection", "Host"}}, "Connection header names Host"},
  };
  for (const auto& c : cases) {
    boost::beast::http::request_header<> req;
    req.method(boost::beast::http::verb::post);
    req.target("/Action/upload");
    req.set(boost::beast::http::field::host, "192.168.1.1");
    // insert keeps fields of the same name side by side, where set would replace the earlier one
    // and the "twice" rows would test a single field.
    for (const auto& [name, value] : c.fields) req.insert(name, value);
    // A sound header gives an error with an empty message, so one comparison serves both outcomes.
    // Comparing the whole text also shows that the intended rule refused, not another one.
    EXPECT_EQ(CheckFraming(req).message(), c.refusal) << c.name;
  }
}

}  // namespace
}  // namespace vt::http
