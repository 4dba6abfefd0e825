// The user agent names the build record's version ("dev" without one). Test
// builds carry no record; release builds (the arm64 tests run one) do.
#include <gtest/gtest.h>

#include <string>

#include "grafana/build_info.h"
#include "quarlo/user_agent.h"

namespace quarlo {
namespace {

TEST(UserAgentTest, NamesTheBuildRecordsVersion) {
  const grafana::BuildInfo& record = grafana::GetBuildInfo();
  const std::string want = record.version.empty() ? "dev" : record.version;
  EXPECT_EQ(GetPluginVersion(), want);
  EXPECT_EQ(GetUserAgent(), "quarlo-search-grafana-plugin " + want);
}

}  // namespace
}  // namespace quarlo
