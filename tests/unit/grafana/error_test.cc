#include <gtest/gtest.h>

#include "grafana/error.h"

namespace {

using grafana::Error;
using grafana::ErrorSource;

TEST(ErrorSourceTest, PluginByDefaultAndKeptThroughWrapping) {
  const Error plain("x");
  EXPECT_EQ(plain.source(), ErrorSource::kPlugin);
  EXPECT_EQ(Error::Wrap("a: %v", plain).source(), ErrorSource::kPlugin);

  const Error service = Error("down").WithSource(ErrorSource::kDownstream);
  EXPECT_EQ(service.source(), ErrorSource::kDownstream);
  EXPECT_EQ(service.message(), "down");
  const Error wrapped = Error::Wrap("b: %v", Error::Wrap("a: %v", service));
  EXPECT_EQ(wrapped.source(), ErrorSource::kDownstream);
  EXPECT_EQ(wrapped.message(), "b: a: down");
  EXPECT_EQ(wrapped.WithSource(ErrorSource::kPlugin).source(), ErrorSource::kPlugin);
}

TEST(ErrorSourceTest, WireNames) {
  EXPECT_EQ(grafana::ErrorSourceName(ErrorSource::kPlugin), "plugin");
  EXPECT_EQ(grafana::ErrorSourceName(ErrorSource::kDownstream), "downstream");
}

}  // namespace
