/*
 * Checks AcceptsGzip against a table of header values, and Gunzip by inflating what the Gzip
 * helper packed and by feeding it damaged input.
 */
#include "server/web_encoding.h"

#include <gtest/gtest.h>

#include "package/archive_testutil.h"

namespace vt::server {
namespace {

using vt::testing::Gzip;

TEST(AcceptsGzipTest, Table) {
  struct Case {
    const char* header;
    bool gzip;
  } cases[] = {
      {"", false},  // no field: plain bytes
      {"gzip", true},
      {"gzip, deflate, br", true},
      {"deflate, br", false},
      {"identity", false},
      {"GZip", true},
      {"x-gzip", true},
      {"br;q=1.0, gzip;q=0.8, *;q=0.1", true},
      {"gzip;q=0", false},
      {"gzip; q=0.000", false},
      {"gzip;Q=0.001", true},
      {"gzip;q=", false},  // malformed q: refused, plain is always safe
      {"*", true},
      {"*;q=0", false},
      {"gzip;q=0, *", false},  // named wins over the wildcard
      {"*;q=0, gzip", true},
      {" gzip ;q=1 ", true},
      {"gzipped", false},
      {"deflate, gzip;q=0, x-gzip", true},
  };
  for (const auto& c : cases) EXPECT_EQ(AcceptsGzip(c.header), c.gzip) << c.header;
}

TEST(GunzipTest, RoundTripsAndRefusesBrokenStreams) {
  std::string text;
  // 7919 shares no factor with 1000, so the numbers pass through all 1000 remainders before
  // repeating: varied lines that still shrink more than fourfold.
  for (int i = 0; i < 5000; ++i) text += "line " + std::to_string(i * 7919 % 1000) + "\n";
  const std::string gz = Gzip(text);
  ASSERT_LT(gz.size() * 4, text.size());  // the output buffer has to grow
  auto got = Gunzip(gz);
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(*got, text);

  // Empty text still packs into a stream with a header and trailer, unlike the empty input refused
  // below.
  auto empty = Gunzip(Gzip(""));
  ASSERT_TRUE(empty.ok()) << empty.error().message();
  EXPECT_EQ(*empty, "");

  // In turn: a trailer one byte short, a byte left over after the stream, a wrong header, and no
  // input at all.
  for (const std::string& broken :
       {gz.substr(0, gz.size() - 1), gz + "x", std::string("not gzip at all"), std::string()}) {
    auto r = Gunzip(broken);
    ASSERT_FALSE(r.ok()) << broken.size();
    EXPECT_EQ(r.error().message(), "gunzip: not one whole gzip stream");
  }
}

}  // namespace
}  // namespace vt::server
