// The health check and the "/savedSearchIds" route of a data source
// instance, against the simulated service.
#include <gtest/gtest.h>

#include "../search/search_fixture.h"
#include "grafana/call_context.h"
#include "quarlo/datasource.h"

namespace {

using search_test::LogLines;

class CapturingSender : public grafana::CallResourceResponseSender {
 public:
  grafana::Status Send(const grafana::CallResourceResponse& response) override {
    sent.push_back(response);
    return {};
  }
  std::vector<grafana::CallResourceResponse> sent;
};

class DatasourceTest : public search_test::SearchFixture {
 protected:
  void SetUp() override { StartSim({.args = {"--events", "0"}}); }

  std::shared_ptr<quarlo::Datasource> Instance(std::string url, std::string secret = "sim-secret") {
    auto settings = std::make_shared<quarlo::PluginSettings>();
    settings->QuarloOrgBaseUrl = std::move(url);
    settings->ClientId = "sim-client";
    settings->Secrets = std::make_shared<quarlo::SecretPluginSettings>(quarlo::SecretPluginSettings{std::move(secret)});
    return std::make_shared<quarlo::Datasource>(settings, quarlo::NewSearchAPI(settings));
  }

  grafana::CallResourceResponse Resource(quarlo::Datasource& ds, std::string method, std::string url) {
    grafana::CallResourceRequest req;
    req.method = std::move(method);
    req.path = url.substr(0, url.find('?'));
    req.url = std::move(url);
    CapturingSender sender;
    EXPECT_TRUE(ds.CallResource(ctx_, req, sender).has_value());
    EXPECT_EQ(sender.sent.size(), 1u);
    return sender.sent.empty() ? grafana::CallResourceResponse{} : sender.sent[0];
  }

  grafana::ManualCallContext ctx_;
};

TEST_F(DatasourceTest, HealthCheckOutcomes) {
  auto ok = Instance(sim_->base_url())->CheckHealth(ctx_, {});
  EXPECT_EQ(ok.status, grafana::HealthStatus::kOk);
  EXPECT_EQ(ok.message, "Your Quarlo Search data source is working properly.");  // no saved searches is fine

  auto bad_secret = Instance(sim_->base_url(), "wrong")->CheckHealth(ctx_, {});
  EXPECT_EQ(bad_secret.status, grafana::HealthStatus::kError);
  EXPECT_TRUE(bad_secret.message.starts_with("failed to load saved search ids: failed to add Authorization: "))
      << bad_secret.message;
  EXPECT_EQ(bad_secret.message.find("wrong"), std::string::npos);

  ASSERT_TRUE(sim_->Reset().has_value());
  for (const std::string& url : std::vector<std::string>{"", "ftp://127.0.0.1", "127.0.0.1:80", "https:", " " + sim_->base_url()}) {
    auto invalid = Instance(url)->CheckHealth(ctx_, {});
    EXPECT_EQ(invalid.status, grafana::HealthStatus::kError) << url;
    EXPECT_EQ(invalid.message, "A valid Quarlo Organization URL must be supplied") << url;
  }
  EXPECT_TRUE(Requests().empty());
}

TEST_F(DatasourceTest, SavedSearchIdsAnswerTheList) {
  Config(R"({"saved":["a","b & <c>"]})");
  auto ds = Instance(sim_->base_url());
  for (auto [method, url] : {std::pair{"GET", "savedSearchIds"}, {"POST", "/savedSearchIds"},
                             {"GET", "savedSearchIds?x=1"}}) {
    auto response = Resource(*ds, method, url);
    EXPECT_EQ(response.status, 200) << url;
    EXPECT_EQ(response.body, R"(["a","b \u0026 \u003cc\u003e"])") << url;
    ASSERT_EQ(response.headers.count("Content-Type"), 1u);
    EXPECT_EQ(response.headers.at("Content-Type"), std::vector<std::string>{"application/json"});
  }
  Config(R"({"saved":[]})");
  EXPECT_EQ(Resource(*ds, "GET", "savedSearchIds").body, "null");
  EXPECT_EQ(Resource(*ds, "GET", "savedSearchIds/").status, 404);
}

TEST_F(DatasourceTest, SavedSearchIdsFailureIsAGatewayErrorWithTheText) {
  Fault(R"({"path":"/api/v1/m/default_search/search/saved","status":503,"body":"{\"message\":\"down for maintenance\"}"})");
  LogLines logs;
  auto response = Resource(*Instance(sim_->base_url()), "GET", "savedSearchIds");
  EXPECT_EQ(response.status, 502);
  EXPECT_EQ(response.body, R"({"message":"failed to load saved search ids: down for maintenance"})");
  auto errors = logs.With("error loading saved search IDs");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find(R"("err":"failed to load saved search ids: down for maintenance")"), std::string::npos);
}

}  // namespace
