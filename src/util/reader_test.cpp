/*
 * Drives CopyAtMost with a synthetic reader and a counting writer, one table row per way a copy
 * can finish: the stream ends, the limit is reached, a read fails or a write fails. Each row
 * compares the result, the bytes written and the bytes taken from the reader, since a copy can
 * return the right count and still have read too far.
 */
#include "util/reader.h"

#include <gtest/gtest.h>

#include <string>

namespace vt {
namespace {

// Gives `size` bytes of 'x' in reads of at most `chunk`, then fails with
// `fail` when it is set; counts what it handed out.
class Source : public Reader {
 public:
  Source(int64_t size, size_t chunk, std::string fail = "")
      : left_(size), chunk_(chunk), fail_(std::move(fail)) {}
  Result<size_t> Read(char* buf, size_t n) override {
    // The failure waits until all bytes are out, so a copy that stops at its limit before another
    // read never sees it.
    if (left_ == 0) return fail_.empty() ? Result<size_t>(size_t{0}) : Error::New(fail_);
    // Size 10 with chunk 4 under limit 100 comes out as 4, 4 and 2, then 0.
    size_t got = std::min({n, chunk_, static_cast<size_t>(left_)});
    std::fill(buf, buf + got, 'x');
    left_ -= static_cast<int64_t>(got);
    given_ += static_cast<int64_t>(got);
    return got;
  }
  int64_t given() const { return given_; }

 private:
  int64_t left_;
  size_t chunk_;
  std::string fail_;
  int64_t given_ = 0;
};

TEST(CopyAtMostTest, StopsAtTheEndOrTheLimitAndNeverReadsPastIt) {
  const struct Case {
    int64_t size;
    size_t chunk;
    int64_t limit;
    std::string read_fail, write_fail;
    int64_t want_copied;  // -1: fails
    int64_t want_written, want_read;
    std::string want_error;
  } cases[] = {
      {10, 4, 100, "", "", 10, 10, 10, ""},
      {100, 7, 10, "", "", 10, 10, 10, ""},
      {200000, 200000, 150001, "", "", 150001, 150001, 150001, ""},  // several buffers
      {5, 5, 0, "", "", 0, 0, 0, ""},
      {5, 5, 100, "cut short", "", -1, 5, 5, "cut short"},  // what came first is written
      {5, 5, 5, "cut short", "", 5, 5, 5, ""},              // the limit comes first
      {50, 10, 100, "", "disk full", -1, 0, 10, "disk full"},
  };
  for (const Case& c : cases) {
    Source in(c.size, c.chunk, c.read_fail);
    int64_t written = 0;
    auto got = CopyAtMost(in, c.limit, [&](const char*, size_t n) -> Error {
      // Fails before counting, so the "disk full" row reads 10 bytes yet records 0 written.
      if (!c.write_fail.empty()) return Error::New(c.write_fail);
      written += static_cast<int64_t>(n);
      return {};
    });
    const std::string what = std::to_string(c.size) + " bytes, limit " + std::to_string(c.limit);
    if (c.want_copied < 0) {
      ASSERT_FALSE(got.ok()) << what;
      EXPECT_EQ(got.error().message(), c.want_error) << what;
    } else {
      ASSERT_TRUE(got.ok()) << what << ": " << got.error().message();
      EXPECT_EQ(*got, c.want_copied) << what;
    }
    EXPECT_EQ(written, c.want_written) << what;
    EXPECT_EQ(in.given(), c.want_read) << what;
  }
}

}  // namespace
}  // namespace vt
