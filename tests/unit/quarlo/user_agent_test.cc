// The user agent names the build record's version, "dev" without one.
#include <gtest/gtest.h>

#include <string>

#include "grafana/build_info.h"
#include "quarlo/user_agent.h"

// The version CMake bakes into this build's record: the project's version in
// a release build, none otherwise.
#ifndef QUARLO_EXPECTED_VERSION
#error "the build passes QUARLO_EXPECTED_VERSION to this test"
#endif

namespace quarlo {
namespace {

TEST(UserAgentTest, NamesTheRecordsVersion) {
  struct {
    grafana::BuildInfo record;
    std::string version;
  } cases[] = {
      {{}, "dev"},
      {{1700000000000, "quarlocloud-search-datasource", "1.1.6"}, "1.1.6"},
      {{1700000000000, "quarlocloud-search-datasource", ""}, "dev"},
      {{0, "", "2.0.0-beta.1"}, "2.0.0-beta.1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PluginVersionOf(c.record), c.version) << c.version;
    EXPECT_EQ(UserAgentOf(c.record), "quarlo-search-grafana-plugin " + c.version) << c.version;
  }
}

TEST(UserAgentTest, ThisBuildSendsItsOwnVersion) {
  EXPECT_EQ(GetPluginVersion(), QUARLO_EXPECTED_VERSION);
  EXPECT_EQ(GetUserAgent(), "quarlo-search-grafana-plugin " QUARLO_EXPECTED_VERSION);
}

}  // namespace
}  // namespace quarlo
