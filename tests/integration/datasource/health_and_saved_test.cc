// The host operations of a data source instance against the simulated
// service: the health check, the "/savedSearchIds" route, and data requests
// (concurrent ones, and one cancelled while its first query runs).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <thread>

#include "../search/search_fixture.h"
#include "grafana/call_context.h"
#include "quarlo/datasource.h"

namespace {

using search_test::LogLines;

// Keeps each response in the order sent, so that a test can check both the content and that a call
// answered exactly once.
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
  // The simulator starts without events; tests that need events or saved searches set them through
  // Config.
  void SetUp() override { StartSim({.args = {"--events", "0"}}); }

  // Each call builds its own settings and search API, so a test about one shared instance must
  // keep the pointer it gets. The default secret is the one the simulator accepts.
  std::shared_ptr<quarlo::Datasource> Instance(std::string url, std::string secret = "sim-secret") {
    auto settings = std::make_shared<quarlo::PluginSettings>();
    settings->quarlo_org_base_url = std::move(url);
    settings->client_id = "sim-client";
    settings->secrets = std::make_shared<quarlo::SecretPluginSettings>(quarlo::SecretPluginSettings{std::move(secret)});
    return std::make_shared<quarlo::Datasource>(settings, quarlo::NewSearchAPI(settings));
  }

  grafana::CallResourceResponse Resource(quarlo::Datasource& ds, std::string method, std::string url) {
    grafana::CallResourceRequest req;
    req.method = std::move(method);
    // The path is cut before `url` is moved from: "savedSearchIds?x=1" gives "savedSearchIds".
    // Without a '?', find returns npos and substr takes the whole string.
    req.path = url.substr(0, url.find('?'));
    req.url = std::move(url);
    CapturingSender sender;
    EXPECT_TRUE(ds.CallResource(ctx_, req, sender).has_value());
    EXPECT_EQ(sender.sent.size(), 1u);
    // The expectation above has already recorded the failure; returning here keeps sent[0] from
    // reading an empty vector.
    if (sender.sent.empty()) return {};
    AuditText("resource body", sender.sent[0].body);
    return sender.sent[0];
  }

  // For calls that run to their end on the test's own thread. Tests that cancel or start threads
  // make their own contexts.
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
  // The message is shown to the user, so it must not repeat the secret that was tried.
  EXPECT_EQ(bad_secret.message.find("wrong"), std::string::npos);

  // Drops the requests of the two checks above, so that the empty list at the end shows the
  // invalid URLs were turned down before anything was sent.
  ASSERT_TRUE(sim_->Reset().has_value());
  // The last entry is the working URL with a space in front: it must be refused, not trimmed.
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
  // The method, a leading slash and a query string must make no difference to the answer.
  for (auto [method, url] : {std::pair{"GET", "savedSearchIds"}, {"POST", "/savedSearchIds"},
                             {"GET", "savedSearchIds?x=1"}}) {
    auto response = Resource(*ds, method, url);
    EXPECT_EQ(response.status, 200) << url;
    EXPECT_EQ(response.body, R"(["a","b \u0026 \u003cc\u003e"])") << url;
    ASSERT_EQ(response.headers.count("Content-Type"), 1u);
    EXPECT_EQ(response.headers.at("Content-Type"), std::vector<std::string>{"application/json"});
  }
  Config(R"({"saved":[]})");
  // The same instance must see the new configuration, so the list may not come from an earlier
  // answer. An empty list is written as null, not [].
  EXPECT_EQ(Resource(*ds, "GET", "savedSearchIds").body, "null");
  // Unlike a leading slash, a trailing one makes it a different, unknown route.
  EXPECT_EQ(Resource(*ds, "GET", "savedSearchIds/").status, 404);
}

TEST_F(DatasourceTest, SavedSearchIdsFailureIsAGatewayErrorWithTheText) {
  Fault(R"({"path":"/api/v1/m/default_search/search/saved","status":503,"body":"{\"message\":\"down for maintenance\"}"})");
  LogLines logs;
  auto response = Resource(*Instance(sim_->base_url()), "GET", "savedSearchIds");
  // The service's 503 is not passed on as it is; the caller gets 502, with the service's own
  // message behind the prefix.
  EXPECT_EQ(response.status, 502);
  EXPECT_EQ(response.body, R"({"message":"failed to load saved search ids: down for maintenance"})");
  auto errors = logs.WithMessage("error loading saved search IDs");
  ASSERT_EQ(errors.size(), 1u);
  // The log line must carry the same text as the response body, so that the two can be matched.
  EXPECT_NE(errors[0].find(R"("err":"failed to load saved search ids: down for maintenance")"), std::string::npos);
}

TEST_F(DatasourceTest, CancelledDataRequestStartsNoFurtherQuery) {
  // Five queries whose jobs never finish; the request is cancelled while the
  // first one polls. That one stops and cancels its job; the four behind it
  // are never started. Every query answers "Query Canceled".
  Config(R"({"job_delay_ms":600000})");
  auto ds = Instance(sim_->base_url());
  grafana::QueryDataRequest req;
  for (const char* ref : {"A", "B", "C", "D", "E"}) {
    grafana::DataQuery q;
    q.ref_id = ref;
    q.json = R"({"type":"adhoc","query":"level=error"})";
    q.time_range = {0, 3600 * 1000};
    req.queries.push_back(q);
  }
  grafana::ManualCallContext ctx;
  // Written by the canceller thread and read only after join(), so it needs no lock.
  std::chrono::steady_clock::time_point canceled_at;
  std::thread canceller([&] {
    // EXPECT, not ASSERT: an ASSERT would leave the lambda without cancelling, and QueryData would
    // be left waiting on a job delayed by ten minutes.
    EXPECT_TRUE(WaitForJobs(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    canceled_at = std::chrono::steady_clock::now();
    ctx.Cancel();
  });
  // Blocks this thread until the request is over, which is why the cancellation comes from another
  // one.
  auto result = ds->QueryData(ctx, req);
  const auto ended_at = std::chrono::steady_clock::now();
  // Joined before the first ASSERT, since a failed ASSERT returns from the test and destroying a
  // joinable std::thread terminates the process.
  canceller.join();
  ASSERT_TRUE(result.has_value());
  // The four queries that never started must have an entry too, not be left out of the result.
  ASSERT_EQ(result->responses.size(), 5u);
  for (const auto& [ref, response] : result->responses) {
    EXPECT_EQ(response.error, "Query Canceled") << ref;
    EXPECT_EQ(response.status, 400) << ref;
    EXPECT_TRUE(response.frames.empty()) << ref;
  }
  EXPECT_EQ(Stat("jobs_created"), 1);
  EXPECT_EQ(Stat("cancels"), 1);
  const auto latency = std::chrono::duration_cast<std::chrono::milliseconds>(ended_at - canceled_at);
  EXPECT_LT(latency, std::chrono::milliseconds(500));
  std::cout << "[ figures ] 5 queries cancelled while the first job ran: 1 job started, the request answered "
            << latency.count() << " ms after the cancellation\n";
}

// One instance serving queries, resource calls and health checks from many
// threads at once, as Grafana calls it: every call gets its own complete
// answer and the instance signs in once.
TEST_F(DatasourceTest, ConcurrentQueriesResourceCallsAndHealthChecksOnOneInstance) {
  std::string events = "[";
  // Gives {"n":0} to {"n":299}, with a comma before each but the first; the 300 rows are what the
  // query callers check for.
  for (int i = 0; i < 300; ++i) events += (i ? "," : "") + std::string(R"({"n":)") + std::to_string(i) + "}";
  Config(R"({"saved":["a","b"],"events":)" + events + "]}");
  // Not used before the threads start, so several first calls can arrive while no token is cached.
  auto ds = Instance(sim_->base_url());

  // The threads only count wrong answers; the test checks the total once they have all been
  // joined.
  std::atomic<int> wrong{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < 6; ++t) {
    callers.emplace_back([&, t] {
      grafana::ManualCallContext ctx;
      for (int i = 0; i < 6; ++i) {
        // Shifting by `t` makes neighbouring threads start with different kinds of call. Over six
        // rounds each thread makes every kind twice, so the instance gets 12 of each, 36 in all.
        switch ((t + i) % 3) {
          case 0: {
            grafana::QueryDataRequest req;
            grafana::DataQuery q;
            q.ref_id = "Q" + std::to_string(t);
            q.json = R"({"type":"adhoc","query":"*"})";
            q.time_range = {0, 3600 * 1000};
            req.queries.push_back(q);
            auto result = ds->QueryData(ctx, req);
            // If the reference is missing, operator[] adds an empty response; it has no frames, so
            // the next line counts it as wrong.
            const grafana::DataResponse* r = result ? &result->responses[q.ref_id] : nullptr;
            if (r == nullptr || r->error || r->frames.size() != 1 || r->frames[0].rows() != 300) ++wrong;
            break;
          }
          case 1: {
            grafana::CallResourceRequest req;
            req.method = "GET";
            req.path = req.url = "savedSearchIds";
            CapturingSender sender;
            if (!ds->CallResource(ctx, req, sender) || sender.sent.size() != 1 ||
                sender.sent[0].body != R"(["a","b"])") {
              ++wrong;
            }
            break;
          }
          default:
            if (ds->CheckHealth(ctx, {}).status != grafana::HealthStatus::kOk) ++wrong;
        }
      }
    });
  }
  for (auto& c : callers) c.join();
  EXPECT_EQ(wrong.load(), 0);
  auto stats = sim_->Stats();
  ASSERT_TRUE(stats.has_value());
  EXPECT_NE(stats->find(R"("token_requests":1)"), std::string::npos) << *stats;
}

}  // namespace
