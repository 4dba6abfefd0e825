/*
 * Checks how a call context reports cancellation and ends a wait, how errors carry the cancelled
 * mark, and how thrown exceptions become text and log entries. WaitFor gives nothing when its time
 * runs out first and the reason once the context has ended. The hour-long waits are meant to end
 * early, so a lost wake-up shows as a hanging test.
 */
#include "grafana/call_context.h"

#include <gtest/gtest.h>

#include <future>

#include "grafana/fault_capture.h"
#include "log_capture.h"

namespace grafana {
namespace {

TEST(ManualCallContextTest, LiveUntilCancelled) {
  ManualCallContext ctx;
  EXPECT_EQ(ctx.CancelReason(), std::nullopt);
  EXPECT_EQ(ctx.WaitFor(std::chrono::milliseconds(1)), std::nullopt);
  ctx.Cancel("context deadline exceeded");
  ctx.Cancel();  // the first reason stays
  EXPECT_EQ(ctx.CancelReason(), "context deadline exceeded");
  EXPECT_EQ(ctx.WaitFor(std::chrono::hours(1)), "context deadline exceeded");
}

// Cancel may run before or after the other thread starts waiting; the result must be the same
// either way.
TEST(ManualCallContextTest, CancelEndsAWaitOnAnotherThread) {
  ManualCallContext ctx;
  auto waited = std::async(std::launch::async, [&] { return ctx.WaitFor(std::chrono::hours(1)); });
  ctx.Cancel();
  EXPECT_EQ(waited.get(), "context canceled");
}

TEST(DeadlineContextTest, LiveUntilItsDeadlineWhichEndsAWait) {
  // Long enough for the checks before the deadline to finish, yet far below the 2 seconds allowed
  // for the wait.
  DeadlineContext ctx(std::chrono::milliseconds(150));
  EXPECT_EQ(ctx.CancelReason(), std::nullopt);
  EXPECT_EQ(ctx.WaitFor(std::chrono::milliseconds(1)), std::nullopt);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ctx.WaitFor(std::chrono::hours(1)), "context deadline exceeded");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(ctx.CancelReason(), "context deadline exceeded");
  EXPECT_EQ(Background().CancelReason(), std::nullopt);
}

TEST(ErrorTest, CancellationIsSeenThroughEveryWrapping) {
  const Error canceled = Error::Canceled("Get \"http://h/x\": context canceled");
  const Error wrapped = Error::Wrap("failed to add Authorization: %v", Error::Wrap("login http error: %v", canceled));
  EXPECT_TRUE(canceled.IsCanceled());
  EXPECT_TRUE(wrapped.IsCanceled());
  EXPECT_EQ(wrapped.message(), "failed to add Authorization: login http error: Get \"http://h/x\": context canceled");
  // The mark comes from Error::Canceled, never from matching the message.
  EXPECT_FALSE(Error::Wrap("x: %v", Error("context canceled")).IsCanceled()) << "a text alone is no cancellation";
}

TEST(FaultCaptureTest, DescribesWhatWasThrown) {
  struct Case {
    const char* name;
    std::function<void()> body;
    std::optional<std::string> result;
  } cases[] = {
      {"returns normally", [] {}, std::nullopt},
      {"std exception", [] { throw std::logic_error("bad index"); }, "panic triggered: bad index"},
      {"other type", [] { throw 3.5; }, "panic triggered: exception of type double"},
  };
  for (const auto& c : cases) {
    // A new capture for each case keeps the log counts apart.
    testing_support::LogCapture log;
    // An exception not derived from std::exception has no what(), so its type name is reported
    // instead.
    EXPECT_EQ(RunCapturingPanics(c.body), c.result) << c.name;
    EXPECT_EQ(log.WithMessage("panic triggered").size(), c.result ? 1u : 0u) << c.name;
  }
}

TEST(FaultCaptureTest, StackTraceListsTheFramesOfThisThread) {
  std::string stack = StackTrace();
  // This test's body, gtest's runner and main lie below StackTrace.
  EXPECT_GE(std::count(stack.begin(), stack.end(), '\n'), 4) << stack;
  EXPECT_NE(stack.find("unit_grafana"), std::string::npos) << stack;
  EXPECT_EQ(stack.find("\n\n"), std::string::npos) << stack;
}

}  // namespace
}  // namespace grafana
