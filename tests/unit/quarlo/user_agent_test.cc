// The user agent names the build record's version ("dev" without one).
#include <gtest/gtest.h>

#include <string>

#include "quarlo/user_agent.h"

namespace quarlo {
namespace {

TEST(UserAgentTest, DevelopmentBuildHasNoRecord) {
  EXPECT_EQ(GetPluginVersion(), "dev");
  EXPECT_EQ(GetUserAgent(), "quarlo-search-grafana-plugin dev");
}
}  // namespace
}  // namespace quarlo
