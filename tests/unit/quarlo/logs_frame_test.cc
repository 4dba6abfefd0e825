#include "quarlo/logs_frame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quarlo/frame_builder.h"

namespace {

using quarlo::ResultFormat;

TEST(LogsFrameTest, DecodesTheFormat) {
  struct Case {
    std::string json;
    std::optional<ResultFormat> want;  // nullopt: refused
    std::string error;
  };
  const std::vector<Case> cases = {
      {R"({"type":"adhoc"})", ResultFormat::kTable, ""},
      {R"({"format":"table"})", ResultFormat::kTable, ""},
      {R"({"format":null})", ResultFormat::kTable, ""},
      {R"({"format":""})", ResultFormat::kTable, ""},
      {R"({"format":"logs"})", ResultFormat::kLogs, ""},
      {R"({"format":"time_series"})", ResultFormat::kTimeSeries, ""},
      {R"({"format":"timeseries"})", std::nullopt,
       R"(invalid query format "timeseries": use "table", "logs" or "time_series")"},
      {R"({"Format":"logs"})", ResultFormat::kLogs, ""},
      {R"({"format":"Logs"})", std::nullopt, R"(invalid query format "Logs": use "table", "logs" or "time_series")"},
      {R"({"format":"csv"})", std::nullopt, R"(invalid query format "csv": use "table", "logs" or "time_series")"},
      {R"({"format":1})", std::nullopt,
       "json: cannot unmarshal number into Go struct field QuarloQuery.format of type string"},
  };
  for (const Case& c : cases) {
    auto got = quarlo::DecodeResultFormat(c.json);
    if (c.want) {
      ASSERT_TRUE(got.has_value()) << c.json << ": " << got.error().message();
      EXPECT_EQ(*got, *c.want) << c.json;
    } else {
      ASSERT_FALSE(got.has_value()) << c.json;
      EXPECT_EQ(got.error().message(), c.error) << c.json;
    }
  }
}

TEST(LogsFrameTest, DecodesTheSettingsWithDefaults) {
  struct Case {
    std::string json;
    std::string message, level;
  };
  const std::vector<Case> cases = {
      {"{}", "_raw", "level"},
      {"null", "_raw", "level"},
      {R"({"messageField":"msg","levelField":"severity"})", "msg", "severity"},
      {R"({"messageField":"","levelField":null})", "_raw", "level"},
  };
  for (const Case& c : cases) {
    auto got = quarlo::DecodeLogsSettings(c.json);
    ASSERT_TRUE(got.has_value()) << c.json;
    EXPECT_EQ(got->message_field, c.message) << c.json;
    EXPECT_EQ(got->level_field, c.level) << c.json;
  }
  EXPECT_FALSE(quarlo::DecodeLogsSettings(R"({"levelField":3})").has_value());
}

std::string Page(const std::vector<std::string>& events) {
  std::string page = R"({"job":{"id":"j","status":"completed"},"isFinished":true})";
  for (const auto& e : events) page += "\n" + e;
  return page;
}

std::vector<std::string> Names(const grafana::Frame& frame) {
  std::vector<std::string> names;
  for (const auto& f : frame.fields()) names.push_back(f.name());
  return names;
}

// Builds the frame of one page through the capture, as the job loop does.
struct Built {
  grafana::Frame frame{"results", "A"};
  std::vector<std::string> lines;
};
Built Build(const std::vector<std::string>& events, bool capture = true) {
  Built out;
  quarlo::FrameBuilder builder(&out.frame, "logs-test");
  quarlo::EventLineCapture sink(&builder);
  const quarlo::PaddedBody page(Page(events));
  EXPECT_TRUE(quarlo::ParseResultPage(page, capture ? static_cast<quarlo::PageEventSink*>(&sink) : &builder)
                  .has_value());
  // Padded as the job loop does before it shapes the frame.
  quarlo::PadFieldsToEventCount(out.frame, builder.Commit(static_cast<int64_t>(events.size()), "completed"));
  out.lines = sink.lines();
  return out;
}

TEST(LogsFrameTest, CaptureKeepsEachEventsCompactTextAndChangesNoRow) {
  const std::vector<std::string> events = {R"({ "_time" : 1700000000, "a" : [1, 2] ,"s":"x y"})", "null",
                                           R"({"b":{"c" :true}})"};
  Built with = Build(events);
  EXPECT_EQ(with.lines, (std::vector<std::string>{R"({"_time":1700000000,"a":[1,2],"s":"x y"})", "{}",
                                                  R"({"b":{"c":true}})"}));
  Built without = Build(events, false);
  EXPECT_TRUE(without.lines.empty());
  ASSERT_EQ(Names(with.frame), Names(without.frame));
  for (size_t i = 0; i < with.frame.fields().size(); ++i) {
    const auto& a = with.frame.fields()[i];
    const auto& b = without.frame.fields()[i];
    EXPECT_EQ(a.values(), b.values()) << a.name();
    EXPECT_EQ(a.validity(), b.validity()) << a.name();
  }
}

TEST(LogsFrameTest, MessageColumnComesFirstAmongStrings) {
  Built b = Build({R"({"_time":1700000000,"host":"h1","n":1,"_raw":"line one","level":"info"})",
                   R"({"_time":1700000001,"host":"h2","n":2,"_raw":"line two","level":"error"})"});
  quarlo::ShapeLogsFrame(b.frame, {}, b.lines);
  EXPECT_EQ(Names(b.frame), (std::vector<std::string>{"Time", "_raw", "host", "n", "level"}));
  EXPECT_EQ(b.frame.fields()[1].GetString(1), "line two");
  EXPECT_EQ(b.frame.fields()[0].type(), grafana::FieldType::kTime);
  ASSERT_TRUE(b.frame.meta().has_value());
  EXPECT_EQ(b.frame.meta()->preferred_visualisation_type, "logs");
}

TEST(LogsFrameTest, EventsWithoutTheMessageGetALineColumn) {
  Built b = Build({R"({"_time":1700000000,"host":"h1","sev":"warn"})", R"({"_time":1700000001,"n":2})"});
  quarlo::LogsSettings settings;
  settings.level_field = "sev";
  quarlo::ShapeLogsFrame(b.frame, settings, b.lines);
  EXPECT_EQ(Names(b.frame), (std::vector<std::string>{"Time", "line", "host", "level", "n"}));
  const auto& line = b.frame.fields()[1];
  ASSERT_EQ(line.size(), 2u);
  EXPECT_EQ(line.GetString(0), R"({"_time":1700000000,"host":"h1","sev":"warn"})");
  EXPECT_EQ(line.GetString(1), R"({"_time":1700000001,"n":2})");
  const auto& level = b.frame.fields()[3];
  EXPECT_EQ(level.GetString(0), "warn");
  EXPECT_TRUE(level.IsNull(1));
  for (const auto& f : b.frame.fields()) EXPECT_EQ(f.size(), 2u) << f.name();
}

// A message member that is not text cannot be the line: the event text is.
TEST(LogsFrameTest, NonTextMessageFallsBackToTheLine) {
  Built b = Build({R"({"_raw":5,"s":"x"})"});
  quarlo::ShapeLogsFrame(b.frame, {}, b.lines);
  EXPECT_EQ(Names(b.frame), (std::vector<std::string>{"_raw", "line", "s"}));
  EXPECT_EQ(b.frame.fields()[1].GetString(0), R"({"_raw":5,"s":"x"})");
}

}  // namespace
