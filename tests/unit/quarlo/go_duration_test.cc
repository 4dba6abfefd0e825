// Durations in Go's short text form.
#include "quarlo/go_duration.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>

namespace quarlo {
namespace {

// Expectations are what Go's time.Duration.String gives.
TEST(FormatDurationTest, WritesGoShortForm) {
  // Above a second, lower units stay even when zero (1h0m0s) and the fraction loses its trailing
  // zeros: 3723500000000 ns is 3600 + 120 + 3.5 s, so 1h2m3.5s. Below a second a single unit is
  // used, as in 1.5ms.
  struct {
    // Both ends of the range are covered: the minimum's magnitude is one more than the maximum, so
    // negating it as int64_t would overflow.
    int64_t nanos;
    const char* want;
  } cases[] = {
      {0, "0s"},
      {1, "1ns"},
      {999, "999ns"},
      {1000, "1µs"},
      {1001, "1.001µs"},
      {1500, "1.5µs"},
      {999999, "999.999µs"},
      {1000000, "1ms"},
      {1500000, "1.5ms"},
      {100000000, "100ms"},
      {500000000, "500ms"},
      {999999999, "999.999999ms"},
      {1000000000, "1s"},
      {1300000000, "1.3s"},
      {2000000000, "2s"},
      {30000000000, "30s"},
      {59999999999, "59.999999999s"},
      {90000000000, "1m30s"},
      {3600000000000, "1h0m0s"},
      {3723500000000, "1h2m3.5s"},
      {1500000001, "1.500000001s"},
      {90000000000001, "25h0m0.000000001s"},
      {-1, "-1ns"},
      {-1500000000, "-1.5s"},
      {std::numeric_limits<int64_t>::min(), "-2562047h47m16.854775808s"},
      {std::numeric_limits<int64_t>::max(), "2562047h47m16.854775807s"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(std::chrono::nanoseconds(c.nanos)), c.want) << c.nanos;
}
}  // namespace
}  // namespace quarlo
