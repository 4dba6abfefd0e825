// URL checks on the organisation base URL, and the short duration form.
#include "quarlo/go_duration.h"
#include "quarlo/url_checks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>

namespace quarlo {
namespace {

// Checks two URL predicates against tables of strings, then the text FormatDuration gives for
// nanosecond counts. Each test is one table and one loop, so a new case is a new row. The rows
// share no state and their order does not matter.
struct UrlCase {
  const char* url;
  bool want;
};

TEST(IsLocalDevelopmentURLTest, RecognisesOnlyTheTwoHostNames) {
  // A text that does not parse as a URL counts as not local instead of raising an error, as with
  // the space in local host. One slash after http: makes /localhost a path, and three slashes
  // leave the authority empty, so neither has a host to compare.
  const UrlCase cases[] = {
      {"http://localhost:3000", true},
      {"https://localhost", true},
      {"https://localhost/api/v1?x=1#f", true},
      {"http://localhost:", true},  // empty port
      {"http://user:pw@localhost:8080", true},
      {"https://host.docker.internal", true},
      {"https://host.docker.internal:8443/path", true},
      {"http://[localhost]:3000", true},  // brackets go before comparing
      {"http://[localhost]", true},
      {"foo://localhost", true},  // any scheme
      {"http://LOCALHOST:3000", false},
      {"http://Host.Docker.Internal", false},
      {"http://127.0.0.1:3000", false},
      {"http://[::1]:3000", false},
      {"http://localhost.example.com", false},
      {"http://localhost:abc", false},  // a port that is not one does not parse
      {"localhost:3000", false},        // scheme "localhost", no authority
      {"localhost", false},
      {"//localhost:3000", false},
      {"http:/localhost", false},
      {"http:///localhost", false},
      {" http://localhost", false},
      {"http://local host", false},
      {"", false},
      {"::", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsLocalDevelopmentUrl(c.url), c.want) << c.url;
}

TEST(IsValidURLTest, NeedsHttpOrHttpsAndAHost) {
  const UrlCase cases[] = {
      {"https://myorg.quarlo.example", true},
      {"http://myorg.quarlo.example", true},
      {"HTTPS://MYORG.QUARLO.EXAMPLE", true},
      {"HtTp://host", true},
      {"https://host:8443", true},
      {"https://host/some/path?q=1", true},
      {"https://127.0.0.1", true},
      {"https://[::1]:8089", true},
      {"https://user@host", true},
      {"", false},
      {"ftp://host", false},
      {"file:///etc/passwd", false},
      {"httpss://host", false},
      {"host.example.com", false},
      {"localhost:3000", false},
      {"https:", false},
      {"https://", false},
      {"https:/host", false},
      {"https:///path", false},
      {"https://user@", false},
      {" https://host", false},
      {"\thttps://host", false},
      {"https://host ", false},
      {"https://ho st", false},
      {"https://host:99999", false},
      {"//host", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsValidUrl(c.url), c.want) << c.url;
}

// Expectations are what Go's time.Duration.String gives.
TEST(FormatDurationTest, WritesGoShortForm) {
  // Below one second a single unit is used and trailing zeros of the fraction are dropped, so 1500
  // gives 1.5µs. From there on hours and minutes are split off: 3723500000000 is 3723.5 s, that is
  // 3600 + 120 + 3.5, hence 1h2m3.5s. Once a larger unit is written the smaller ones stay even at
  // zero, as in 1h0m0s, and hours do not roll over into days.
  struct {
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
  // The lowest int64_t has no positive counterpart, so a formatter cannot simply negate it; its
  // row ends in 808s where the highest value ends in 807s.
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(std::chrono::nanoseconds(c.nanos)), c.want) << c.nanos;
}

}  // namespace
}  // namespace quarlo
