/*
 * Checks duration text in both directions and the limits of WholeSeconds, each with a table of
 * cases.
 */
#include "util/duration.h"

#include <gtest/gtest.h>

namespace vt {
namespace {

TEST(DurationTest, TextAndBack) {
  using std::chrono::milliseconds;
  // 90000 ms stays in seconds because it is not a whole number of minutes, while 120000 ms moves
  // up to "2m".
  const std::pair<milliseconds, std::string> cases[] = {
      {milliseconds(0), "0s"},      {milliseconds(500), "500ms"}, {milliseconds(30000), "30s"},
      {milliseconds(90000), "90s"}, {milliseconds(120000), "2m"}, {milliseconds(7200000), "2h"},
  };
  for (const auto& [d, want] : cases) {
    EXPECT_EQ(DurationText(d), want);
    EXPECT_EQ(ParseDuration(want), d) << want;
  }
}

TEST(DurationTest, WholeSecondsWithinTheLimit) {
  // The refused rows cover zero, part seconds, values past the limit (61m is 3660 seconds), and a
  // sign, space or unit the parser does not take.
  const std::pair<std::string_view, std::optional<int64_t>> cases[] = {
      {"1", 1},
      {"1s", 1},
      {"1000ms", 1},
      {"2m", 120},
      {"1h", 3600},
      {"3600", 3600},
      {"0", std::nullopt},
      {"999ms", std::nullopt},
      {"1500ms", std::nullopt},
      {"3601", std::nullopt},
      {"61m", std::nullopt},
      {"", std::nullopt},
      {"1 s", std::nullopt},
      {"-1", std::nullopt},
      {"1d", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(WholeSeconds(text, 3600), want) << text;
}

}  // namespace
}  // namespace vt
