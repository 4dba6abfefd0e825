// Which failures of the plugin count as the service's (downstream) and
// which as its own, in the error responses the job loop gives.
#include <gtest/gtest.h>

#include "quarlo/query.h"
#include "quarlo/service_errors.h"

namespace {

TEST(ErrorSourceTest, ServiceMessagesAreDownstream) {
  // The second body has a message that is itself JSON text with a name and a message. Both forms
  // must count as errors of the service.
  for (const char* body : {R"({"message":"boom"})", R"({"message":"{\"name\":\"E\",\"message\":\"m\"}"})"}) {
    auto error = quarlo::parseErrorFromResponse(body);
    ASSERT_TRUE(error.has_value()) << body;
    EXPECT_EQ(error->source(), grafana::ErrorSource::kDownstream) << body;
  }
}

TEST(ErrorSourceTest, ErrorResponsesNameTheirSourceAndKeepStatus400) {
  // With no source given, the error is the plugin's own. The source does not affect the status,
  // which is 400 in both cases.
  const auto own = quarlo::ErrorResponse("bad");
  EXPECT_EQ(own.error_source, "plugin");
  EXPECT_EQ(own.status, 400);
  const auto service = quarlo::ErrorResponse("down", grafana::ErrorSource::kDownstream);
  EXPECT_EQ(service.error_source, "downstream");
  EXPECT_EQ(service.status, 400);
  EXPECT_EQ(*service.error, "down");
}

// The first document breaks off after "type", the second has the format "csv".
TEST(ErrorSourceTest, QueryDocumentFailuresAreThePlugins) {
  for (const char* json : {R"({"type":)", R"({"type":"adhoc","query":"x","format":"csv"})"}) {
    grafana::DataQuery q;
    q.ref_id = "A";
    q.json = json;
    auto begun = quarlo::BeginQuery(q);
    // BeginQuery returns a variant, and a DataResponse in it means the query ended before a job
    // was started. std::get below throws for any other alternative.
    ASSERT_TRUE(std::holds_alternative<grafana::DataResponse>(begun)) << json;
    const auto& response = std::get<grafana::DataResponse>(begun);
    ASSERT_TRUE(response.error.has_value()) << json;
    EXPECT_EQ(response.error_source, "plugin") << json;
  }
}

}  // namespace
