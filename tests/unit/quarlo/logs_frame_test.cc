/*
 * Checks how a page of query results becomes a frame for the logs view. Build runs a page through
 * the parser, the line capture and the frame builder, and yields the frame together with the
 * compact JSON text of each event. ShapeLogsFrame then rearranges that frame in place: it picks or
 * adds the line column, sets the level and row keys, and attaches the visualisation type and
 * notices. It needs the captured texts in row order, because they fill in for events that have no
 * text message. The second group of tests covers uneven events, such as missing times, clashing
 * names and repeated ids.
 */
#include "quarlo/logs_frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "quarlo/event_line_capture.h"
#include "quarlo/frame_builder.h"
#include "quarlo_testing/plain_page.h"

namespace {

// The first line describes the job, and each event follows on a line of its own.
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
  // The builder holds a pointer to this frame while it works, so the frame is declared first in
  // Build and outlives the builder.
  grafana::Frame frame{"results", "A"};
  std::vector<std::string> lines;
};
// The capture stands in front of the builder and passes events on to it. With capture off, the
// page goes straight to the builder and the sink stays empty, so the two modes can be compared.
Built Build(const std::vector<std::string>& events, bool capture = true) {
  Built out;
  quarlo::FrameBuilder builder(&out.frame, "logs-test");
  quarlo::EventLineCapture sink(&builder);
  const quarlo::PaddedBody page(Page(events));
  EXPECT_TRUE(quarlo_testing::ParseResultPage(page, capture ? static_cast<quarlo::PageEventSink*>(&sink) : &builder)
                  .has_value());
  // Padded as the job loop does before it shapes the frame.
  quarlo::PadFieldsToEventCount(out.frame, builder.Commit(static_cast<int64_t>(events.size()), "completed"));
  out.lines = sink.lines();
  return out;
}

// The compact text drops white space outside strings but keeps the blank in "x y". An event that
// is null still takes a row, and its line is "{}", so lines and rows stay in step.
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
    // Values and validity are compared separately, so a null that turned into a default value, or
    // the reverse, would show up.
    EXPECT_EQ(a.values(), b.values()) << a.name();
    EXPECT_EQ(a.validity(), b.validity()) << a.name();
  }
}

// Only the message moves: _raw goes ahead of host, the first string column, while n and level keep
// their places.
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

// No event has _raw, so a "line" column with the event texts is put in front of the first string
// column. The "sev" column becomes "level" because the settings name it.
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
  // The second event has no "sev", which leaves its level null and not an empty string.
  EXPECT_TRUE(level.IsNull(1));
  for (const auto& f : b.frame.fields()) EXPECT_EQ(f.size(), 2u) << f.name();
}

// A message member that is not text cannot be the line: the event text is.
TEST(LogsFrameTest, NonTextMessageFallsBackToTheLine) {
  Built b = Build({R"({"_raw":5,"s":"x"})"});
  quarlo::ShapeLogsFrame(b.frame, {}, b.lines);
  // The numeric _raw stays as a column of its own. There is no Time column, since the event has no
  // "_time".
  EXPECT_EQ(Names(b.frame), (std::vector<std::string>{"_raw", "line", "s"}));
  EXPECT_EQ(b.frame.fields()[1].GetString(0), R"({"_raw":5,"s":"x"})");
}

}  // namespace

namespace logs_faults {

using grafana::FieldType;

// The text of row `row` of the column `name`: "-" for null, "?" for no column.
std::string Cell(const grafana::Frame& frame, std::string_view name, size_t row) {
  for (const auto& f : frame.fields()) {
    if (f.name() != name) continue;
    // Nulls are handled before the type switch, so each getter below reads only rows that hold a
    // value.
    if (f.IsNull(row)) return "-";
    switch (f.type()) {
      case FieldType::kString: return std::string(f.GetString(row));
      // Numbers are cut to whole ones, so an id of 7 reads "7" and not "7.000000"; a fraction
      // would be lost in the comparison.
      case FieldType::kFloat64: return std::to_string(static_cast<int64_t>(f.GetFloat64(row)));
      case FieldType::kBool: return f.GetBool(row) ? "true" : "false";
      case FieldType::kTime: return std::to_string(f.GetTime(row));
    }
  }
  return "?";
}

// A missing column gives "?" once for each row, so an expected {"?", "?"} means two rows and no
// such column.
std::vector<std::string> Column(const grafana::Frame& frame, std::string_view name) {
  std::vector<std::string> out;
  for (size_t row = 0; row < frame.rows(); ++row) out.push_back(Cell(frame, name, row));
  return out;
}

// Sorting a copy puts equal names next to each other, where adjacent_find sees them; the failure
// message prints the names in frame order.
void ExpectUniqueNames(const grafana::Frame& frame) {
  std::vector<std::string> names = Names(frame);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end()) << ::testing::PrintToString(Names(frame));
}

// A frame without metadata gives the same empty list as one without notices, so tests that care
// check the metadata themselves.
std::vector<std::string> NoticeTexts(const grafana::Frame& frame) {
  std::vector<std::string> out;
  if (frame.meta()) {
    for (const auto& n : frame.meta()->notices) out.push_back(n.text);
  }
  return out;
}

// The first string column is the line Grafana shows.
std::string LineColumn(const grafana::Frame& frame) {
  for (const auto& f : frame.fields()) {
    if (f.type() == FieldType::kString) return f.name();
  }
  // An empty name means that the frame has no string column at all.
  return "";
}

// The message column serves as the line only when every event has text in it. Otherwise a new
// column takes the message where there is one and the event's JSON text elsewhere, so null and
// false fall back to the event text. If the events have a "line" member of their own, the new
// column becomes "line_2" and theirs is left alone.
TEST(LogsFrameFaultsTest, EveryRowShowsALine) {
  struct Case {
    std::string name;
    std::vector<std::string> events;
    std::string line_column;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"every event has the message", {R"({"_time":1,"_raw":"a"})", R"({"_time":2,"_raw":"b"})"}, "_raw", {"a", "b"}},
      {"some events lack it",
       {R"({"_time":1,"_raw":"a"})", R"({"_time":2,"x":1})", R"({"_time":3,"_raw":"c"})"},
       "line",
       {"a", R"({"_time":2,"x":1})", "c"}},
      // A nested message is kept as its JSON text, which is then its line.
      {"not text in some events",
       {R"({"_time":1,"_raw":"a"})", R"({"_time":2,"_raw":{"k":1}})", R"({"_time":3,"_raw":null})",
        R"({"_time":4,"_raw":false})"},
       "line",
       {"a", R"({"k":1})", R"({"_time":3,"_raw":null})", R"({"_time":4,"_raw":false})"}},
      // The column took the type of the first value, a number; the text of a
      // later event is still that event's line.
      {"text after a number", {R"({"_time":1,"_raw":7})", R"({"_time":2,"_raw":"late \"q\""})"}, "line",
       {R"({"_time":1,"_raw":7})", "late \"q\""}},
      {"no event has it", {R"({"_time":1,"s":"x"})"}, "line", {R"({"_time":1,"s":"x"})"}},
      {"the events' own line member", {R"({"_time":1,"line":"mine"})", R"({"_time":2,"_raw":"r"})"}, "line_2",
       {R"({"_time":1,"line":"mine"})", "r"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Built b = Build(c.events);
    quarlo::ShapeLogsFrame(b.frame, {}, b.lines);
    EXPECT_EQ(LineColumn(b.frame), c.line_column);
    EXPECT_EQ(Column(b.frame, c.line_column), c.lines);
    // Adding or renaming columns must not produce the same name twice.
    ExpectUniqueNames(b.frame);
  }
}

// A "_time" that is not a number, such as "soon", counts as missing. If no row has a time, the
// logs view is not requested and a notice explains it. If only some lack it, the view stays and
// the notice gives the numbers, here 2 of 3. An empty result is no fault and gets no notice.
TEST(LogsFrameFaultsTest, TimesMissingAreSeenAndExplained) {
  struct Case {
    std::string name;
    std::vector<std::string> events;
    std::string visualisation;
    std::vector<std::string> notices;
  };
  const std::vector<Case> cases = {
      {"every event timed", {R"({"_time":1,"_raw":"a"})"}, "logs", {}},
      {"no time at all", {R"({"_raw":"a"})", R"({"_time":"soon","_raw":"b"})"}, "", {quarlo::NoTimeNotice()}},
      {"some rows without", {R"({"_time":1,"_raw":"a"})", R"({"_raw":"b"})", R"({"_time":"x","_raw":"c"})"}, "logs",
       {quarlo::SomeUntimedNotice(2, 3)}},
      {"no events", {}, "logs", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Built b = Build(c.events);
    quarlo::ShapeLogsFrame(b.frame, {}, b.lines);
    ASSERT_TRUE(b.frame.meta().has_value());
    EXPECT_EQ(b.frame.meta()->preferred_visualisation_type, c.visualisation);
    EXPECT_EQ(NoticeTexts(b.frame), c.notices);
  }
  // The cases above compare with what this function returns, so the wording itself is pinned here.
  EXPECT_EQ(quarlo::SomeUntimedNotice(2, 3),
            "2 of 3 events have no time (no \"_time\" member holding seconds since 1970); the logs view shows them "
            "as \"Invalid date\".");
}

// The configured member fills "level", and the events' own level moves to "event.level". An event
// without the configured member falls back to its own level: the second one has no "sev" and shows
// "error", the third has neither and stays null. Other types are turned into text, so 3 becomes
// "3". A setting found in no event leaves the level column as it was.
TEST(LogsFrameFaultsTest, LevelFieldBesideTheEventsOwnLevel) {
  struct Case {
    std::string name;
    std::string level_field;
    std::vector<std::string> events;
    std::vector<std::string> level, own;  // "?" for no such column
    std::vector<std::string> notices;
  };
  const std::vector<Case> cases = {
      {"own level only", "level", {R"({"_time":1,"level":"info"})"}, {"info"}, {"?"}, {}},
      {"setting beside own", "sev",
       {R"({"_time":1,"level":"info","sev":"high"})", R"({"_time":2,"level":"error"})", R"({"_time":3})"},
       {"high", "error", "-"}, {"info", "error", "-"}, {}},
      {"setting without own", "sev", {R"({"_time":1,"sev":"warn"})"}, {"warn"}, {"?"}, {}},
      {"setting of another type", "sev", {R"({"_time":1,"level":"info","sev":3})"}, {"3"}, {"info"}, {}},
      {"setting nowhere", "sev", {R"({"_time":1,"level":"info"})"}, {"info"}, {"?"}, {}},
      {"setting names the time member", "_time", {R"({"_time":1,"level":"info"})"}, {"info"}, {"?"},
       {"The level field \"_time\" is the event time, so it does not colour the rows. Choose another member in the "
        "data source settings."}},
      {"setting names the time column", "Time", {R"({"_time":1})"}, {"?"}, {"?"},
       {"The level field \"Time\" is the event time, so it does not colour the rows. Choose another member in the "
        "data source settings."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Built b = Build(c.events);
    quarlo::LogsSettings settings;
    settings.level_field = c.level_field;
    quarlo::ShapeLogsFrame(b.frame, settings, b.lines);
    EXPECT_EQ(Column(b.frame, "level"), c.level);
    EXPECT_EQ(Column(b.frame, "event.level"), c.own);
    EXPECT_EQ(NoticeTexts(b.frame), c.notices);
    // The frame must have a first field before it is read below. That field stays the time column
    // even when the setting names it.
    ASSERT_FALSE(b.frame.fields().empty());
    EXPECT_EQ(b.frame.fields()[0].name(), "Time");
    EXPECT_EQ(b.frame.fields()[0].type(), FieldType::kTime);
    ExpectUniqueNames(b.frame);
  }
}

// The events' ids serve as keys only if each event has one and none repeats. Otherwise they move
// to "event.id" and "id" is filled with new keys. In the second case the first two events are
// identical down to their id 7, and their keys must still differ.
TEST(LogsFrameFaultsTest, RowKeysAreUnique) {
  struct Case {
    std::string name;
    std::vector<std::string> events;
    std::vector<std::string> own;  // the events' ids as kept, "?" when "id" stays theirs
  };
  const std::vector<Case> cases = {
      {"unique ids stay", {R"({"_time":1,"_raw":"a","id":"x"})", R"({"_time":2,"_raw":"b","id":"y"})"}, {"?", "?"}},
      {"repeating ids", {R"({"_time":1,"_raw":"a","id":7})", R"({"_time":1,"_raw":"a","id":7})", R"({"_time":2,"id":8})"},
       {"7", "7", "8"}},
      {"missing ids", {R"({"_time":1,"_raw":"a","id":"x"})", R"({"_time":2,"_raw":"b"})"}, {"x", "-"}},
      {"repeating booleans", {R"({"id":true})", R"({"id":true})"}, {"true", "true"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Built b = Build(c.events);
    quarlo::ShapeLogsFrame(b.frame, {}, b.lines);
    EXPECT_EQ(Column(b.frame, "event.id"), c.own);
    std::vector<std::string> ids = Column(b.frame, "id");
    ASSERT_EQ(ids.size(), c.events.size());
    // The search for equal neighbours would miss a single null, so nulls are counted separately.
    EXPECT_EQ(std::count(ids.begin(), ids.end(), "-"), 0);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end()) << ::testing::PrintToString(ids);
    ExpectUniqueNames(b.frame);
  }
  // The keys depend on the row's content, not on where it stands.
  Built one = Build({R"({"_time":5,"_raw":"z","id":1})", R"({"_time":6,"_raw":"y","id":1})"});
  // The same two events as above, in the opposite order.
  Built two = Build({R"({"_time":6,"_raw":"y","id":1})", R"({"_time":5,"_raw":"z","id":1})"});
  quarlo::ShapeLogsFrame(one.frame, {}, one.lines);
  quarlo::ShapeLogsFrame(two.frame, {}, two.lines);
  EXPECT_EQ(Cell(one.frame, "id", 0), Cell(two.frame, "id", 1));
  // Both events carry the id 1, so the difference has to come from the rest of the row.
  EXPECT_NE(Cell(one.frame, "id", 0), Cell(one.frame, "id", 1));
}

// A free name is returned unchanged. A taken one gets the first free number from 2 upwards, so
// with "line" and "line_2" in use the answer is "line_3".
TEST(LogsFrameFaultsTest, TakenNamesGetANumber) {
  grafana::Frame frame("results", "A");
  frame.AddField("line", FieldType::kString);
  frame.AddField("line_2", FieldType::kString);
  EXPECT_EQ(quarlo::FreeFieldName(frame, "line"), "line_3");
  EXPECT_EQ(quarlo::FreeFieldName(frame, "event.level"), "event.level");
  // MessageOf follows the JSON reader in taking the last of two equal names. A member that is not
  // a string, or text that does not parse, gives nullopt, which leaves the caller to use the event
  // text.
  EXPECT_EQ(quarlo::MessageOf(R"({"m":"a","m":"b"})", "m"), "b");
  EXPECT_EQ(quarlo::MessageOf(R"({"m":1})", "m"), std::nullopt);
  EXPECT_EQ(quarlo::MessageOf("not json", "m"), std::nullopt);
}

}  // namespace logs_faults
