/*
 * Captures one logged line and matches its stamp, message and newline.
 */
#include "util/logger.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace vt {
namespace {

TEST(LoggerTest, LinesCarryLocalTimeStamp) {
  std::string got;
  redirectLog([&](std::string_view line) {
    got += line;
    return true;
  });
  logf("theme removed: %s", "dark");
  // The writer refers to got, so it must be gone before the test returns.
  redirectLog(nullptr);
  EXPECT_TRUE(std::regex_match(
      got, std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} theme removed: dark\n)")))
      << got;
}

}  // namespace
}  // namespace vt
