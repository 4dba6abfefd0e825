// The search client against a service that never answers: a request gives
// up soon after the call it works for ends, wherever it is (waiting for the
// sign-in of another request, signing in, waiting for an answer, reading a
// trickling body); a sign-in and a job cancellation give up at their own
// time limits.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <iostream>
#include <optional>
#include <string>

#include "grafana/call_context.h"
#include "search_fixture.h"

namespace search_test {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// What an operation failed with; nullopt when it succeeded.
using Operation = std::function<std::optional<grafana::Error>(const grafana::CallContext&)>;

template <class T>
std::optional<grafana::Error> FailureOf(const grafana::Result<T>& r) {
  return r ? std::nullopt : std::optional<grafana::Error>(r.error());
}

milliseconds Since(Clock::time_point t) { return std::chrono::duration_cast<milliseconds>(Clock::now() - t); }

class CancellationTest : public SearchFixture {
 protected:
  void SetUp() override { StartSim({.args = {"--events", "20", "--saved", "a"}}); }

  // Runs `op` on its own thread for a call that is cancelled once the
  // simulator has seen a request to `path` (and a little after, so that the
  // operation is stuck in it). Gives the failure and how long after the
  // cancellation the operation returned.
  std::pair<std::optional<grafana::Error>, milliseconds> CancelWhileStuck(const Operation& op, std::string_view path,
                                                                           std::string_view query_part = "") {
    grafana::ManualCallContext ctx;
    auto done = std::async(std::launch::async, [&] { return op(ctx); });
    EXPECT_TRUE(AwaitRequest(path, query_part)) << "no request to " << path;
    std::this_thread::sleep_for(milliseconds(200));
    EXPECT_EQ(done.wait_for(milliseconds(0)), std::future_status::timeout) << "the operation was not stuck";
    const auto canceled_at = Clock::now();
    ctx.Cancel();
    if (done.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      ADD_FAILURE() << "the operation outlived its call by 5 s";
      (void)sim_->Release();
    }
    auto failure = done.get();
    return {std::move(failure), Since(canceled_at)};
  }
};

TEST_F(CancellationTest, RequestStuckAnywhereEndsWithItsCall) {
  const std::string saved_url = sim_->base_url() + std::string(kSavedPath);
  struct Case {
    const char* name;
    const char* fault;
    std::string_view stuck_at;  // the path of the request that does not come back
    bool warm_token;            // sign in before the fault, so that only the request itself is stuck
    std::string want;           // the failure's text
  } cases[] = {
      {"sign-in hangs", R"({"path":"/api/v1/auth/login","hang":true})", kLoginPath, false,
       "failed to load saved search ids: failed to add Authorization: login http error: Post \"" + sim_->base_url() +
           "/api/v1/auth/login\": context canceled"},
      {"answer hangs", R"({"path":"/api/v1/m/default_search/search/saved","hang":true})", kSavedPath, true,
       "failed to load saved search ids: GET request failed: Get \"" + saved_url + "\": context canceled"},
      {"body trickles without end",
       R"({"path":"/api/v1/m/default_search/search/saved","drip_bytes_per_s":100,"endless":" "})", kSavedPath, true,
       "failed to load saved search ids: GET request failed: Get \"" + saved_url + "\": context canceled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(sim_->Reset().has_value());
    auto api = Api(sim_->base_url());
    if (c.warm_token) {
      ASSERT_TRUE(LoadSavedSearchIds(*api).has_value());
    }
    Fault(c.fault);
    auto [failure, latency] =
        CancelWhileStuck([&](const grafana::CallContext& ctx) { return FailureOf(LoadSavedSearchIds(*api, ctx)); },
                         c.stuck_at);
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->message(), c.want);
    EXPECT_TRUE(failure->IsCanceled());
    // A wrapper keeps the code of the cancellation below it.
    EXPECT_EQ(failure->code(), grafana::ErrorCode::kCanceled);
    EXPECT_LT(latency, milliseconds(500));
    std::cout << "[ figures ] " << c.name << ": the request gave up " << latency.count()
              << " ms after its call was cancelled\n";
    ASSERT_TRUE(sim_->Release().has_value());
  }
}

TEST_F(CancellationTest, ConcurrentWaiterForASignInLeavesWhenItsCallEnds) {
  // The first sign-in hangs, and the instance's token with it; a request
  // of another call waits for it, and leaves when its own call ends,
  // without a sign-in of its own. The holder is not disturbed.
  Fault(R"({"path":"/api/v1/auth/login","times":1,"hang":true})");
  auto api = Api(sim_->base_url());
  auto holder = std::async(std::launch::async, [&] { return LoadSavedSearchIds(*api); });
  ASSERT_TRUE(AwaitRequest(kLoginPath));
  auto [failure, latency] = CancelWhileStuck(
      [&](const grafana::CallContext& ctx) { return FailureOf(LoadSavedSearchIds(*api, ctx)); }, kLoginPath);
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->message(), "failed to load saved search ids: failed to add Authorization: context canceled");
  EXPECT_TRUE(failure->IsCanceled());
  EXPECT_LT(latency, milliseconds(500));
  std::cout << "[ figures ] a waiter for the sign-in left " << latency.count() << " ms after its call ended\n";
  EXPECT_EQ(Stat("login_requests"), 1) << "the waiter signed in";
  EXPECT_EQ(holder.wait_for(milliseconds(0)), std::future_status::timeout) << "the holder was disturbed";

  ASSERT_TRUE(sim_->Release().has_value());
  auto held = holder.get();
  ASSERT_FALSE(held.has_value());
  EXPECT_THAT(held.error().message(), HasSubstr("login http error: "));
  EXPECT_FALSE(held.error().IsCanceled());
  EXPECT_TRUE(LoadSavedSearchIds(*api).has_value()) << "the next request signs in again";
}

TEST_F(CancellationTest, SignInGivesUpAtItsTimeLimit) {
  // A hung sign-in holds every request of the instance; it fails at its own
  // limit (here 300 ms instead of the 30 s the plugin uses) with a message
  // that names the endpoint and says that it timed out.
  struct Case {
    const char* name;
    std::string path;
    bool hosted;
    std::string prefix;
  } cases[] = {
      {"login", std::string(kLoginPath), false, "login http error: "},
      {"OAuth", "/oauth2/ausgovstg/v1/token", true, "auth http error: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(sim_->Reset().has_value());
    Fault(R"({"path":")" + c.path + R"(","hang":true})");
    quarlo::SearchLimits limits;
    limits.sign_in = milliseconds(300);
    auto api = Api(sim_->base_url(), "sim-client", "sim-secret",
                   c.hosted ? std::optional(SimEnvironments()) : std::nullopt, limits);
    const auto start = Clock::now();
    auto got = api->DoGet(kSavedPath, nullptr);
    const milliseconds took = Since(start);
    ASSERT_FALSE(got.has_value());
    EXPECT_THAT(got.error().message(), StartsWith("failed to add Authorization: " + c.prefix + "Post \"" +
                                                  sim_->base_url() + c.path + "\": "));
    // curl names the time it waited, counted by its own clock: near the
    // limit, a millisecond short of it at times.
    EXPECT_THAT(got.error().message(), ContainsRegex("timed out after [0-9]+ milliseconds"));
    const std::string& message = got.error().message();
    const auto waited = message.find("timed out after ");
    if (waited != std::string::npos) {
      const long curl_ms = std::strtol(message.c_str() + waited + 16, nullptr, 10);
      EXPECT_GE(curl_ms, 250);
      EXPECT_LT(curl_ms, 2000);
    }
    EXPECT_FALSE(got.error().IsCanceled());
    EXPECT_GE(took, milliseconds(250));  // curl counts from its own start
    EXPECT_LT(took, milliseconds(2000));
    std::cout << "[ figures ] " << c.name << " with a 300 ms limit failed after " << took.count() << " ms: "
              << got.error().message() << "\n";
    ASSERT_TRUE(sim_->Release().has_value());
  }
}

TEST_F(CancellationTest, JobCancelGivesUpAtItsTimeLimit) {
  // A job cancellation is sent for a call that has already ended, so it has
  // a limit of its own (here 300 ms instead of 5 s), covering the wait for
  // another request's sign-in as well as the request.
  const std::string cancel_path = "/api/v1/m/default_search/search/jobs/job-1/cancel";
  struct Case {
    const char* name;
    std::string fault;
    bool warm_token;
    std::string want;
  } cases[] = {
      {"cancel hangs", R"({"path":")" + cancel_path + R"(","hang":true})", true,
       "POST request failed: Post \"" + sim_->base_url() + cancel_path + "\": context deadline exceeded"},
      {"another call's sign-in hangs", R"({"path":"/api/v1/auth/login","hang":true})", false,
       "failed to add Authorization: context deadline exceeded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(sim_->Reset().has_value());
    quarlo::SearchLimits limits;
    limits.job_cancel = milliseconds(300);
    auto api = Api(sim_->base_url(), "sim-client", "sim-secret", std::nullopt, limits);
    if (c.warm_token) {
      ASSERT_TRUE(LoadSavedSearchIds(*api).has_value());
    }
    Fault(c.fault);
    std::future<void> other;
    if (!c.warm_token) {
      other = std::async(std::launch::async, [&] { (void)LoadSavedSearchIds(*api); });
      ASSERT_TRUE(AwaitRequest(kLoginPath));
    }
    const auto start = Clock::now();
    auto canceled = CancelQuery(*api, "job-1");
    const milliseconds took = Since(start);
    ASSERT_FALSE(canceled.has_value());
    EXPECT_EQ(canceled.error().message(), c.want);
    EXPECT_GE(took, milliseconds(250));
    EXPECT_LT(took, milliseconds(1000));
    std::cout << "[ figures ] " << c.name << ": the job cancel with a 300 ms limit gave up after " << took.count()
              << " ms\n";
    ASSERT_TRUE(sim_->Release().has_value());
    if (other.valid()) other.get();
  }
}

}  // namespace
}  // namespace search_test
