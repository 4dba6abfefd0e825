// Event time conversion. The search service gives an event's time ("_time")
// as seconds since the Unix epoch, either as a JSON number or as text holding
// a decimal number; a frame stores it as a UTC instant with microsecond
// precision, held as nanoseconds since the epoch (Arrow's timestamp unit).
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quarlo {

// Reads `text` as a whole as a decimal floating-point number: an optional
// sign, digits with an optional decimal point (at least one digit), an
// optional exponent ("e" or "E", optional sign, digits). Nothing else is
// allowed: no blanks, no hexadecimal form, no words for infinity or NaN.
// A number beyond the double range gives nullopt; one too small to be
// represented reads as zero of its sign.
std::optional<double> ParseDecimalNumber(std::string_view text);

// Seconds since the epoch to nanoseconds since the epoch, to the microsecond:
// the seconds are x truncated toward zero, the microseconds the remaining
// fraction times 10^6 rounded half away from zero (a negative count borrows
// a second, a full million carries one). nullopt when x is not finite or the
// instant does not fit a signed 64-bit count of nanoseconds (years 1678 to
// 2262).
std::optional<int64_t> QuarloTimeToGrafanaTime(double seconds);

// The same for numeric text (see ParseDecimalNumber); nullopt for text that
// is not such a number.
std::optional<int64_t> QuarloTimeToGrafanaTime(std::string_view seconds_text);

// The whole Unix second at or before an instant given in Unix milliseconds
// (rounding toward minus infinity: -500 ms gives -1), as a query's time
// range is sent.
int64_t UnixSeconds(int64_t unix_ms);

}  // namespace quarlo
