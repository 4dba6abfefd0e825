// Which failures count as the service's (downstream) and which as the
// plugin's own, in the error responses the job loop gives.
#include "quarlo/data_responses.h"

#include <gtest/gtest.h>

namespace quarlo {
namespace {

TEST(ErrorSourceTest, ErrorResponsesNameTheirSourceAndKeepStatus400) {
  const auto own = quarlo::ErrorResponse("bad");
  EXPECT_EQ(own.error_source, "plugin");
  EXPECT_EQ(own.status, 400);
  const auto service = quarlo::ErrorResponse("down", grafana::ErrorSource::kDownstream);
  EXPECT_EQ(service.error_source, "downstream");
  EXPECT_EQ(service.status, 400);
  EXPECT_EQ(*service.error, "down");
}

}  // namespace
}  // namespace quarlo
