// Faults around a search job: a token endpoint that hangs, a job that never
// finishes (ended by the query time-out, or by the data request's deadline
// or cancellation), and a cancel endpoint that fails. The query ends in
// bounded time with its message, the job is cancelled on the service, and
// nothing else waits for it except what must.
#include "faults_fixture.h"

namespace faults_test {
namespace {

constexpr std::string_view kLoginPath = search_test::kLoginPath;

// The value of key `key` in the plugin's log line, or "" without one.
std::string Field(const LogLine& line, std::string_view key) {
  const std::string* v = line.Find(key);
  return v ? *v : "";
}

TEST_F(FaultsTest, HangingTokenEndpointHoldsOnlyItsOwnInstance) {
  // The first sign-in hangs. The instance's lock is held while its token is
  // fetched, without a time limit: the instance's other requests wait. Another
  // instance signs in on its own and is not held up. Once the hang ends (the
  // connection closes), the hung query fails with the sign-in's error and the
  // waiting ones sign in again and succeed.
  Fault(R"({"path":")" + std::string(kLoginPath) + R"(","times":1,"hang":true})");
  const DataSourceConfig ds = DataSource(1);
  auto request = Send(ds, {Adhoc("FIRST", "level=info"), Adhoc("SECOND", "level=warn")});
  ASSERT_TRUE(AwaitRequest("POST", kLoginPath)) << "no sign-in";
  auto same = Send(ds, {Adhoc("SAME", "level=error")});
  auto other = Send(DataSource(2), {Adhoc("OTHER", "level=error")});

  ASSERT_EQ(other.wait_for(seconds(10)), std::future_status::ready) << "another instance waits for the hang";
  ExpectFullFrame(other.get(), "OTHER");
  EXPECT_NE(request.wait_for(milliseconds(0)), std::future_status::ready) << "the hang did not hold its own query";
  EXPECT_NE(same.wait_for(milliseconds(0)), std::future_status::ready) << "the instance's next request did not wait";

  ASSERT_TRUE(sim_->Release().has_value());
  ASSERT_EQ(request.wait_for(seconds(10)), std::future_status::ready);
  QueryResult r = request.get();
  EXPECT_THAT(ErrorOf(r, "FIRST"), ::testing::StartsWith("failed to add Authorization: login http error: Post \"" +
                                                         sim_->base_url() + "/api/v1/auth/login\": "));
  ExpectFullFrame(r, "SECOND");
  ASSERT_EQ(same.wait_for(seconds(10)), std::future_status::ready);
  ExpectFullFrame(same.get(), "SAME");
  ExpectHealthy(ds);
}

TEST_F(FaultsTest, NeverFinishingJobEndsAtTheQueryTimeOut) {
  // With a working and with a failing cancel endpoint: the query's error is
  // the time-out message either way; a failed cancel only adds a Warn line.
  for (bool cancel_fails : {false, true}) {
    SCOPED_TRACE(cancel_fails ? "cancel fails" : "cancel works");
    ASSERT_TRUE(sim_->Reset().has_value());
    if (cancel_fails) {
      Fault(R"({"path":")" + std::string(kCancelJob1) +
            R"(","status":500,"body":"{\"message\":\"cancel is broken\"}"})");
    }
    const DataSourceConfig ds = DataSource(1, 2);
    StuckVictim victim = StartStuckVictim(ds);
    ExpectTimedOutAlone(victim);
    EXPECT_EQ(Count("POST", kCancelJob1), 1u);

    // The job is cancelled before the query answers; its log line may still be on its way.
    const std::string logged = cancel_fails ? "failed to cancel query" : "query canceled";
    const auto lines = AwaitLogs(logged, 1);
    ASSERT_EQ(lines.size(), 1u) << logged;
    const LogLine& line = lines.back();
    EXPECT_EQ(Field(line, "jobId"), "job-1");
    if (cancel_fails) {
      EXPECT_EQ(line.level, LogLevel::kWarn);
      EXPECT_EQ(Field(line, "err"), "cancel is broken");
      EXPECT_EQ(LogsWith("query canceled").size(), 1u) << "only the first round's cancel succeeded";
    } else {
      EXPECT_EQ(line.level, LogLevel::kInfo);
      EXPECT_EQ(Field(line, "reason"), "query timed out");
    }
    ExpectHealthy(ds);
  }
}

TEST_F(FaultsTest, NeverFinishingJobWithoutTimeOutEndsWithTheRequest) {
  // No query time-out: the data request's end (its deadline, or the client
  // cancelling it) ends the query at its next wait and cancels the job.
  struct Case {
    const char* name;
    bool by_deadline;  // else the client cancels
    grpc::StatusCode code;
    std::vector<std::string> reasons;
  } cases[] = {
      // A client gives up at its deadline and cancels the call a moment
      // before the server's copy of the deadline (counted from the call's
      // arrival) passes, so the plugin may see either.
      {"deadline", true, grpc::StatusCode::DEADLINE_EXCEEDED, {"context deadline exceeded", "context canceled"}},
      {"client cancel", false, grpc::StatusCode::CANCELLED, {"context canceled"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CallOptions options;
    auto canceller = std::make_shared<CallCanceller>();
    if (c.by_deadline) {
      options.deadline = milliseconds(1500);
    } else {
      options.canceller = canceller;
    }
    ASSERT_TRUE(sim_->Reset().has_value());
    const DataSourceConfig ds = DataSource(1);
    const size_t canceled_before = LogsWith("query canceled").size();
    StuckVictim victim = StartStuckVictim(ds, options);
    // The client gives up once the job is polled, however slow the build.
    if (!c.by_deadline) canceller->Cancel();
    ASSERT_EQ(victim.request.wait_for(seconds(10)), std::future_status::ready);
    EXPECT_EQ(victim.request.get().status.error_code(), c.code);
    EXPECT_TRUE(AwaitRequest("POST", kCancelJob1)) << "the job was not cancelled on the service";
    auto canceled = AwaitLogs("query canceled", canceled_before + 1);
    ASSERT_EQ(canceled.size(), canceled_before + 1);
    EXPECT_THAT(c.reasons, ::testing::Contains(Field(canceled.back(), "reason")));
    ExpectNeighboursFine(victim.neighbours);
    ExpectHealthy(ds);
  }
}

}  // namespace
}  // namespace faults_test
