// The data source instance: its factory, QueryData's per-query answers and
// the resource router behind CallResource.
#include "quarlo/datasource.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log_capture.h"
#include "quarlo/metrics.h"

namespace quarlo {
namespace {

// The secret is always supplied, so a test that fails to create an instance does so because of the
// JSON it passed.
grafana::DataSourceInstanceSettings Settings(std::string json) {
  grafana::DataSourceInstanceSettings s;
  s.json_data = std::move(json);
  s.decrypted_secure_json_data = {{"clientSecret", "secret"}};
  return s;
}

// Uses EXPECT because the ASSERT macros return without a value, which a function with a result
// cannot do. On failure the caller gets a null pointer.
std::shared_ptr<grafana::Instance> MustCreate() {
  auto created = NewDatasource(Settings(R"({"quarloOrgBaseUrl":"https://org.example","clientId":"id"})"));
  EXPECT_TRUE(created.has_value());
  return created.value_or(nullptr);
}

grafana::DataQuery Query(std::string ref_id, std::string json) {
  grafana::DataQuery q;
  q.ref_id = std::move(ref_id);
  q.json = std::move(json);
  // The range runs from 0 to 60000 for all queries; the tests here do not depend on it.
  q.time_range = {0, 60000};
  return q;
}

// Stands in for the host's end of a resource call. It copies each response, because the reference
// is good only for the length of the call, and reports success so that the handler carries on.
class CapturingSender : public grafana::CallResourceResponseSender {
 public:
  grafana::Status Send(const grafana::CallResourceResponse& response) override {
    sent.push_back(response);
    return {};
  }
  std::vector<grafana::CallResourceResponse> sent;
};

TEST(NewDatasourceTest, KeepsTheLoadedSettings) {
  auto instance = MustCreate();
  // The factory returns the general Instance type, and the settings are reached through the
  // concrete class. The shared pointer above must outlive this raw one.
  auto* ds = dynamic_cast<Datasource*>(instance.get());
  ASSERT_NE(ds, nullptr);
  EXPECT_EQ(ds->settings->quarlo_org_base_url, "https://org.example");
  EXPECT_EQ(ds->settings->client_id, "id");
  EXPECT_EQ(ds->settings->secrets->client_secret, "secret");
}

TEST(NewDatasourceTest, FailsWithTheSettingsError) {
  // The timeout is given as the text "30" and not as a number. The expected message follows the
  // wording of Go's encoding/json.
  auto created = NewDatasource(Settings(R"({"queryTimeoutSec":"30"})"));
  ASSERT_FALSE(created.has_value());
  EXPECT_EQ(created.error().message(),
            "could not unmarshal PluginSettings json: json: cannot unmarshal string into Go struct field "
            "PluginSettings.queryTimeoutSec of type float64");
}

// Captures the log for the length of a test. SetUp runs before each test, so RegisterCounters is
// called again and again in one process and has to bear that.
class QueryDataTest : public testing::Test {
 protected:
  void SetUp() override { RegisterCounters(); }
  testing_support::LogCapture log_;
  grafana::ManualCallContext ctx_;
};

TEST_F(QueryDataTest, NoQueriesGiveAnEmptyMap) {
  auto response = MustCreate()->QueryData(ctx_, {});
  ASSERT_TRUE(response.has_value());
  EXPECT_TRUE(response->responses.empty());
}

TEST_F(QueryDataTest, AnswersEachQueryUnderItsRefId) {
  grafana::QueryDataRequest req;
  // Queries that cannot run answer without the service, so none is needed here.
  req.queries = {Query("A", R"({"type":"adhoc","query":" "})"), Query("B", "{broken"),
                 Query("C", R"({"type":"saved","savedSearchId":""})")};
  auto response = MustCreate()->QueryData(ctx_, req);
  ASSERT_TRUE(response.has_value());
  ASSERT_EQ(response->responses.size(), 3u);

  const auto& a = response->responses.at("A");
  EXPECT_FALSE(a.error.has_value());
  ASSERT_EQ(a.frames.size(), 1u);
  EXPECT_EQ(a.frames[0].name(), "results");
  EXPECT_EQ(a.frames[0].ref_id(), "A");

  // A broken query fails by itself: its error is in its own response, while the call as a whole
  // succeeds and A and C are still answered.
  const auto& b = response->responses.at("B");
  EXPECT_TRUE(b.frames.empty());
  EXPECT_EQ(b.status, 400);
  EXPECT_EQ(b.error, "failed to unmarshal QuarloQuery: invalid character 'b' looking for beginning of object key string");

  const auto& c = response->responses.at("C");
  EXPECT_FALSE(c.error.has_value());
  ASSERT_EQ(c.frames.size(), 1u);
  EXPECT_EQ(c.frames[0].ref_id(), "C");
}

// Responses are kept in a map by ref id. Both orders are tried to show that the position decides,
// and not whether the answer is an error.
TEST_F(QueryDataTest, LaterQueryWithTheSameRefIdWins) {
  grafana::QueryDataRequest req;
  req.queries = {Query("A", R"({"type":"adhoc","query":""})"), Query("A", "[]")};
  auto response = MustCreate()->QueryData(ctx_, req);
  ASSERT_TRUE(response.has_value());
  ASSERT_EQ(response->responses.size(), 1u);
  EXPECT_EQ(response->responses.at("A").status, 400);

  req.queries = {Query("A", "[]"), Query("A", R"({"type":"adhoc","query":""})")};
  response = MustCreate()->QueryData(ctx_, req);
  ASSERT_TRUE(response.has_value());
  // A good answer leaves the status at 0, so the 400 of the earlier query must not linger.
  EXPECT_EQ(response->responses.at("A").status, 0);
  EXPECT_EQ(response->responses.at("A").frames.size(), 1u);
}

// The status tells who answered: 502 comes from the handler, 404 from the router. A leading slash
// is accepted, a trailing one is not, and POST is let through like GET.
TEST(CallResourceTest, RoutesOnlyTheSavedSearchIdsPath) {
  // Nothing listens on port 9 of loopback: a call that reaches the handler
  // fails to list the saved searches and answers 502.
  auto created = NewDatasource(Settings(R"({"quarloOrgBaseUrl":"http://127.0.0.1:9","clientId":"id"})"));
  ASSERT_TRUE(created.has_value());
  auto instance = *created;
  grafana::ManualCallContext ctx;
  struct {
    // The path is what a host passes without the query string; the url may carry one, as in the
    // second case.
    std::string path, url, method;
    int status;
  } cases[] = {
      {"savedSearchIds", "savedSearchIds", "GET", 502},
      {"/savedSearchIds", "/savedSearchIds?x=1", "POST", 502},
      {"savedSearchIds/", "savedSearchIds/", "GET", 404},
      {"other", "other", "GET", 404},
  };
  for (const auto& c : cases) {
    grafana::CallResourceRequest req;
    req.path = c.path;
    req.url = c.url;
    req.method = c.method;
    CapturingSender sender;
    // The call succeeds even for 404 and 502, since those go out as ordinary responses through the
    // sender.
    ASSERT_TRUE(instance->CallResource(ctx, req, sender).has_value()) << c.path;
    ASSERT_EQ(sender.sent.size(), 1u) << c.path;
    EXPECT_EQ(sender.sent[0].status, c.status) << c.path;
    if (c.status == 404) {
      EXPECT_EQ(sender.sent[0].body, "404 page not found\n");
    }
  }
}

}  // namespace
}  // namespace quarlo
