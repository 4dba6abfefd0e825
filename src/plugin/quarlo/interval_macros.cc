/*
 * Writes a query interval into a text in place of its macros, either as plain milliseconds or as a
 * count of one unit. The text is consumed from left to right, so inserted values are not searched
 * again.
 */
#include "quarlo/interval_macros.h"

#include <array>
#include <utility>

namespace quarlo {
namespace {

constexpr std::string_view kIntervalMacro = "$__interval";
constexpr std::string_view kMsSuffix = "_ms";

}  // namespace

// Takes the largest unit that fits and drops the remainder: 90000 ms gives "1m", not "90s".
std::string FormatInterval(int64_t interval_ms) {
  constexpr int64_t kSecond = 1000, kMinute = 60 * kSecond, kHour = 60 * kMinute, kDay = 24 * kHour,
                    kYear = 365 * kDay;
  constexpr std::array<std::pair<int64_t, std::string_view>, 6> kUnits = {
      {{kYear, "y"}, {kDay, "d"}, {kHour, "h"}, {kMinute, "m"}, {kSecond, "s"}, {1, "ms"}}};
  for (const auto& [size, unit] : kUnits) {
    if (interval_ms >= size) return std::to_string(interval_ms / size) + std::string(unit);
  }
  // Reached only for zero or a negative interval, as the last unit is 1.
  return "1ms";
}

std::string ReplaceIntervalMacros(std::string_view text, int64_t interval_ms) {
  if (text.find(kIntervalMacro) == std::string_view::npos) return std::string(text);
  // Settled before either form is made, so both macros stand for the same positive interval.
  const int64_t ms = interval_ms > 0 ? interval_ms : kDefaultIntervalMs;
  const std::string as_ms = std::to_string(ms);
  const std::string as_interval = FormatInterval(ms);
  std::string out;
  out.reserve(text.size() + 16);
  size_t at;
  while ((at = text.find(kIntervalMacro)) != std::string_view::npos) {
    out.append(text.substr(0, at));
    text.remove_prefix(at + kIntervalMacro.size());
    // The longer macro first: "$__interval" is a prefix of it.
    if (text.starts_with(kMsSuffix)) {
      out.append(as_ms);
      text.remove_prefix(kMsSuffix.size());
    } else {
      out.append(as_interval);
    }
  }
  out.append(text);
  return out;
}

}  // namespace quarlo
