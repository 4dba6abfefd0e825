// Go's short text form of a duration, as log lines and messages show it.
// Pure; any thread.
#pragma once

#include <chrono>
#include <string>

namespace quarlo {

// Go's short duration form: "0s", "1.5ms", "500ms", "1.3s", "1m30s",
// "1h0m0s", "1h2m3.5s", "µs" with U+00B5, a leading "-" when negative.
std::string FormatDuration(std::chrono::nanoseconds d);

}  // namespace quarlo
