/*
 * Converts between duration text and milliseconds; WholeSeconds parses with ParseDuration and then
 * adds its own limits.
 */
#include "util/duration.h"

#include <utility>

namespace vt {

std::optional<std::chrono::milliseconds> ParseDuration(std::string_view text) {
  size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  // Nine digits keep the arithmetic in range: 999999999 hours is about 3.6e15 milliseconds, which
  // fits in int64_t.
  if (digits == 0 || digits > 9) return std::nullopt;
  const int64_t n = std::stoll(std::string(text.substr(0, digits)));
  const std::string_view unit = text.substr(digits);
  static constexpr std::pair<std::string_view, int64_t> kUnits[] = {
      {"ms", 1}, {"s", 1000}, {"", 1000}, {"m", 60 * 1000}, {"h", 3600 * 1000}};
  for (const auto& [name, ms] : kUnits) {
    if (unit == name) return std::chrono::milliseconds(n * ms);
  }
  return std::nullopt;
}

std::string DurationText(std::chrono::milliseconds d) {
  const int64_t ms = d.count();
  // Zero divides evenly by every unit, so it is held back here and written as "0s". 90000 is no
  // multiple of 60000 and becomes "90s".
  if (ms != 0 && ms % (3600 * 1000) == 0) return std::to_string(ms / (3600 * 1000)) + "h";
  if (ms != 0 && ms % (60 * 1000) == 0) return std::to_string(ms / (60 * 1000)) + "m";
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + "s";
  return std::to_string(ms) + "ms";
}

std::optional<int64_t> WholeSeconds(std::string_view text, int64_t max_seconds) {
  const auto d = ParseDuration(text);
  if (!d) return std::nullopt;
  const int64_t ms = d->count();
  if (ms < 1000 || ms > max_seconds * 1000 || ms % 1000 != 0) return std::nullopt;
  return ms / 1000;
}

}  // namespace vt
