/*
 * Tests how a frame's size is limited while it is built: text bytes against a limit of the meter's
 * own, memory against a budget that several holders share. A meter draws memory through a
 * reservation, the reservation draws from the budget, and the first refusal stays as the meter's
 * status. Three tests drive a meter by hand; the other two send whole result pages through a frame
 * builder, alone or behind a line capture, so that a refusal surfaces as the page's parse error.
 * Budgets are declared ahead of the reservations and frames that point to them, so they are
 * destroyed last.
 */
#include "quarlo/frame_meter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame_test_util.h"
#include "quarlo/event_line_capture.h"
#include "quarlo/padded_body.h"
#include "quarlo_testing/plain_page.h"

namespace frames_builder_test {
namespace {

constexpr size_t kMiB = size_t{1} << 20;

TEST(FrameMeterTest, CountsTextAndMemoryAgainstTheirOwnLimits) {
  grafana::MemoryBudget budget(4 * kMiB);
  grafana::MemoryReservation memory(&budget);
  quarlo::FrameMeter meter({.text_bytes = 100}, &memory);

  // 60 + 40 reaches the limit of 100 exactly, which still passes; of the two, only the 40 kept
  // bytes also count as held.
  EXPECT_TRUE(meter.AddText(60));
  EXPECT_TRUE(meter.AddKeptText(40));  // text and memory
  EXPECT_EQ(meter.text_bytes(), 100u);
  EXPECT_EQ(meter.held_bytes(), 40u);
  EXPECT_TRUE(meter.AddMemory(kMiB));
  // The reservation may draw more than was asked for, hence a lower bound here; the budget counts
  // what was drawn.
  EXPECT_GE(memory.held(), kMiB + 40);
  EXPECT_EQ(budget.used(), memory.held());

  // The measure replaces the count, and what is no longer needed goes back.
  EXPECT_TRUE(meter.SetFrameMemory(10));
  EXPECT_TRUE(meter.DropKeptText());
  // The 1 MiB counted so far gave way to the measured 10 bytes and the 40 kept bytes are gone, so
  // 10 remain.
  EXPECT_EQ(meter.held_bytes(), 10u);
  EXPECT_LE(memory.held(), 10 + grafana::MemoryReservation::kDrawStep);
  EXPECT_TRUE(meter.status().has_value()) << "within every budget";

  // Dropping kept text returned its memory but not its text count: the meter still stands at 100,
  // and one more byte fails.
  EXPECT_FALSE(meter.AddText(1));
  ASSERT_FALSE(meter.status().has_value());
  EXPECT_EQ(meter.status().error().message(),
            "the results are too large: more than 100 bytes of text. Narrow the search or the time range");
  // The first failure stays the one reported.
  EXPECT_FALSE(meter.AddMemory(8 * kMiB));
  // 8 MiB would overrun the 4 MiB budget as well, yet the message still names the text limit.
  EXPECT_EQ(meter.status().error().message(),
            "the results are too large: more than 100 bytes of text. Narrow the search or the time range");
}

TEST(FrameMeterTest, AFullProcessBudgetFailsWithItsName) {
  grafana::MemoryBudget budget(3 * kMiB, "set by QUARLO_MEMORY_BUDGET");
  grafana::MemoryReservation other(&budget);
  ASSERT_TRUE(other.Cover(2 * kMiB));
  grafana::MemoryReservation memory(&budget);
  quarlo::FrameMeter meter({}, &memory);
  // The other holder has taken at least 2 of the 3 MiB, so half a MiB fits, but a further whole
  // one, 1.5 in total, does not.
  EXPECT_TRUE(meter.AddMemory(kMiB / 2));
  EXPECT_FALSE(meter.AddMemory(kMiB));
  ASSERT_FALSE(meter.status().has_value());
  EXPECT_EQ(meter.status().error().message(),
            "the results are too large for the plugin's memory budget of 3 MiB (set by QUARLO_MEMORY_BUDGET), "
            "which all running queries share: narrow the search or the time range, or run fewer queries at once");
  // What the refused query held goes back with it; the other holder keeps its share.
  memory.Release();
  EXPECT_EQ(budget.used(), other.held());
}

TEST(FrameMeterTest, WithoutAReservationOnlyTheLimitsCount) {
  quarlo::FrameMeter meter({.text_bytes = 10}, nullptr);
  // With a null reservation there is no budget to ask, so even 1 TiB passes.
  EXPECT_TRUE(meter.AddMemory(size_t{1} << 40));
  EXPECT_TRUE(meter.SetFrameMemory(size_t{1} << 41));
  EXPECT_TRUE(meter.AddKeptText(10));
  EXPECT_FALSE(meter.AddKeptText(1));
}

// A frame built under a small process budget fails its page once the
// budget is used up, and gives back what it drew when it is dropped.
TEST(FrameMeterTest, TheBuilderDrawsItsFrameFromTheBudget) {
  grafana::MemoryBudget budget(4 * kMiB, "set by hand");
  const std::string text(100'000, 'x');
  std::vector<std::string> events;
  for (int i = 0; i < 60; ++i) events.push_back(R"({"n":)" + std::to_string(i) + R"(,"s":")" + text + "\"}");
  struct Case {
    const char* name;
    size_t events;
    bool fits;
  } cases[] = {{"ten events of 100 kB", 10, true}, {"sixty events of 100 kB", 60, false}};
  // Ten events carry 1,000,000 bytes of text and fit in 4 MiB (4,194,304 bytes); sixty carry
  // 6,000,000 and cannot.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // The inner scope destroys the frame, and with it its reservation, before the budget is
      // checked for zero below.
      grafana::Frame frame("results", "A");
      frame.memory() = grafana::MemoryReservation(&budget);
      quarlo::FrameBuilder builder(&frame, "test");
      const quarlo::PaddedBody page(
          Page(std::vector<std::string>(events.begin(), events.begin() + static_cast<long>(c.events))));
      auto parsed = quarlo_testing::ParseResultPage(page, &builder);
      EXPECT_EQ(parsed.has_value(), c.fits);
      if (c.fits) {
        EXPECT_EQ(builder.Commit(-1, "completed"), static_cast<int64_t>(c.events));
        EXPECT_GE(frame.memory().held(), frame.AllocatedBytes());
        EXPECT_GE(frame.AllocatedBytes(), c.events * text.size());
      } else {
        ASSERT_FALSE(parsed.has_value());
        EXPECT_EQ(parsed.error().message(),
                  "the results are too large for the plugin's memory budget of 4 MiB (set by hand), which all "
                  "running queries share: narrow the search or the time range, or run fewer queries at once");
      }
      EXPECT_LE(budget.used(), budget.limit());
    }
    EXPECT_EQ(budget.used(), 0u);
  }
}

// The logs form keeps each event's text beside the frame, and may turn it
// into the line column: the capture charges it twice to the frame's text.
TEST(FrameMeterTest, TheLineCaptureChargesItsTextsTwice) {
  const std::string event = R"({"s":"abcd"})";  // 4 bytes of frame text, 12 of line
  // 4 + 2 * 12 = 28 bytes, so three events need 84: a limit of 84 passes and 83 fails.
  const size_t per_event = 4 + 2 * event.size();
  struct Case {
    size_t text_bytes;
    size_t events;
    bool fits;
  } cases[] = {{3 * per_event, 3, true}, {3 * per_event - 1, 3, false}, {per_event, 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text_bytes);
    grafana::Frame frame("results", "A");
    quarlo::FrameBuilder builder(&frame, "test", {}, {.text_bytes = c.text_bytes});
    // The capture charges the builder's own meter, so frame text and line text add up in one count
    // against one limit.
    quarlo::EventLineCapture capture(&builder, &builder.meter());
    const quarlo::PaddedBody page(Page(std::vector<std::string>(c.events, event)));
    auto parsed = quarlo_testing::ParseResultPage(page, &capture);
    EXPECT_EQ(parsed.has_value(), c.fits);
    if (c.fits) {
      EXPECT_EQ(capture.lines().size(), c.events);
      EXPECT_EQ(builder.meter().text_bytes(), c.events * per_event);
    } else {
      EXPECT_EQ(parsed.error().message(), "the results are too large: more than " + std::to_string(c.text_bytes) +
                                              " bytes of text. Narrow the search or the time range");
    }
  }
}

}  // namespace
}  // namespace frames_builder_test
