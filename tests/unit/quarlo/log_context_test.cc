/*
 * Checks how the log lines around one chosen row are found. A request is first decoded into a
 * LogContext, which holds the anchor time in nanoseconds, a direction and a limit. From it come
 * the window to query, in whole seconds, and then the rows of the returned time column that belong
 * to the context. The window is rounded outwards at the anchor, so it can bring in rows from the
 * wrong side, and the row selection drops those by comparing exact nanoseconds.
 */
#include "quarlo/log_context.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quarlo {
namespace {

// Fixtures are valid JSON; a broken one throws and fails the test.
JsonValue Parse(std::string_view text) { return ParseJson(text).value(); }

// When "timeNs" is given it replaces "time" as the anchor, and a null counts as not given. Without
// it, "time" is rounded down to a whole millisecond: -1.5 becomes -2 ms, or -2'000'000 ns. The
// direction ignores case, and the limit may be 1 to 1000, both ends included.
TEST(LogContextTest, DecodesOrSaysWhatIsWrong) {
  struct Case {
    std::string json;
    std::optional<LogContext> want;
    std::string error;  // "" when it decodes
  };
  const std::vector<Case> cases = {
      {R"({"time":1700000000123,"direction":"backward","limit":50})",
       LogContext{1700000000123'000'000, false, 50}, ""},
      {R"({"time":1700000000123.9,"timeNs":"1700000000123456789","direction":"forward","limit":1})",
       LogContext{1700000000123456789, true, 1}, ""},
      {R"({"time":-1.5,"direction":"FORWARD","limit":1000,"timeNs":null})", LogContext{-2'000'000, true, 1000}, ""},
      {R"("x")", std::nullopt, R"(invalid context: it must be an object with "time", "direction" and "limit")"},
      {R"({"direction":"backward","limit":5})", std::nullopt,
       R"(invalid context: "time" must be the row's time in Unix milliseconds)"},
      {R"({"time":"17","direction":"backward","limit":5})", std::nullopt,
       R"(invalid context: "time" must be the row's time in Unix milliseconds)"},
      {R"({"time":1e300,"direction":"backward","limit":5})", std::nullopt,
       R"(invalid context: "time" must be the row's time in Unix milliseconds)"},
      {R"({"time":1,"timeNs":"12x","direction":"backward","limit":5})", std::nullopt,
       R"(invalid context: "timeNs" must be a decimal number of nanoseconds)"},
      {R"({"time":1,"timeNs":1000000,"direction":"backward","limit":5})", std::nullopt,
       R"(invalid context: "timeNs" must be a decimal number of nanoseconds)"},
      {R"({"time":1,"timeNs":"99999999999999999999","direction":"backward","limit":5})", std::nullopt,
       R"(invalid context: "timeNs" must be a decimal number of nanoseconds)"},
      {R"({"time":1,"direction":"up","limit":5})", std::nullopt,
       R"(invalid context: "direction" must be "backward" or "forward")"},
      {R"({"time":1,"direction":"backward","limit":0})", std::nullopt,
       R"(invalid context: "limit" must be a whole number from 1 to 1000)"},
      {R"({"time":1,"direction":"backward","limit":1001})", std::nullopt,
       R"(invalid context: "limit" must be a whole number from 1 to 1000)"},
      {R"({"time":1,"direction":"backward","limit":2.5})", std::nullopt,
       R"(invalid context: "limit" must be a whole number from 1 to 1000)"},
  };
  for (const Case& c : cases) {
    auto got = DecodeLogContext(Parse(c.json));
    if (c.error.empty()) {
      ASSERT_TRUE(got.has_value()) << c.json << ": " << got.error().message();
      EXPECT_EQ(*got, c.want) << c.json;
    } else {
      ASSERT_FALSE(got.has_value()) << c.json;
      EXPECT_EQ(got.error().message(), c.error) << c.json;
    }
  }
  // A null value is no error: decoding succeeds with an empty optional. Callers therefore have
  // three outcomes to tell apart, a context, no context and an error.
  auto none = DecodeLogContext(JsonValue());
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
}

// The range comes in milliseconds, the anchor in nanoseconds and the window in seconds. Going
// backward, 100 s and 500 ns rounds up to 101, so the anchor's own second is covered; going
// forward it rounds down to 100. If the range lies wholly on the other side of the anchor, the
// window is one hour long instead, as with a range end of 90 s, which gives 100 to 3700.
TEST(LogContextTest, WindowEndsAtTheAnchorsSecond) {
  struct Case {
    LogContext context;
    int64_t from_ms, to_ms;
    std::pair<int64_t, int64_t> want;
  };
  const int64_t ns = 1'000'000'000;
  const std::vector<Case> cases = {
      // Backward: from the range start to the second at or after the anchor.
      {{100 * ns + 500, false, 10}, 10'000, 200'000, {10, 101}},
      {{100 * ns, false, 10}, 10'000, 200'000, {10, 100}},
      // A range that starts after the anchor: one hour before it.
      {{100 * ns + 1, false, 10}, 150'000, 200'000, {101 - 3600, 101}},
      // Forward: from the anchor's second to the range end.
      {{100 * ns + 500, true, 10}, 10'000, 200'500, {100, 200}},
      {{100 * ns + 500, true, 10}, 10'000, 90'000, {100, 3700}},
      // Before 1970 the anchor's second rounds down.
      {{-ns / 2, true, 10}, -10'000, 5'000, {-1, 5}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ContextWindow(c.context, c.from_ms, c.to_ms), c.want) << c.context.anchor_ns << " " << c.context.forward;
  }
}

// Times equal to the anchor belong to neither side, and the null in row 7 is never picked. The
// service lists newest first, so a forward answer runs against row order: after 50 come row 2 (60)
// and row 1 (70).
TEST(LogContextTest, PicksTheNearestOnTheAskedSideNearestFirst) {
  // Times in the service's order, newest first, with a null and a tie.
  grafana::Field time("Time", grafana::FieldType::kTime);
  for (int64_t t : {90, 70, 60, 50, 50, 40, 30}) time.AppendTime(t);
  time.AppendNull();
  struct Case {
    LogContext context;
    std::vector<size_t> want;
  };
  const std::vector<Case> cases = {
      {{50, false, 2}, {5, 6}},        // 40, 30: the anchor's own time is left out
      {{50, false, 10}, {5, 6}},
      {{50, true, 2}, {2, 1}},         // 60, 70
      {{55, true, 10}, {2, 1, 0}},
      {{45, true, 2}, {3, 4}},         // both at 50, in the service's order
      {{100, true, 5}, {}},
      {{100, false, 3}, {0, 1, 2}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ContextRows(&time, c.context), c.want) << c.context.anchor_ns << " " << c.context.forward;
  }
  // The limit does not cap the count: with a limit of 1, both 40 and 30 are counted.
  EXPECT_EQ(CountContextRows(&time, {50, false, 1}, 0, 8), 2u);
  // Starting at row 1 leaves out the 90 in row 0, so just 70 and 60 count.
  EXPECT_EQ(CountContextRows(&time, {50, true, 1}, 1, 3), 2u);
  // A frame without a time column passes null here, which means no context rows.
  EXPECT_EQ(CountContextRows(nullptr, {50, true, 1}, 0, 8), 0u);
  EXPECT_TRUE(ContextRows(nullptr, {50, true, 1}).empty());
}

}  // namespace
}  // namespace quarlo
