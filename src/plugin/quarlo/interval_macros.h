// The interval macros of an ad-hoc search text. Grafana's query runner
// works out an interval from the panel's time range and width and sends it
// as the query's intervalMs; a search can bucket by it with "$__interval"
// (written as Grafana's backend writes intervals: the largest unit the
// interval holds at least once, the rest dropped: "1500ms" gives "1s",
// "90s" gives "1m") and "$__interval_ms" (whole milliseconds). Alert rules
// never pass through the front end, so the plugin replaces both itself,
// whatever the result format. An interval of 0 or less means none was sent
// and counts as Grafana's default of 1000 ms.
//
// Pure functions; any thread. Nothing fails.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quarlo {

// The interval used when a query carries none.
inline constexpr int64_t kDefaultIntervalMs = 1000;

// `interval_ms` as "Ny", "Nd", "Nh", "Nm", "Ns" or "Nms" (a year is 365
// days); below one millisecond "1ms".
std::string FormatInterval(int64_t interval_ms);

// `text` with every "$__interval_ms" replaced by the interval's
// milliseconds and every other "$__interval" by FormatInterval.
std::string ReplaceIntervalMacros(std::string_view text, int64_t interval_ms);

}  // namespace quarlo
