// Host calls that reach the simulated search service: two data requests
// served at the same time, and a data request cancelled by the host while
// its search job runs, which must cancel the job on the service.
#include <gmock/gmock.h>

#include <future>
#include <latch>
#include <memory>
#include <string>
#include <thread>

#include "grafana_testing/arrow_reader.h"
#include "sim_plugin_fixture.h"

namespace plugin_process {
namespace {

using std::chrono::milliseconds;

class SimPluginTest : public SimServiceTest {
 protected:
  void SetUp() override { StartWithSim({"--events", "20"}); }

  QueryCall Adhoc(std::string ref_id) const {
    QueryCall q;
    q.ref_id = std::move(ref_id);
    q.json = R"({"type":"adhoc","query":"level=error"})";
    auto now = std::chrono::duration_cast<milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    q.from_ms = now - 3'600'000;
    q.to_ms = now;
    return q;
  }
};

TEST_F(SimPluginTest, TwoDataRequestsRunAtOnce) {
  ASSERT_TRUE(sim_->Config(R"({"job_delay_ms":1000})").has_value());
  std::latch start(2);
  CallResult<pluginv2::QueryDataResponse> results[2];
  std::thread threads[2];
  for (int i = 0; i < 2; ++i) {
    threads[i] = std::thread([&, i] {
      start.arrive_and_wait();
      results[i] = client_->QueryData(MakeQueryRequest(ds_, {Adhoc(i == 0 ? "A" : "B")}));
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < 2; ++i) {
    const std::string ref = i == 0 ? "A" : "B";
    SCOPED_TRACE(ref);
    ASSERT_TRUE(results[i].status.ok()) << Describe(results[i].status);
    const auto& r = results[i].response.responses().at(ref);
    EXPECT_EQ(r.status(), 200) << r.error();
    ASSERT_EQ(r.frames_size(), 1);
    auto file = grafana::ReadArrowFile(r.frames(0));
    ASSERT_TRUE(file.has_value()) << file.error().message();
    EXPECT_EQ(file->frame.rows(), 20u);
  }
  // Had the requests been served one after the other, the second job would
  // have been started only after the first job's last poll.
  std::vector<std::string> queries = RequestQueries();
  auto starts = [](const std::string& q) { return q.find("jobId=") == std::string::npos; };
  auto polls_job1 = [](const std::string& q) {
    size_t at = q.find("jobId=job-1");
    return at != std::string::npos && (at + 11 == q.size() || q[at + 11] == '&');
  };
  auto first_start = std::find_if(queries.begin(), queries.end(), starts);
  ASSERT_NE(first_start, queries.end());
  auto second_start = std::find_if(first_start + 1, queries.end(), starts);
  ASSERT_NE(second_start, queries.end()) << "two jobs expected";
  auto last_poll = std::find_if(queries.rbegin(), queries.rend(), polls_job1);
  ASSERT_NE(last_poll, queries.rend()) << "job-1 was never polled";
  EXPECT_LT(second_start - queries.begin(), queries.rend() - last_poll - 1)
      << "the second job started only after the first had finished";
}

TEST_F(SimPluginTest, CancellingAQueryInFlightCancelsItsJob) {
  ASSERT_TRUE(sim_->Config(R"({"job_delay_ms":600000})").has_value());
  CallOptions options;
  options.canceller = std::make_shared<CallCanceller>();
  auto call = std::async(std::launch::async,
                         [&] { return client_->QueryData(MakeQueryRequest(ds_, {Adhoc("A")}), options); });
  // The host cancels once the job runs on the service, however slow the build.
  bool created = false;
  for (int i = 0; i < 3000 && !created; ++i) {
    auto stats = sim_->Stats();
    created = stats.has_value() && stats->find(R"("jobs_created":1)") != std::string::npos;
    if (!created) std::this_thread::sleep_for(milliseconds(10));
  }
  EXPECT_TRUE(created) << "the query started no job";
  options.canceller->Cancel();
  auto r = call.get();
  EXPECT_EQ(r.status.error_code(), grpc::StatusCode::CANCELLED) << Describe(r.status);

  // The plugin notices the cancellation between polls and cancels the job.
  bool cancelled = false;
  for (int i = 0; i < 100 && !cancelled; ++i) {
    auto stats = sim_->Stats();
    ASSERT_TRUE(stats.has_value());
    cancelled = stats->find(R"("cancels":1)") != std::string::npos;
    if (!cancelled) std::this_thread::sleep_for(milliseconds(100));
  }
  EXPECT_TRUE(cancelled) << "the search job was not cancelled on the service";
  auto serving = plugin_->Ping();
  ASSERT_TRUE(serving.has_value()) << serving.error().message();
  EXPECT_EQ(*serving, grpc::health::v1::HealthCheckResponse::SERVING);
}

}  // namespace
}  // namespace plugin_process
