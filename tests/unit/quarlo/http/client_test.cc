// The HTTP client's set-up: the no-proxy list. Its exchanges are tested
// against the simulated service (tests/integration/search/requests_test.cc).
#include <gtest/gtest.h>

#include <string>

#include "quarlo/http/client.h"

namespace quarlo {
namespace {

TEST(MergeNoProxyTest, LoopbackIsNeverProxied) {
  EXPECT_EQ(MergeNoProxy(""), "localhost,127.0.0.0/8,::1");
  EXPECT_EQ(MergeNoProxy("corp.example,.internal"), "localhost,127.0.0.0/8,::1,corp.example,.internal");
  EXPECT_EQ(MergeNoProxy(" * "), "*");
}
}  // namespace
}  // namespace quarlo
