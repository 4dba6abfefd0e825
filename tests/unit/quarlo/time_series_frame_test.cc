// The time-series form, on frames built from result pages by the page
// parser, as the job loop builds them.
#include "quarlo/time_series_frame.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "frame_test_util.h"

namespace quarlo {
namespace {

using frames_builder_test::BuildStreaming;
using frames_builder_test::Number;
using frames_builder_test::Page;

// Puts all events on a single page and returns the frame built from it. EXPECT is used because
// ASSERT cannot be used in a function that returns a value. The explicit move is needed since a
// member of a local is not moved on return by itself.
grafana::Frame Results(const std::vector<std::string>& events) {
  auto built = BuildStreaming({Page(events)});
  EXPECT_TRUE(built.ok) << built.error;
  return std::move(built.frame);
}

// The meta of a series frame that carries nothing but its type. Tests compare it as a whole, so a
// stray notice or search text on such a frame is caught.
grafana::FrameMeta TypedMeta() {
  grafana::FrameMeta meta;
  meta.type = "timeseries-multi";
  meta.type_version = {0, 1};
  return meta;
}

// One series frame as "display | name{labels} | time=value ...", times in
// seconds; the frame's shape beyond that is checked on the way.
std::string Show(const grafana::Frame& frame) {
  EXPECT_EQ(frame.ref_id(), "A");
  EXPECT_TRUE(frame.meta().has_value());
  // The EXPECT above does not stop the function, so an absent meta has to be skipped here.
  if (frame.meta()) {
    EXPECT_EQ(frame.meta()->type, "timeseries-multi");
    EXPECT_EQ(frame.meta()->type_version, (std::array<uint32_t, 2>{0, 1}));
  }
  // Returns a text that matches no expected series, which shows the field count in the failure and
  // keeps the indexing below within bounds.
  if (frame.fields().size() != 2) return "fields: " + std::to_string(frame.fields().size());
  const grafana::Field& time = frame.fields()[0];
  const grafana::Field& value = frame.fields()[1];
  EXPECT_EQ(time.name(), "Time");
  EXPECT_EQ(time.type(), grafana::FieldType::kTime);
  // A point without a time is not allowed; gaps appear only in the value field.
  EXPECT_EQ(time.null_count(), 0u);
  EXPECT_EQ(value.type(), grafana::FieldType::kFloat64);
  EXPECT_TRUE(value.config().has_value());
  std::string display = value.config() ? value.config()->display_name_from_ds : "";
  // The frame and its value field must carry the same display name.
  EXPECT_EQ(frame.name(), display);
  if (value.config()) {
    // No minimum or maximum may be set on the value field.
    EXPECT_FALSE(value.config()->min || value.config()->max) << display;
  }

  std::string out = display + " | " + value.name() + "{";
  for (size_t i = 0; i < value.labels().size(); ++i) {
    out += (i ? "," : "") + value.labels()[i].first + "=" + value.labels()[i].second;
  }
  out += "} |";
  for (size_t row = 0; row < time.size(); ++row) {
    // Times are stored in nanoseconds and shown in seconds, so 60'001'000'000 prints as 60.001. A
    // null row is tested first and shown as a gap, without reading its value.
    out += " " + Number(static_cast<double>(time.GetTime(row)) / 1e9) + "=" +
           (value.IsNull(row) ? "null" : Number(value.GetFloat64(row)));
  }
  return out;
}

// Gives only the texts, and an empty list when the frame has no meta, so "no notices" can be
// compared directly.
std::vector<std::string> Notices(const grafana::Frame& frame) {
  std::vector<std::string> out;
  if (frame.meta()) {
    for (const auto& n : frame.meta()->notices) out.push_back(n.text);
  }
  return out;
}

// Each row feeds events through the page parser and compares the rendered series. A series is one
// numeric field within one label set.
TEST(TimeSeriesFrameTest, ConvertsLongResultsToOneFramePerSeries) {
  struct Case {
    const char* name;
    std::vector<std::string> events;
    std::vector<std::string> series;
    std::vector<std::string> notices = {};
  };
  // In the row about missing values, host a has errors only at 60, so its errors series shows null
  // at 120, while host b never has any and gets no errors series. In the row about missing times,
  // one event lacks _time and another holds "soon"; both count, which makes the 2 in the notice.
  const std::vector<Case> cases = {
      {"one series, newest first as the service sends them",
       {R"({"_time":120,"count":2})", R"({"_time":60,"count":1})"},
       {"count | count{} | 60=1 120=2"}},
      {"many label sets and values, ordered by value name then labels",
       {R"({"_time":60,"host":"b","sum":20,"count":2})", R"({"_time":60,"host":"a","count":1,"sum":10})",
        R"({"_time":120,"host":"a","count":3,"sum":30})"},
       {R"(count {host="a"} | count{host=a} | 60=1 120=3)", R"(count {host="b"} | count{host=b} | 60=2)",
        R"(sum {host="a"} | sum{host=a} | 60=10 120=30)", R"(sum {host="b"} | sum{host=b} | 60=20)"}},
      {"labels from text, booleans and nested values, sorted by name",
       {R"({"_time":1,"zone":"eu","ok":true,"tags":["x"],"n":1})",
        R"({"_time":1,"zone":"us","ok":false,"tags":["x"],"n":2})"},
       {R"(n {ok="false", tags="["x"]", zone="us"} | n{ok=false,tags=["x"],zone=us} | 1=2)",
        R"(n {ok="true", tags="["x"]", zone="eu"} | n{ok=true,tags=["x"],zone=eu} | 1=1)"}},
      {"one label set keeps its labels but names the series plainly",
       {R"({"_time":1,"host":"a","n":1})"},
       {"n | n{host=a} | 1=1"}},
      {"several values without labels",
       {R"({"_time":1,"b":2,"a":1})"},
       {"a | a{} | 1=1", "b | b{} | 1=2"}},
      {"missing values: gaps, no series without any value, a missing label is empty like an empty one",
       {R"({"_time":60,"host":"a","count":1,"errors":1})", R"({"_time":120,"host":"a","count":2})",
        R"({"_time":60,"host":"b","count":5})", R"({"_time":180,"count":7})", R"({"_time":240,"host":"","count":8})",
        R"({"_time":300,"host":null,"count":9})"},
       {R"(count {host=""} | count{host=} | 180=7 240=8 300=9)", R"(count {host="a"} | count{host=a} | 60=1 120=2)",
        R"(count {host="b"} | count{host=b} | 60=5)", R"(errors {host="a"} | errors{host=a} | 60=1 120=null)"}},
      {"a time repeated within one label set keeps the first event",
       {R"({"_time":60,"host":"a","count":1})", R"({"_time":60,"host":"a","count":2})",
        R"({"_time":60,"host":"b","count":3})", R"({"_time":60.001,"host":"a","count":4})"},
       {R"(count {host="a"} | count{host=a} | 60=1 60.001=4)", R"(count {host="b"} | count{host=b} | 60=3)"},
       {"Left out 1 event whose time repeats an earlier event's time with the same labels: a series holds one "
        "point per time."}},
      {"unsorted input",
       {R"({"_time":180,"v":3})", R"({"_time":60,"v":1})", R"({"_time":120,"v":2})", R"({"_time":60.5,"v":1.5})"},
       {"v | v{} | 60=1 60.5=1.5 120=2 180=3"}},
      {"text numbers are labels",
       {R"({"_time":60,"status":"200","count":1})", R"({"_time":60,"status":"404","count":2})",
        R"({"_time":120,"status":"200","count":3})"},
       {R"(count {status="200"} | count{status=200} | 60=1 120=3)",
        R"(count {status="404"} | count{status=404} | 60=2)"}},
      {"events without a time are left out; a _time that is no time is no label",
       {R"({"_time":60,"count":1})", R"({"count":2})", R"({"_time":"soon","count":3})"},
       {"count | count{} | 60=1"},
       {"Left out 2 events without a time."}},
      {"a number in a text column is no value, a text in a number column is a gap",
       {R"({"_time":60,"host":"a","n":1})", R"({"_time":120,"host":"a","n":"x"})", R"({"_time":180,"host":7,"n":2})"},
       {R"(n {host=""} | n{host=} | 180=2)", R"(n {host="a"} | n{host=a} | 60=1 120=null)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // No limit is passed here, so the default bound on the number of series applies.
    auto frames = ToTimeSeriesFrames(Results(c.events));
    ASSERT_TRUE(frames.has_value()) << frames.error().message();
    std::vector<std::string> shown;
    for (const auto& frame : *frames) shown.push_back(Show(frame));
    // Comparing the whole vectors checks the order of the series as well as their content.
    EXPECT_EQ(shown, c.series);
    EXPECT_EQ(Notices(frames->front()), c.notices);
    // Notices belong to the first frame alone; a copy on each series would show the same text
    // repeatedly.
    for (size_t i = 1; i < frames->size(); ++i) EXPECT_TRUE(Notices((*frames)[i]).empty()) << i;
  }
}

// Each row must end in an error with an exact message. When both time and numbers are missing, the
// message about time wins.
TEST(TimeSeriesFrameTest, RefusesResultsThatAreNoTimeSeries) {
  struct Case {
    const char* name;
    std::vector<std::string> events;
    std::string error;
  };
  // The 3 in the text is the bound passed to the calls below, so the two must change together.
  const std::string too_many =
      "the results are too large: more than 3 time series (one per label set and numeric field). Group by "
      "fewer fields, or narrow the search or the time range";
  // The bound counts label sets times numeric fields. Four hosts with one number and one event
  // with four numbers both make 4 series and exceed 3. The count "12" is text and therefore a
  // label, which leaves that row without numbers.
  const std::vector<Case> cases = {
      {"no time", {R"({"host":"a","count":1})"}, std::string(kNoTimeMessage)},
      {"a _time that never reads as a time", {R"({"_time":"abc","count":1})"}, std::string(kNoTimeMessage)},
      {"no numbers", {R"({"_time":60,"host":"a"})"}, std::string(kNoNumbersMessage)},
      {"text numbers only", {R"({"_time":60,"count":"12"})"}, std::string(kNoNumbersMessage)},
      {"no time and no numbers", {R"({"host":"a"})"}, std::string(kNoTimeMessage)},
      {"past the series bound",
       {R"({"_time":1,"h":"a","n":1})", R"({"_time":1,"h":"b","n":1})", R"({"_time":1,"h":"c","n":1})",
        R"({"_time":1,"h":"d","n":1})"},
       too_many},
      {"past the bound by values", {R"({"_time":1,"a":1,"b":1,"c":1,"d":1})"}, too_many},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto frames = ToTimeSeriesFrames(Results(c.events), 3);
    ASSERT_FALSE(frames.has_value());
    EXPECT_EQ(frames.error().message(), c.error);
  }
  // At the bound itself the results still convert.
  auto at_bound = ToTimeSeriesFrames(
      Results({R"({"_time":1,"h":"a","n":1})", R"({"_time":1,"h":"b","n":1})", R"({"_time":1,"h":"c","n":1})"}), 3);
  ASSERT_TRUE(at_bound.has_value()) << at_bound.error().message();
  EXPECT_EQ(at_bound->size(), 3u);
}

// An empty result is not an error, even though it has neither a time nor a number. It gives one
// frame without fields that keeps the name, the ref id and the search text and gains the
// time-series type.
TEST(TimeSeriesFrameTest, NoEventsGiveTheTypedNoDataFrame) {
  grafana::Frame results("results", "A");
  // The emplace creates the meta before the search text is stored in it.
  results.meta().emplace().executed_query_string = "x\n// Grafana plugin";
  auto frames = ToTimeSeriesFrames(results);
  ASSERT_TRUE(frames.has_value()) << frames.error().message();
  ASSERT_EQ(frames->size(), 1u);
  const grafana::Frame& frame = frames->front();
  EXPECT_EQ(frame.name(), "results");
  EXPECT_EQ(frame.ref_id(), "A");
  EXPECT_TRUE(frame.fields().empty());
  grafana::FrameMeta want = TypedMeta();
  want.executed_query_string = "x\n// Grafana plugin";
  // Compares the complete meta, so it also proves that no notice was added.
  EXPECT_EQ(frame.meta(), want);
}

// The results frame's own meta (search text, limit notice) goes to the
// first series only, so that Grafana shows each once.
TEST(TimeSeriesFrameTest, FirstFrameCarriesTheResultsMeta) {
  // Host b has two events at time 1. The second is dropped, and that produces the notice expected
  // after the one set below.
  grafana::Frame results = Results({R"({"_time":1,"h":"a","n":1})", R"({"_time":1,"h":"b","n":2})",
                                    R"({"_time":1,"h":"b","n":3})"});
  // emplace replaces any meta the frame already has, so it must come before the notices are
  // assigned.
  results.meta().emplace().executed_query_string = "q";
  results.meta()->notices = {{grafana::NoticeSeverity::kWarning, "Showing the first 3 events; there may be more."}};
  auto frames = ToTimeSeriesFrames(results);
  ASSERT_TRUE(frames.has_value()) << frames.error().message();
  ASSERT_EQ(frames->size(), 2u);
  const auto& first = *frames->front().meta();
  EXPECT_EQ(first.executed_query_string, "q");
  // Fatal, as both entries are indexed below. The existing notice stays first and the conversion
  // appends its own.
  ASSERT_EQ(first.notices.size(), 2u);
  EXPECT_EQ(first.notices[0].text, "Showing the first 3 events; there may be more.");
  EXPECT_EQ(first.notices[1].severity, grafana::NoticeSeverity::kWarning);
  EXPECT_TRUE(first.notices[1].text.starts_with("Left out 1 event whose time repeats")) << first.notices[1].text;
  // The second series must have the bare type only, without the search text or either notice.
  EXPECT_EQ((*frames)[1].meta(), TypedMeta());
}

// A statistical search at the page limit: 10 000 events, 50 groups, 3
// values, newest first; every series gets its 200 points in time order.
TEST(TimeSeriesFrameTest, FullPageOfBucketsKeepsEveryPoint) {
  std::vector<std::string> events;
  // Counting down delivers the events newest first, so the conversion has to put them in order.
  for (int bucket = 199; bucket >= 0; --bucket) {
    for (int group = 0; group < 50; ++group) {
      // Unique for each bucket and group, from 0 to 9999, so a point placed in the wrong series or
      // row cannot match by chance. Bucket 2 and group 7 give 107, sent as count 107, sum 214 and
      // max 321.
      const int v = bucket * 50 + group;
      events.push_back(R"({"_time":)" + std::to_string(60 * bucket) + R"(,"host":"h)" + std::to_string(group) +
                       R"(","count":)" + std::to_string(v) + R"(,"sum":)" + std::to_string(2 * v) +
                       R"(,"max":)" + std::to_string(3 * v) + "}");
    }
  }
  auto frames = ToTimeSeriesFrames(Results(events));
  ASSERT_TRUE(frames.has_value()) << frames.error().message();
  // 50 groups times 3 numeric fields.
  ASSERT_EQ(frames->size(), 150u);
  for (const grafana::Frame& frame : *frames) {
    const grafana::Field& value = frame.fields()[1];
    ASSERT_EQ(value.size(), 200u) << frame.name();
    // The only label is host, with values such as h7; dropping the first letter gives back the
    // group number.
    const int group = std::stoi(value.labels().at(0).second.substr(1));
    // Undoes the multiplier used when the events were made: 1 for count, 2 for sum and 3 for max.
    const int factor = value.name() == "count" ? 1 : value.name() == "sum" ? 2 : 3;
    for (size_t row = 0; row < 200; ++row) {
      // Row and bucket number must agree after sorting, with one bucket every 60 seconds. ASSERT
      // stops at the first wrong point instead of reporting up to 30,000 of them.
      ASSERT_EQ(frame.fields()[0].GetTime(row), static_cast<int64_t>(row) * 60'000'000'000) << frame.name();
      ASSERT_EQ(value.GetFloat64(row), factor * (static_cast<double>(row) * 50 + group)) << frame.name();
    }
  }
}

}  // namespace
}  // namespace quarlo
