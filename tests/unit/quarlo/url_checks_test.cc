// URL checks on the organisation base URL.
#include "quarlo/url_checks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>

namespace quarlo {
namespace {

// Runs IsLocalDevelopmentUrl and IsValidUrl over tables that pair a URL with the answer wanted.
// The first check is about the host name and accepts any scheme; the second is about the scheme
// and whether a host is present at all. A wrong answer is reported with its URL and the loop goes
// on, so one run shows every failing row.
struct UrlCase {
  const char* url;
  bool want;
};

TEST(IsLocalDevelopmentURLTest, RecognisesOnlyTheTwoHostNames) {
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
}  // namespace
}  // namespace quarlo
