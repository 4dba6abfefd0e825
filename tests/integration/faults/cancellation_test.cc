// The end of a call, against a hostile service: whatever holds a query (a
// sign-in that hangs, a page that trickles without end, paging towards a
// total that never comes, a cancel endpoint that hangs, the plugin being
// stopped), the work stops soon after the call ends, the job is cancelled on
// the service, no further query of the request starts, the plugin goes on
// serving, and its threads and descriptors come back to their idle level.
// Each test prints what it measured.
#include <simdjson.h>

#include <algorithm>
#include <atomic>
#include <iostream>

#include "faults_fixture.h"
#include "process_stats.h"

namespace faults_test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kLoginPath = search_test::kLoginPath;
// Threads and descriptors the plugin may hold beyond its figures at rest
// after a warm-up of the same concurrency: gRPC may keep a poller more, and
// curl a connection or two more.
constexpr int64_t kThreadSlack = 3;
constexpr int64_t kFdSlack = 4;

milliseconds Since(Clock::time_point t) { return std::chrono::duration_cast<milliseconds>(Clock::now() - t); }

class CancellationTest : public FaultsTest {
 protected:
  ProcessStats Figures() {
    auto stats = ProcessStats::Read(plugin_->pid());
    EXPECT_TRUE(stats.has_value()) << stats.error().message();
    return stats.value_or(ProcessStats{});
  }

  // The figures of the plugin at rest after `concurrent` requests held at
  // once on `ds` (served by `sim`): the pool of transfers then holds as many
  // handles, with their connections, as the test's own requests leave behind.
  ProcessStats IdleAfterWarmUp(const DataSourceConfig& ds, int concurrent,
                               testing_support::SimProcess* sim = nullptr) {
    auto added = (sim ? sim : sim_.get())
                     ->AddFault(R"({"path":")" + std::string(kQueryPath) + R"(","delay_ms":300,"times":)" +
                                std::to_string(concurrent) + "}");
    EXPECT_TRUE(added.has_value());
    std::vector<std::future<QueryResult>> warm;
    for (int i = 0; i < concurrent; ++i) warm.push_back(Send(ds, {Adhoc("WARM", "level=info")}));
    for (auto& w : warm) ExpectFullFrame(w.get(), "WARM");
    std::this_thread::sleep_for(milliseconds(200));
    return Figures();
  }

  // The figures once the plugin's threads and descriptors are back within
  // the slack of `idle` (or after 10 s), checked and printed with `peak`.
  void ExpectBackToIdle(const ProcessStats& idle, const ProcessStats& peak) {
    const auto deadline = Clock::now() + seconds(10);
    ProcessStats now = Figures();
    while ((now.threads > idle.threads + kThreadSlack || now.open_fds > idle.open_fds + kFdSlack) &&
           Clock::now() < deadline) {
      std::this_thread::sleep_for(milliseconds(100));
      now = Figures();
    }
    EXPECT_LE(now.threads, idle.threads + kThreadSlack);
    EXPECT_LE(now.open_fds, idle.open_fds + kFdSlack);
    std::cout << "[ figures ] threads idle " << idle.threads << ", while stuck " << peak.threads << ", after "
              << now.threads << "; descriptors idle " << idle.open_fds << ", while stuck " << peak.open_fds
              << ", after " << now.open_fds << "\n";
  }

  // A counter of the simulator's /__sim/stats.
  static int64_t Stat(testing_support::SimProcess& sim, std::string_view name) {
    auto json = sim.Stats();
    EXPECT_TRUE(json.has_value());
    simdjson::dom::parser parser;
    int64_t value = -1;
    if (json) {
      EXPECT_EQ(parser.parse(*json)[name].get(value), simdjson::SUCCESS) << *json;
    }
    return value;
  }
  // Waits (up to `limit`) until counter `name` reaches `want`; gives when it did, or nullopt.
  std::optional<Clock::time_point> AwaitStat(std::string_view name, int64_t want, milliseconds limit = seconds(10)) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      if (Stat(*sim_, name) >= want) return Clock::now();
      std::this_thread::sleep_for(milliseconds(5));
    }
    return std::nullopt;
  }

  // Waits until the simulator has begun `n` victim downloads and a moment
  // more, so that each has its job's header and trickles: the point where a
  // client gives up in these tests, reached however slow the build.
  void WaitUntilTrickling(size_t n) {
    const auto deadline = Clock::now() + seconds(30);
    while (Count("GET", kQueryPath, "query=victim") < n && Clock::now() < deadline) {
      std::this_thread::sleep_for(milliseconds(10));
    }
    EXPECT_GE(Count("GET", kQueryPath, "query=victim"), n) << "the victims' downloads did not begin";
    std::this_thread::sleep_for(milliseconds(200));
  }

  // A second, well-behaved service for a data source the faults must not reach.
  DataSourceConfig OtherService(int64_t id) {
    auto sim = testing_support::SimProcess::Start({.args = {"--events", std::to_string(kEvents)}});
    EXPECT_TRUE(sim.has_value()) << sim.error().message();
    other_sim_ = std::move(*sim);
    audit_.AddTokensOf(other_sim_.get());
    return DataSource(id, std::nullopt, other_sim_->base_url());
  }

  std::unique_ptr<testing_support::SimProcess> other_sim_;
};

TEST_F(CancellationTest, HangingSignInHoldsNoThreadPastItsCall) {
  // Every sign-in of data source 1 hangs; 96 requests with a 2 s deadline
  // arrive at once. One signs in, the others wait for its token: each lets
  // go when its own call ends. Data source 2, on another service, answers
  // meanwhile.
  constexpr int kRequests = 96;
  const DataSourceConfig ds = DataSource(1);
  const DataSourceConfig other = OtherService(2);
  const ProcessStats idle = IdleAfterWarmUp(other, 2, other_sim_.get());
  Fault(R"({"path":")" + std::string(kLoginPath) + R"(","hang":true})");

  const auto start = Clock::now();
  std::vector<std::future<QueryResult>> requests;
  for (int i = 0; i < kRequests; ++i) {
    requests.push_back(Send(ds, {Adhoc("Q", "level=info")}, CallOptions{.deadline = milliseconds(2000)}));
  }
  ASSERT_TRUE(AwaitRequest("POST", kLoginPath));
  ExpectFullFrame(Send(other, {Adhoc("OTHER", "level=error")}).get(), "OTHER");
  std::this_thread::sleep_for(milliseconds(500));
  const ProcessStats stuck = Figures();
  for (auto& r : requests) {
    ASSERT_EQ(r.wait_for(seconds(10)), std::future_status::ready);
    EXPECT_EQ(r.get().status.error_code(), grpc::StatusCode::DEADLINE_EXCEEDED);
  }
  std::cout << "[ figures ] " << kRequests << " requests with a 2 s deadline all ended after " << Since(start).count()
            << " ms; sign-ins sent: " << Stat(*sim_, "login_requests") << "\n";
  ExpectBackToIdle(idle, stuck);

  ASSERT_TRUE(sim_->Reset().has_value());
  ASSERT_TRUE(sim_->Release().has_value());
  ExpectHealthy(ds);
  ExpectHealthy(other);
}

TEST_F(CancellationTest, HangingJobCancelIsGivenUpAfterFiveSeconds) {
  // The data request's deadline ends a query whose job never finishes; the
  // job's cancellation then hangs on the service. It is given up after 5 s
  // with a Warn line, and takes nothing with it.
  const DataSourceConfig ds = DataSource(1);
  const ProcessStats idle = IdleAfterWarmUp(ds, 3);
  ASSERT_TRUE(sim_->Reset().has_value());
  Fault(R"({"path":")" + std::string(kCancelJob1) + R"(","hang":true})");
  StuckVictim victim = StartStuckVictim(ds, CallOptions{.deadline = milliseconds(1500)});
  ASSERT_EQ(victim.request.wait_for(seconds(10)), std::future_status::ready);
  const auto ended = Clock::now();
  EXPECT_EQ(victim.request.get().status.error_code(), grpc::StatusCode::DEADLINE_EXCEEDED);
  ASSERT_TRUE(AwaitRequest("POST", kCancelJob1)) << "the job was not cancelled";
  const ProcessStats stuck = Figures();
  ExpectNeighboursFine(victim.neighbours);

  ASSERT_TRUE(plugin_->WaitForLog([](const LogLine& l) { return l.message == "failed to cancel query"; }, seconds(10)));
  const milliseconds gave_up = Since(ended);
  const auto warns = LogsWith("failed to cancel query");
  ASSERT_EQ(warns.size(), 1u);
  EXPECT_EQ(warns[0].level, LogLevel::kWarn);
  EXPECT_EQ(*warns[0].Find("jobId"), "job-1");
  EXPECT_EQ(*warns[0].Find("err"), "POST request failed: Post \"" + sim_->base_url() + std::string(kCancelJob1) +
                                       "\": context deadline exceeded");
  EXPECT_GE(gave_up, milliseconds(4000));
  EXPECT_LT(gave_up, milliseconds(7000));
  std::cout << "[ figures ] the hanging job cancel was given up " << gave_up.count() << " ms after the call ended\n";
  ExpectBackToIdle(idle, stuck);
  ASSERT_TRUE(sim_->Release().has_value());
  ExpectHealthy(ds);
}

TEST_F(CancellationTest, ShortSecretInEveryUrlLeavesACancellationACancellation) {
  // The client secret "search" is part of every search URL, so the text of
  // a fetch given up for the call's end has it redacted; the query must still
  // end as cancelled and cancel its job, not fail as an ordinary error.
  Config(R"({"client_secret":"search"})");
  DataSourceConfig ds = DataSource(1);
  ds.secure_json_data = {{"clientSecret", "search"}};
  Fault(R"({"path":")" + std::string(kQueryPath) +
        R"(","query_contains":"query=victim","drip_bytes_per_s":2000,"endless":" "})");
  auto canceller = std::make_shared<CallCanceller>();
  auto victim = Send(ds, {Adhoc("VICTIM", std::string(kVictim))}, CallOptions{.canceller = canceller});
  WaitUntilTrickling(1);
  canceller->Cancel();
  ASSERT_EQ(victim.wait_for(seconds(10)), std::future_status::ready);
  EXPECT_EQ(victim.get().status.error_code(), grpc::StatusCode::CANCELLED);
  ASSERT_TRUE(AwaitStat("cancels", 1).has_value()) << "the job was not cancelled";
  const auto lines = AwaitLogs("query canceled", 1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(*lines[0].Find("reason"), "context canceled");
  EXPECT_TRUE(LogsWith("query failed").empty()) << "the cancellation was taken for a failure";
  // The instance goes on serving.
  ExpectHealthy(ds);
}

TEST_F(CancellationTest, TricklingPagesStopWithTheirCalls) {
  // Four requests whose page trickles in without end are cancelled by their
  // client: each download is abandoned and each job, named by the header
  // that did arrive, is cancelled. Requests beside them on the same instance
  // and on another one answer in full.
  constexpr int kVictims = 4;
  const DataSourceConfig ds = DataSource(1);
  const ProcessStats idle = IdleAfterWarmUp(ds, kVictims + 2);
  ASSERT_TRUE(sim_->Reset().has_value());
  Fault(R"({"path":")" + std::string(kQueryPath) +
        R"(","query_contains":"query=victim","drip_bytes_per_s":2000,"endless":" "})");
  std::vector<std::future<QueryResult>> victims;
  std::vector<std::shared_ptr<CallCanceller>> cancellers;
  for (int i = 0; i < kVictims; ++i) {
    cancellers.push_back(std::make_shared<CallCanceller>());
    victims.push_back(Send(ds, {Adhoc("VICTIM", std::string(kVictim))}, CallOptions{.canceller = cancellers.back()}));
  }
  Neighbours neighbours = StartNeighbours(ds);
  WaitUntilTrickling(kVictims);
  const ProcessStats stuck = Figures();
  const auto canceled_at = Clock::now();
  for (auto& c : cancellers) c->Cancel();
  for (auto& v : victims) {
    ASSERT_EQ(v.wait_for(seconds(10)), std::future_status::ready);
    EXPECT_EQ(v.get().status.error_code(), grpc::StatusCode::CANCELLED);
  }
  const auto all_canceled = AwaitStat("cancels", kVictims);
  ASSERT_TRUE(all_canceled.has_value()) << "not every job was cancelled";
  const auto stop_latency = std::chrono::duration_cast<milliseconds>(*all_canceled - canceled_at);
  EXPECT_LT(stop_latency, milliseconds(1000));
  const auto lines = AwaitLogs("query canceled", kVictims);
  ASSERT_EQ(lines.size(), static_cast<size_t>(kVictims));
  for (const LogLine& line : lines) EXPECT_EQ(*line.Find("reason"), "context canceled");
  std::cout << "[ figures ] " << kVictims << " trickling downloads: every job cancelled " << stop_latency.count()
            << " ms after the client cancelled\n";
  ExpectNeighboursFine(neighbours);
  ExpectBackToIdle(idle, stuck);
  ExpectHealthy(ds);
}

TEST_F(CancellationTest, EndlessPagingStopsAtTheDeadline) {
  // A completed job claims 10^18 events and brings one per page, 5 ms
  // apart: paging would take most of a minute. The request's 2 s deadline
  // ends it, and the job is cancelled.
  const DataSourceConfig ds = DataSource(1);
  const ProcessStats idle = IdleAfterWarmUp(ds, 1);
  ASSERT_TRUE(sim_->Reset().has_value());
  Config(R"({"generate":{"count":10000,"seed":1},"page_limit":1,"total_event_count":1e18})");
  Fault(R"({"path":")" + std::string(kQueryPath) + R"(","query_contains":"jobId=","delay_ms":5})");
  const auto start = Clock::now();
  auto request = Send(ds, {Adhoc("PAGES", "level=info")}, CallOptions{.deadline = milliseconds(2000)});
  std::this_thread::sleep_for(milliseconds(1500));
  const ProcessStats stuck = Figures();
  ASSERT_EQ(request.wait_for(seconds(10)), std::future_status::ready);
  EXPECT_EQ(request.get().status.error_code(), grpc::StatusCode::DEADLINE_EXCEEDED);
  const milliseconds ended = Since(start);
  ASSERT_TRUE(AwaitStat("cancels", 1).has_value()) << "the job was not cancelled";
  const size_t pages_at_end = Count("GET", kQueryPath);
  std::this_thread::sleep_for(seconds(1));
  const size_t pages_later = Count("GET", kQueryPath);
  EXPECT_LE(pages_later, pages_at_end + 1) << "paging went on after the deadline";
  EXPECT_EQ(pages_later, Count("GET", kQueryPath, "jobId=") + 1);
  std::cout << "[ figures ] endless paging: " << pages_at_end << " pages by the call's end at " << ended.count()
            << " ms, " << pages_later - pages_at_end << " more in the second after it\n";
  ExpectBackToIdle(idle, stuck);
  Config(R"({"page_limit":0,"total_event_count":null})");
  ExpectHealthy(ds);
}

TEST_F(CancellationTest, CancelledRequestStartsNoFurtherQuery) {
  // Five queries whose jobs would run for minutes; the client cancels
  // during the first. Only its job was started, and it is cancelled. A
  // request started beside it on the same instance answers in full.
  const DataSourceConfig ds = DataSource(1);
  const ProcessStats idle = IdleAfterWarmUp(ds, 2);
  ASSERT_TRUE(sim_->Reset().has_value());
  Config(R"({"job_delay_ms":600000})");
  std::vector<QueryCall> queries;
  for (const char* ref : {"A", "B", "C", "D", "E"}) queries.push_back(Adhoc(ref, "level=info"));
  auto canceller = std::make_shared<CallCanceller>();
  auto request = Send(ds, queries, CallOptions{.canceller = canceller});
  EXPECT_TRUE(AwaitRequest("GET", kQueryPath, "jobId=job-1&")) << "the first job was never polled";
  Config(R"({"job_delay_ms":0})");
  auto beside = Send(ds, {Adhoc("SAME", "level=error")});
  const ProcessStats stuck = Figures();
  canceller->Cancel();
  ASSERT_EQ(request.wait_for(seconds(10)), std::future_status::ready);
  EXPECT_EQ(request.get().status.error_code(), grpc::StatusCode::CANCELLED);
  const auto canceled_at = Clock::now();
  ExpectFullFrame(beside.get(), "SAME");
  ASSERT_TRUE(AwaitStat("cancels", 1).has_value()) << "the running job was not cancelled";
  std::this_thread::sleep_for(milliseconds(500));
  EXPECT_EQ(Stat(*sim_, "jobs_created"), 2) << "a query after the cancellation started its job";
  EXPECT_EQ(Count("POST", kCancelJob1), 1u);
  std::cout << "[ figures ] 5 queries cancelled during the first: " << Stat(*sim_, "jobs_created") - 1
            << " job started for them, " << Since(canceled_at).count() << " ms after the call's end no other\n";
  ExpectBackToIdle(idle, stuck);
  ExpectHealthy(ds);
}

TEST_F(CancellationTest, ShutdownDuringStuckFetchesIsPrompt) {
  // One query's poll hangs, another's page trickles without end; the host
  // asks the plugin to stop. Their calls are cancelled at once, their jobs
  // cancelled, and the plugin ends well before the watchdog (1.5 s) would
  // end it.
  Fault(R"({"path":")" + std::string(kQueryPath) + R"(","query_contains":"jobId=job-1&","hang":true})");
  Fault(R"({"path":")" + std::string(kQueryPath) +
        R"(","query_contains":"query=trickle","drip_bytes_per_s":2000,"endless":" "})");
  const DataSourceConfig ds = DataSource(1);
  Config(R"({"job_delay_ms":600000})");
  auto polling = Send(ds, {Adhoc("POLL", "hang")});
  ASSERT_TRUE(AwaitRequest("GET", kQueryPath, "jobId=job-1&"));
  Config(R"({"job_delay_ms":0})");
  auto paging = Send(ds, {Adhoc("PAGE", "trickle")});
  ASSERT_TRUE(AwaitRequest("GET", kQueryPath, "query=trickle"));
  std::this_thread::sleep_for(milliseconds(300));
  ASSERT_NE(polling.wait_for(milliseconds(0)), std::future_status::ready);
  ASSERT_NE(paging.wait_for(milliseconds(0)), std::future_status::ready);

  const ExitStatus status = plugin_->Stop();
  EXPECT_TRUE(status.success()) << status.ToString();
  EXPECT_FALSE(status.killed);
  EXPECT_LT(plugin_->stop_duration(), milliseconds(1000));
  EXPECT_TRUE(LogsWith("Host calls still running after the stop request; exiting without them").empty())
      << "the watchdog ended the plugin";
  EXPECT_EQ(Stat(*sim_, "cancels"), 2) << "the stuck jobs were not cancelled";
  std::cout << "[ figures ] Shutdown with two stuck fetches took " << plugin_->stop_duration().count() << " ms\n";
  ASSERT_EQ(polling.wait_for(seconds(5)), std::future_status::ready);
  ASSERT_EQ(paging.wait_for(seconds(5)), std::future_status::ready);
  ASSERT_TRUE(sim_->Release().has_value());
}

}  // namespace
}  // namespace faults_test
