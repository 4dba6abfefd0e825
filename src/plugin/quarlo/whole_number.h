// A double's whole part as a signed 64-bit count, for numbers read from the
// service or the settings (a job's total of events, a time-out in seconds):
// the fraction is dropped, values beyond the range saturate, NaN reads as 0.
// Pure; any thread.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace quarlo {

inline int64_t WholeNumber(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
  if (v <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

}  // namespace quarlo
