// Durations as the settings and the command line write them ("30s", "500ms",
// "2m", a bare number of seconds), and the longest trial switch: the
// settings ignore a longer trial length and the engine refuses one, and
// neither layer includes the other, so the limit is kept here, below both.
// All functions are pure.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vt {

// The longest trial switch, in seconds.
inline constexpr int64_t kMaxTrialSeconds = 3600;

// A whole number with the unit "ms", "s", "m" or "h" (a bare number is
// seconds); nothing when the text is none.
std::optional<std::chrono::milliseconds> ParseDuration(std::string_view text);
// The text of a duration in the largest unit that writes it whole ("90s",
// "2m", "500ms").
std::string DurationText(std::chrono::milliseconds d);
// A duration (ParseDuration) of whole seconds from 1 to max_seconds, in
// seconds; nothing for other text.
std::optional<int64_t> WholeSeconds(std::string_view text, int64_t max_seconds);

}  // namespace vt
