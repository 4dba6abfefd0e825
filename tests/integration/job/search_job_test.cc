// The search job loop against the simulated service: polling with back-off,
// paging, the stop rules, time-out and cancellation (both cancel the job on
// the service), and the header faults that end a query.
#include "quarlo/search_job.h"

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <thread>

#include "../search/search_fixture.h"
#include "grafana/call_context.h"
#include "quarlo/prepared_query.h"

namespace {

using namespace std::chrono_literals;
using search_test::LogLines;
using search_test::Recorded;

class SearchJobTest : public search_test::SearchFixture {
 protected:
  void SetUp() override { StartSim({.args = {"--events", "0", "--job-delay-ms", "0"}}); }

  // Runs an ad-hoc query for `text` with the given time-out setting.
  grafana::DataResponse Run(const grafana::CallContext& ctx, std::optional<double> timeout_sec = std::nullopt) {
    auto settings = std::make_shared<quarlo::PluginSettings>();
    settings->quarlo_org_base_url = sim_->base_url();
    settings->client_id = "sim-client";
    settings->secrets = std::make_shared<quarlo::SecretPluginSettings>(quarlo::SecretPluginSettings{"sim-secret"});
    settings->query_timeout_sec = timeout_sec;
    auto api = quarlo::NewSearchAPI(settings);
    grafana::DataQuery q;
    q.ref_id = "A";
    q.json = R"({"type":"adhoc","query":"level=error"})";
    q.time_range = {0, 3600 * 1000};
    auto begun = quarlo::BeginQuery(q);
    EXPECT_TRUE(std::holds_alternative<quarlo::PreparedQuery>(begun));
    auto response = quarlo::RunSearchJob(*api, *settings, ctx, std::move(std::get<quarlo::PreparedQuery>(begun)));
    if (response.error) AuditText("query error", *response.error);
    return response;
  }

  std::vector<Recorded> QueryRequests() {
    std::vector<Recorded> out;
    for (auto& r : Requests()) {
      if (r.path == search_test::kQueryPath) out.push_back(std::move(r));
    }
    return out;
  }
  std::vector<Recorded> CancelRequests() {
    std::vector<Recorded> out;
    for (auto& r : Requests()) {
      if (r.path.find("/cancel") != std::string::npos) out.push_back(std::move(r));
    }
    return out;
  }

  static std::string Events(int n) {
    std::string out = "[";
    for (int i = 0; i < n; ++i) out += (i ? "," : "") + std::string(R"({"n":)") + std::to_string(i) + "}";
    return out + "]";
  }

  grafana::ManualCallContext ctx_;
};

TEST_F(SearchJobTest, FinishedOnFirstAnswerTakesOneFetchAndNoWait) {
  Config(R"({"events":[{"_time":1,"a":"x"},{"_time":2,"a":"y"},{"_time":3}]})");
  LogLines logs;
  auto response = Run(ctx_);
  ASSERT_FALSE(response.error) << *response.error;
  ASSERT_EQ(response.frames.size(), 1u);
  EXPECT_EQ(response.frames[0].rows(), 3u);
  EXPECT_EQ(QueryRequests().size(), 1u);
  EXPECT_TRUE(logs.WithMessage("query not finished, delaying/backing off").empty());
  EXPECT_EQ(logs.WithMessage("timeout will be").size(), 1u);
}

TEST_F(SearchJobTest, UnfinishedJobIsPolledWithGrowingBackoffByJobIdOnly) {
  Config(R"({"job_delay_ms":450,"events":[{"a":1}]})");
  LogLines logs;
  auto response = Run(ctx_);
  ASSERT_FALSE(response.error) << *response.error;
  auto waits = logs.WithMessage("query not finished, delaying/backing off");
  ASSERT_GE(waits.size(), 3u);
  EXPECT_NE(waits[0].find(R"("backoffDuration":"100ms")"), std::string::npos);
  EXPECT_NE(waits[1].find(R"("backoffDuration":"200ms")"), std::string::npos);
  EXPECT_NE(waits[2].find(R"("backoffDuration":"300ms")"), std::string::npos);
  auto fetches = QueryRequests();
  ASSERT_EQ(fetches.size(), waits.size() + 1);
  EXPECT_NE(fetches[0].query.find("query="), std::string::npos);
  for (size_t i = 1; i < fetches.size(); ++i) {
    EXPECT_EQ(fetches[i].query, "jobId=job-1&limit=10000&offset=0") << i;
  }
}

TEST_F(SearchJobTest, StopRulesFollowTheJobTotal) {
  struct Case {
    const char* total;
    int events;
    size_t rows;
    size_t fetches;
  } cases[] = {
      {"2.9", 3, 3, 1},  // the total counts as 2: the first page is enough
      {"-5", 3, 3, 1},
      {"0", 0, 0, 1},
      {"-1", 0, 0, 1},   // a completed page without events ends the results
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.total);
    ASSERT_TRUE(sim_->Reset().has_value());
    Config(std::string(R"({"total_event_count":)") + c.total + R"(,"events":)" + Events(c.events) + "}");
    auto response = Run(ctx_);
    ASSERT_FALSE(response.error) << *response.error;
    EXPECT_EQ(QueryRequests().size(), c.fetches);
    if (c.events == 0) {
      EXPECT_TRUE(response.frames[0].fields().empty());
    }
  }
}

TEST_F(SearchJobTest, PagesFromTheEventsCollectedUntilAStopRuleHolds) {
  // The job claims 12 events but holds 5: the second page asks from offset 5,
  // brings nothing, and the query ends with the 5 it has.
  Config(std::string(R"({"total_event_count":12,"events":)") + Events(5) + "}");
  auto response = Run(ctx_);
  ASSERT_FALSE(response.error) << *response.error;
  EXPECT_EQ(response.frames[0].rows(), 5u);
  auto fetches = QueryRequests();
  ASSERT_EQ(fetches.size(), 2u);
  EXPECT_EQ(fetches[1].query, "jobId=job-1&limit=10000&offset=5");

  // A first page of the full 10 000 ends the query whatever the total says.
  ASSERT_TRUE(sim_->Reset().has_value());
  Config(R"({"total_event_count":-1,"generate":{"count":14000,"seed":3}})");
  auto full = Run(ctx_);
  ASSERT_FALSE(full.error) << *full.error;
  EXPECT_EQ(full.frames[0].rows(), 10000u);
  EXPECT_EQ(QueryRequests().size(), 1u);
  for (const auto& f : full.frames[0].fields()) EXPECT_EQ(f.size(), 10000u) << f.name();
}

TEST_F(SearchJobTest, HeaderFaultsEndTheQueryWithoutCancelling) {
  struct Case {
    const char* header;
    const char* message;
  } cases[] = {
      {R"({"isFinished":true})", "Unexpected error: response header line has no job or job id"},
      {R"({"job":{"id":null,"status":"completed"},"isFinished":true})",
       "Unexpected error: response header line has no job or job id"},
      {R"({"job":{"id":"j1","status":"Completed"},"isFinished":true,"totalEventCount":0})",
       "Job j1 ended with status Completed"},
      {R"({"job":{"id":"j1","status":"completed"},"isFinished":"yes"})",
       "Unexpected error: response header member \"isFinished\" of job j1 is not a boolean"},
      {R"({"job":{"id":"j1","status":"completed"},"isFinished":true})",
       "Unexpected error: response header member \"totalEventCount\" of job j1 is not a number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    ASSERT_TRUE(sim_->Reset().has_value());
    Config(std::string(R"({"header_override":)") + Quoted(c.header) + "}");
    auto response = Run(ctx_);
    ASSERT_TRUE(response.error);
    EXPECT_EQ(*response.error, c.message);
    EXPECT_EQ(response.status, 400);
    EXPECT_TRUE(response.frames.empty());
    EXPECT_TRUE(CancelRequests().empty());
  }
}

TEST_F(SearchJobTest, FetchFailureIsTheQueryErrorAndTheJobIsNotCancelled) {
  Config(R"({"job_delay_ms":100000})");
  LogLines logs;
  // The first fetches succeed; a later poll fails.
  std::thread breaker([&] {
    std::this_thread::sleep_for(150ms);
    Fault(R"({"path":"/api/v1/m/default_search/search/query","method":"GET","status":500,"body":"{\"message\":\"boom\"}"})");
  });
  auto response = Run(ctx_);
  breaker.join();
  ASSERT_TRUE(response.error);
  EXPECT_EQ(*response.error, "boom");
  EXPECT_TRUE(CancelRequests().empty());
  EXPECT_EQ(logs.WithMessage("query failed").size(), 1u);
}

TEST_F(SearchJobTest, TimeOutCancelsTheJobAndNamesTheMaximum) {
  Config(R"({"job_delay_ms":100000})");
  LogLines logs;
  auto response = Run(ctx_, 0.5);
  ASSERT_TRUE(response.error);
  EXPECT_EQ(*response.error,
            "Job job-1 still not finished after 500ms (status=running). Consider using a scheduled search to speed "
            "this up. https://docs.quarlo.cloud/search/scheduled-searches/");
  ASSERT_EQ(CancelRequests().size(), 1u);
  EXPECT_EQ(CancelRequests()[0].body, "{}");
  auto canceled = logs.WithMessage("query canceled");
  ASSERT_EQ(canceled.size(), 1u);
  EXPECT_NE(canceled[0].find(R"("reason":"query timed out")"), std::string::npos);
}

TEST_F(SearchJobTest, CancellationDuringAWaitCancelsTheJob) {
  for (bool cancel_fails : {false, true}) {
    SCOPED_TRACE(cancel_fails);
    ASSERT_TRUE(sim_->Reset().has_value());
    Config(R"({"job_delay_ms":100000})");
    if (cancel_fails) Fault(R"({"path":"/api/v1/m/default_search/search/jobs/job-1/cancel","status":500,"body":"no"})");
    grafana::ManualCallContext ctx;
    LogLines logs;
    std::thread canceller([&] {
      EXPECT_TRUE(WaitForJobs(1));
      std::this_thread::sleep_for(50ms);  // into the first back-off wait
      ctx.Cancel();
    });
    auto response = Run(ctx);
    canceller.join();
    ASSERT_TRUE(response.error);
    EXPECT_EQ(*response.error, "Query Canceled");
    EXPECT_EQ(CancelRequests().size(), 1u);
    if (cancel_fails) {
      EXPECT_EQ(logs.WithMessage("failed to cancel query").size(), 1u);
    } else {
      auto canceled = logs.WithMessage("query canceled");
      ASSERT_EQ(canceled.size(), 1u);
      EXPECT_NE(canceled[0].find(R"("reason":"context canceled")"), std::string::npos);
    }
  }
}

TEST_F(SearchJobTest, CancellationStopsTheQueryWhereverItIs) {
  // Wherever the query is when its call ends (a page trickling in, a poll
  // that hangs, paging one event at a time towards a total that never
  // comes), it stops within a moment, answers "Query Canceled", fetches
  // nothing more and cancels the job it has learnt of.
  const std::string query_path(search_test::kQueryPath);
  struct Case {
    const char* name;
    std::string config;
    std::string fault;
    std::string reached;  // a part of the faulty fetch's query string
  } cases[] = {
      {"first page trickles", R"({"job_delay_ms":0,"generate":{"count":20,"seed":1}})",
       R"({"path":")" + query_path + R"(","query_contains":"query=","drip_bytes_per_s":2000,"endless":" "})", "query="},
      {"later page trickles", R"({"job_delay_ms":0,"generate":{"count":20,"seed":1},"first_page_limit":5})",
       R"({"path":")" + query_path + R"(","query_contains":"offset=5","drip_bytes_per_s":2000,"endless":" "})",
       "offset=5"},
      {"poll hangs", R"({"job_delay_ms":100000})",
       R"({"path":")" + query_path + R"(","query_contains":"jobId=job-1&","hang":true})", "jobId=job-1&"},
      {"paging never reaches the total",
       R"({"job_delay_ms":0,"generate":{"count":10000,"seed":1},"page_limit":1,"total_event_count":1e18})",
       // Pages 5 ms apart: 10 000 of them would take most of a minute.
       R"({"path":")" + query_path + R"(","query_contains":"jobId=","delay_ms":5})", "jobId="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(sim_->Reset().has_value());
    Config(c.config);
    Fault(c.fault);
    grafana::ManualCallContext ctx;
    LogLines logs;
    std::chrono::steady_clock::time_point canceled_at;
    std::thread canceller([&] {
      // The call ends once the query has reached the faulty fetch, however
      // slow the build, and a moment into it.
      EXPECT_TRUE(AwaitRequest(search_test::kQueryPath, c.reached)) << "the query never reached " << c.reached;
      std::this_thread::sleep_for(150ms);
      canceled_at = std::chrono::steady_clock::now();
      ctx.Cancel();
    });
    auto response = Run(ctx);
    const auto ended_at = std::chrono::steady_clock::now();
    canceller.join();
    const auto latency = std::chrono::duration_cast<std::chrono::milliseconds>(ended_at - canceled_at);
    const size_t fetches = QueryRequests().size();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(QueryRequests().size(), fetches) << "fetched after the end";
    ASSERT_TRUE(response.error);
    EXPECT_EQ(*response.error, "Query Canceled");
    EXPECT_TRUE(response.frames.empty());
    auto cancels = CancelRequests();
    ASSERT_EQ(cancels.size(), 1u);
    EXPECT_EQ(cancels[0].path, "/api/v1/m/default_search/search/jobs/job-1/cancel");
    auto canceled = logs.WithMessage("query canceled");
    ASSERT_EQ(canceled.size(), 1u);
    EXPECT_NE(canceled[0].find(R"("reason":"context canceled")"), std::string::npos) << canceled[0];
    EXPECT_LT(latency, 500ms);
    std::cout << "[ figures ] " << c.name << ": answered " << latency.count() << " ms after the cancellation, job "
              << "cancel included, after " << fetches << " fetches\n";
    ASSERT_TRUE(sim_->Release().has_value());
  }
}

TEST(SearchJobRules, BackoffIsFibonacciCappedAndSaturating) {
  using std::chrono::nanoseconds;
  nanoseconds a = 100ms, b = 100ms;
  std::vector<int64_t> waits;
  for (int i = 0; i < 200; ++i) {
    waits.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(quarlo::BackoffWait(b)).count());
    quarlo::AdvanceBackoff(a, b);
    ASSERT_GT(b.count(), 0) << "wait " << i;
  }
  EXPECT_EQ(std::vector<int64_t>(waits.begin(), waits.begin() + 8),
            (std::vector<int64_t>{100, 200, 300, 500, 800, 1300, 2000, 2000}));
  EXPECT_EQ(waits.back(), 2000);
}

TEST(SearchJobRules, MaxQueryDurationFromTheSetting) {
  using std::chrono::nanoseconds;
  EXPECT_EQ(quarlo::MaxQueryDuration(std::nullopt), nanoseconds(0));
  EXPECT_EQ(quarlo::MaxQueryDuration(0.0), nanoseconds(0));
  EXPECT_EQ(quarlo::MaxQueryDuration(-3.0), nanoseconds(-3000000000));
  EXPECT_EQ(quarlo::MaxQueryDuration(1e-10), nanoseconds(0));
  EXPECT_EQ(quarlo::MaxQueryDuration(1.5), nanoseconds(1500000000));
  EXPECT_EQ(quarlo::MaxQueryDuration(1e300), nanoseconds(std::numeric_limits<int64_t>::max()));
  // One fetch of a running job may take the whole maximum, in milliseconds rounded up; no maximum, no bound.
  EXPECT_EQ(quarlo::FetchTimeout(nanoseconds(0)), 0ms);
  EXPECT_EQ(quarlo::FetchTimeout(nanoseconds(-5)), 0ms);
  EXPECT_EQ(quarlo::FetchTimeout(nanoseconds(1)), 1ms);
  EXPECT_EQ(quarlo::FetchTimeout(nanoseconds(1500000000)), 1500ms);
}

}  // namespace
