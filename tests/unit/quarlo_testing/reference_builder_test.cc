/*
 * Checks how AppendEventsToFrame turns a page of JSON events into frame columns, and when it
 * refuses a page. Events parses the literal lines, the builder adds them to a fresh frame at a
 * given row offset, and the tests compare the frame's description, the log lines or the error
 * text. The result on success is the row count after the page, offset included.
 */
#include "quarlo_testing/reference_builder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "grafana_testing/frame_diff.h"
#include "quarlo/json_value.h"

namespace quarlo_testing {
namespace {

// EXPECT is used because gtest's ASSERT macros cannot return from a function that yields a value.
// A line that does not parse fails the test and is left out.
std::vector<quarlo::JsonValue> Events(const std::vector<std::string>& lines) {
  std::vector<quarlo::JsonValue> events;
  for (const std::string& line : lines) {
    auto parsed = quarlo::ParseJson(line);
    EXPECT_TRUE(parsed.has_value()) << line;
    if (parsed) events.push_back(*parsed);
  }
  return events;
}

// Rows start at the events collected before the page; the lines are those
// the rules ask for while columns are made.
TEST(ReferenceBuilderTest, AddsRowsFromTheOffsetAndListsTheLines) {
  // With offset 3 the two events become rows 3 and 4, so the returned count is 5. Column "a" stops
  // at its last value, row 3, while the second column has leading nulls up to row 4. The null
  // member makes no column, only a warning.
  grafana::Frame frame("results", "A");
  std::vector<std::string> lines;
  auto added = AppendEventsToFrame(frame, Events({R"({"a":1})", R"({"n":null,"q\"":true})"}), 3, &lines);
  ASSERT_TRUE(added.has_value()) << added.error().message();
  EXPECT_EQ(*added, 5);
  EXPECT_EQ(grafana_testing::Describe(frame), (std::vector<std::string>{"a number [null, null, null, 1] 1..1",
                                                                        R"(q" bool [null, null, null, null, true])"}));
  EXPECT_EQ(lines, (std::vector<std::string>{
                       R"(debug adding field fieldName="a")",
                       R"x(warn unable to add field fieldName="n" reason="unsupported type: <nil> (<nil>)")x",
                       R"(debug adding field fieldName="q\"")",
                   }));
}

// A page past the budget fails and says which part of it was passed.
TEST(ReferenceBuilderTest, FailsThePageThatPassesTheBudget) {
  // In "cells" the first event fits (1 row by 2 fields), but the second makes 2 by 2, which is 4
  // and over 3. In "text" the strings fit singly, yet 3 + 2 bytes pass the limit of 4, so text is
  // summed over the page.
  const struct Case {
    const char* name;
    quarlo::FrameBudget budget;
    std::vector<std::string> events;
    std::string want;
  } cases[] = {
      {"cells", {.cells = 3, .text_bytes = 100}, {R"({"a":1,"b":2})", R"({"a":1})"},
       "the results are too large: more than 3 cells (events times fields), since the events carry too many "
       "different fields. Narrow the search or the time range"},
      {"text", {.cells = 100, .text_bytes = 4}, {R"({"s":"abc"})", R"({"s":"de"})"},
       "the results are too large: more than 4 bytes of text. Narrow the search or the time range"},
  };
  for (const Case& c : cases) {
    grafana::Frame frame("results", "A");
    // A null list of lines is allowed for callers that do not want the log.
    auto added = AppendEventsToFrame(frame, Events(c.events), 0, nullptr, c.budget);
    ASSERT_FALSE(added.has_value()) << c.name;
    EXPECT_EQ(added.error().message(), c.want) << c.name;
  }
}

}  // namespace
}  // namespace quarlo_testing
