// The results frame's meta and logs form, through the real plugin as Grafana
// decodes its frames: the executed search text, the warning when the results
// stop at 10 000 events while the job holds more, and the logs form with its
// line and level columns.
#include "faults_fixture.h"
#include "grafana/json_writer.h"

namespace faults_test {
namespace {

// The frame of `ref_id`, decoded; fails the test when there is none.
grafana::ArrowFile FrameOf(const QueryResult& r, const std::string& ref_id) {
  // A function that returns a value cannot use ASSERT_ macros, so each failure is recorded and an
  // empty file handed back. A caller that indexes fields or rows must therefore first assert the
  // row count.
  EXPECT_TRUE(r.status.ok()) << plugin_process::Describe(r.status);
  auto it = r.response.responses().find(ref_id);
  if (it == r.response.responses().end() || it->second.frames_size() != 1) {
    ADD_FAILURE() << "no frame for " << ref_id;
    return {};
  }
  EXPECT_EQ(it->second.error(), "");
  auto file = grafana::ReadArrowFile(it->second.frames(0));
  if (!file) {
    ADD_FAILURE() << file.error().message();
    return {};
  }
  return std::move(*file);
}

// The schema's "meta" value, or "" without one.
std::string MetaOf(const grafana::ArrowFile& file) {
  // The value comes back as the raw JSON text, so comparisons with it depend on member order and
  // escaping.
  for (const auto& [key, value] : file.schema_metadata) {
    if (key == "meta") return value;
  }
  return "";
}

// Names come in column order, so comparing the result with a list checks the order of the columns
// too.
std::vector<std::string> Names(const grafana::ArrowFile& file) {
  std::vector<std::string> names;
  for (const auto& f : file.frame.fields()) names.push_back(f.name());
  return names;
}

// Gives `s` as a JSON string literal with its surrounding quotes. An expected text then carries
// the same escapes as the meta, such as a newline written as \n, and a substring match on it has
// to cover the whole string value.
std::string Quoted(std::string_view s) {
  std::string out;
  grafana::json::AppendString(&out, s);
  return out;
}

// The value of `name` in a recorded request's query string (still
// escaped), or "" without it.
std::string Param(const search_test::Recorded& r, std::string_view name) {
  std::string_view q = r.query;
  // Takes one pair per turn. For "limit" in "offset=0&limit=500", the first pair does not match,
  // nine characters are dropped, and the second pair yields "500".
  while (!q.empty()) {
    const size_t amp = q.find('&');
    const std::string_view pair = q.substr(0, amp);
    // The '=' must follow the name directly, or "limit" would also match a parameter such as
    // "limits". The size check comes first so that the index stays inside the pair.
    if (pair.substr(0, name.size()) == name && pair.size() > name.size() && pair[name.size()] == '=') {
      return std::string(pair.substr(name.size() + 1));
    }
    if (amp == std::string_view::npos) break;
    q.remove_prefix(amp + 1);
  }
  return "";
}

// Splices members in before the last character, which must be the closing brace of an object that
// already has a member, since a comma goes in front. `q` is a copy, so the caller's query stays as
// it was.
QueryCall WithMembers(QueryCall q, const std::string& members) {
  q.json.insert(q.json.size() - 1, "," + members);
  return q;
}

// The times of the frame's time column, in row order.
std::vector<int64_t> Times(const grafana::ArrowFile& file) {
  // Values are in nanoseconds, as the context test compares them with its nanosecond anchor. A
  // null becomes -1 so that rows keep their positions, and a frame without a time column gives an
  // empty list.
  std::vector<int64_t> out;
  for (const auto& f : file.frame.fields()) {
    if (f.type() != grafana::FieldType::kTime) continue;
    for (size_t row = 0; row < f.size(); ++row) out.push_back(f.IsNull(row) ? -1 : f.GetTime(row));
    // Only the first time column counts; a second one would append its values after the last row.
    break;
  }
  return out;
}

class ResultsMetaTest : public FaultsTest {
 protected:
  // Adds settings by the same splice as WithMembers, so `members` is bare JSON without outer
  // braces or a leading comma.
  DataSourceConfig LogsDataSource(const std::string& members) const {
    DataSourceConfig ds = DataSource(1);
    ds.json_data.insert(ds.json_data.size() - 1, "," + members);
    return ds;
  }
  static QueryCall Logs(std::string ref_id, std::string text) {
    QueryCall q = Adhoc(std::move(ref_id), std::move(text));
    q.json.insert(q.json.size() - 1, R"(,"format":"logs")");
    return q;
  }
  // The (offset, limit) of each page the plugin asked for.
  std::vector<std::pair<std::string, std::string>> PagesAsked() {
    // Covers the result pages of every query recorded so far, in the recorded order. A test that
    // compares the exact list has to call this before it sends further queries. Both values stay
    // text.
    std::vector<std::pair<std::string, std::string>> pages;
    for (const auto& r : Requests()) {
      if (r.path == kQueryPath) pages.emplace_back(Param(r, "offset"), Param(r, "limit"));
    }
    return pages;
  }
};

using Pages = std::vector<std::pair<std::string, std::string>>;

// The first request asks for all 500 events but the simulator hands out only 200, so the second
// starts at offset 200 and asks for the remaining 500 - 200 = 300.
TEST_F(ResultsMetaTest, MaxEventsStopsPagingAndNamesTheLimit) {
  Config(R"({"generate":{"count":2000,"seed":4},"first_page_limit":200})");
  QueryResult r = Send(DataSource(1), {WithMembers(Logs("L", "level=error"), R"("maxEvents":500)")}).get();
  const grafana::ArrowFile logs = FrameOf(r, "L");
  EXPECT_EQ(logs.frame.rows(), 500u);
  // No page asks for more than is still wanted.
  EXPECT_EQ(PagesAsked(), (Pages{{"0", "500"}, {"200", "300"}}));
  // The limit in the meta is the query's own maxEvents here; without one it is 10000, as
  // LogsFormat shows.
  EXPECT_THAT(MetaOf(logs), ::testing::HasSubstr(R"("custom":{"limit":500,"searchWords":["(?i)error"]})"));
  EXPECT_THAT(MetaOf(logs),
              ::testing::HasSubstr(Quoted("Showing the first 500 of 2 000 events: the query's Max events is 500. "
                                          "Raise it, or narrow the search or the time range, to see the rest.")));
}

// The second page asks for a full 10000 again, not for 9800. This is why a short first page can
// lead to more than 10000 rows, as in LimitWarningAndExecutedQuery.
TEST_F(ResultsMetaTest, WithoutMaxEventsThePagesStayAsTheyWere) {
  Config(R"({"generate":{"count":2000,"seed":4},"first_page_limit":200})");
  QueryResult r = Send(DataSource(1), {Adhoc("A", "x")}).get();
  EXPECT_EQ(FrameOf(r, "A").frame.rows(), 2000u);
  EXPECT_EQ(PagesAsked(), (Pages{{"0", "10000"}, {"200", "10000"}}));
}

// 0 and 10001 lie just outside the accepted range of 1 to 10000, 2.5 already fails while the JSON
// is decoded, and null counts as no limit at all. The three bad queries must not keep the fourth
// from its frame.
TEST_F(ResultsMetaTest, MaxEventsOutOfRangeFailsBeforeAnySearch) {
  QueryResult r = Send(DataSource(1), {WithMembers(Adhoc("Z", "x"), R"("maxEvents":0)"),
                                       WithMembers(Adhoc("B", "x"), R"("maxEvents":10001)"),
                                       WithMembers(Adhoc("F", "x"), R"("maxEvents":2.5)"),
                                       WithMembers(Adhoc("N", "x"), R"("maxEvents":null)")})
                      .get();
  EXPECT_EQ(ErrorOf(r, "Z"), "invalid maxEvents 0: use a whole number from 1 to 10000");
  EXPECT_EQ(ErrorOf(r, "B"), "invalid maxEvents 10001: use a whole number from 1 to 10000");
  EXPECT_EQ(ErrorOf(r, "F"), "failed to unmarshal QuarloQuery: json: cannot unmarshal number 2.5 into Go struct "
                             "field QuarloQuery.maxEvents of type int");
  EXPECT_EQ(FrameOf(r, "N").frame.rows(), kEvents);
  EXPECT_EQ(PagesAsked().size(), 1u);  // the one without a limit
}

// The context of a row half-way through the last hour, on each side: the
// events of the same search nearest to it, nearest first. The expected
// events come from a table query over the same window.
TEST_F(ResultsMetaTest, LogContextGivesTheNearestEventsOnEachSide) {
  Config(R"({"generate":{"count":5000,"seed":5}})");
  const auto now = std::chrono::duration_cast<milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  const int64_t to_ms = now.count(), from_ms = to_ms - 3'600'000;
  // The extra 123 ms, and the 456789 ns added next, keep the anchor off a whole second and a whole
  // millisecond, so rounding it anywhere could change which events count as before or after it.
  const int64_t anchor_ms = from_ms + 1'800'000 + 123;
  const int64_t anchor_ns = anchor_ms * 1'000'000 + 456'789;
  struct Case {
    std::string direction;
    int64_t window_from_s, window_to_s;
    Pages pages;  // checked when not empty
  };
  // Search windows have whole-second bounds. Rounding down suits the start of the forward window,
  // while the backward window needs one second more, or it would lose the events between the start
  // of that second and the anchor.
  const int64_t anchor_s = anchor_ms / 1000;
  // Going forward, the events nearest to the anchor are the last of the job's results. A first
  // page reveals the total of 5000, and the read then jumps to offset 5000 - 2000 = 3000.
  const std::vector<Case> cases = {
      {"backward", from_ms / 1000, anchor_s + 1, {}},
      // The job's total is known: its last 2 000 events are read.
      {"forward", anchor_s, to_ms / 1000, {{"0", "2000"}, {"3000", "2000"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.direction);
    // Each case needs its own request record, because the checks look at the first request and the
    // exact page list. The generator settings are made once before the loop and have to outlast
    // this call; the 5000 events asserted below depend on them.
    ASSERT_TRUE(sim_->Reset().has_value());
    QueryCall q = Adhoc("C", "level=error");
    q.from_ms = from_ms;
    q.to_ms = to_ms;
    // `timeNs` travels as a string because present-day nanosecond times exceed 2^53, beyond which
    // a JSON number read as a double loses its last digits.
    q = WithMembers(q, R"("context":{"time":)" + std::to_string(anchor_ms) + R"(,"timeNs":")" +
                           std::to_string(anchor_ns) + R"(","direction":")" + c.direction + R"(","limit":20})");
    const grafana::ArrowFile context = FrameOf(Send(DataSource(1), {q}).get(), "C");
    // The request checks have to come before the window query further down, which adds pages of
    // its own to the record.
    std::vector<search_test::Recorded> requests = Requests();
    std::erase_if(requests, [](const search_test::Recorded& r) { return r.path != kQueryPath; });
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(Param(requests.front(), "earliest"), std::to_string(c.window_from_s));
    EXPECT_EQ(Param(requests.front(), "latest"), std::to_string(c.window_to_s));
    if (!c.pages.empty()) {
      EXPECT_EQ(PagesAsked(), c.pages);
    }
    // Going backward, the nearest events come early in the results, so the first page asks for no
    // more than the 20 wanted.
    if (c.direction == "backward") {
      EXPECT_EQ(PagesAsked().front(), (std::pair<std::string, std::string>{"0", "20"}));
    }

    QueryCall window = Adhoc("W", "level=error");
    window.from_ms = c.window_from_s * 1000;
    window.to_ms = c.window_to_s * 1000;
    std::vector<int64_t> want = Times(FrameOf(Send(DataSource(1), {window}).get(), "W"));
    // The reference must hold the whole window. 5000 stays below the 10000-event limit, so nothing
    // was cut off that belongs among the nearest events.
    ASSERT_EQ(want.size(), 5000u);
    const bool forward = c.direction == "forward";
    // Both comparisons also drop an event exactly at the anchor, so the row whose context is asked
    // for is not expected on either side.
    std::erase_if(want, [&](int64_t t) { return forward ? t <= anchor_ns : t >= anchor_ns; });
    std::sort(want.begin(), want.end());
    if (!forward) std::reverse(want.begin(), want.end());
    // With fewer than 20 events left this would pad with zeros, and the comparison below would
    // fail rather than pass on a short list.
    want.resize(20);
    EXPECT_EQ(Times(context), want);
    EXPECT_THAT(MetaOf(context), ::testing::HasSubstr(R"("custom":{"limit":20,)"));
    EXPECT_THAT(MetaOf(context), ::testing::HasSubstr(R"("preferredVisualisationType":"logs")"));
    // Stopping at the context's limit is what was asked for, so it must not raise the warning that
    // maxEvents does.
    EXPECT_THAT(MetaOf(context), ::testing::Not(::testing::HasSubstr("Showing the first")));
  }
}

TEST_F(ResultsMetaTest, BadContextFailsWithItsReason) {
  QueryResult r = Send(DataSource(1), {WithMembers(Adhoc("D", "x"), R"("context":{"time":1,"direction":"up","limit":5})"),
                                       Adhoc("A", "x")})
                      .get();
  EXPECT_EQ(ErrorOf(r, "D"), R"(invalid context: "direction" must be "backward" or "forward")");
  EXPECT_EQ(FrameOf(r, "A").frame.rows(), kEvents);
  EXPECT_EQ(PagesAsked().size(), 1u);  // only the query without a context
}

TEST_F(ResultsMetaTest, DataLinksInFieldConfig) {
  Config(R"({"generate":{"count":30,"seed":6}})");
  const DataSourceConfig ds = LogsDataSource(
      R"("dataLinks":[{"field":"trace_id","title":"Trace","datasourceUid":"traces-1","datasourceName":"Traces"},)"
      R"({"field":"host","title":"Host","url":"https://hosts.example/${__value.raw}"},)"
      R"({"field":"host","title":"incomplete"}])");
  QueryResult r = Send(ds, {Adhoc("T", "x"), Logs("L", "x")}).get();
  // An internal link leaves the URL empty and carries a query instead. The setting names none, so
  // the expected query is the one that passes on the clicked value.
  const std::vector<grafana::DataLink> trace = {
      {"Trace", "", false, grafana::InternalDataLink{R"({"query":"${__value.raw}"})", "traces-1", "Traces"}}};
  // Only one link is expected although two entries name "host": the one without a URL or data
  // source is left out and logged.
  const std::vector<grafana::DataLink> host = {{"Host", "https://hosts.example/${__value.raw}", false, std::nullopt}};
  for (const char* ref : {"T", "L"}) {
    SCOPED_TRACE(ref);
    const grafana::ArrowFile file = FrameOf(r, ref);
    size_t linked = 0;
    for (const auto& f : file.frame.fields()) {
      // The conditional yields a temporary vector, copied or empty, and binding it to a const
      // reference keeps it alive for the rest of the loop body.
      const auto& links = f.config() ? f.config()->links : std::vector<grafana::DataLink>{};
      if (f.name() == "trace_id") {
        EXPECT_EQ(links, trace);
      } else if (f.name() == "host") {
        EXPECT_EQ(links, host);
      } else {
        EXPECT_TRUE(links.empty()) << f.name();
      }
      // Counts the columns with links, since the checks above would also pass on a frame that
      // lacks "trace_id" or "host".
      linked += !links.empty();
    }
    EXPECT_EQ(linked, 2u);
  }
  EXPECT_FALSE(AwaitLogs("ignoring data link", 1).empty());
}

TEST_F(ResultsMetaTest, LimitWarningAndExecutedQuery) {
  struct Case {
    std::string name;
    int count;
    std::string total;  // the job's totalEventCount, "null" for the real count
    std::string notice;  // "" for none
    int first_page_limit = 0;  // the most events the first page brings; 0: as asked
    size_t rows = 10000;
  };
  // In the last case the first request brings 4000 events. That is below 10000, so another full
  // page follows and the frame ends with 4000 + 10000 = 14000 rows. With exactly 10000 of 10000
  // nothing is missing and no notice appears, while a total of -1 leaves that open and changes the
  // wording.
  const std::vector<Case> cases = {
      {"more than the limit", 12000, "null",
       "Showing the first 10 000 of 12 000 events. Narrow the search or the time range to see the rest."},
      {"unknown total", 12000, "-1",
       "Showing the first 10 000 events; there may be more. Narrow the search or the time range to see the rest."},
      {"exactly the limit", 10000, "null", ""},
      {"a short first page, then a full one", 25000, "null",
       "Showing the first 14 000 of 25 000 events. Narrow the search or the time range to see the rest.", 4000,
       14000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Config(R"({"generate":{"count":)" + std::to_string(c.count) + R"(,"seed":1},"total_event_count":)" + c.total +
           R"(,"first_page_limit":)" + std::to_string(c.first_page_limit) + "}");
    QueryResult r = Send(DataSource(1), {Adhoc("A", "level=error")}).get();
    const grafana::ArrowFile file = FrameOf(r, "A");
    EXPECT_EQ(file.frame.rows(), c.rows);
    // The whole meta is compared, so this also fixes the member order and shows that a frame
    // outside the logs format has no "custom" member.
    std::string want = R"({"typeVersion":[0,0],)";
    if (!c.notice.empty()) want += R"("notices":[{"severity":"warning","text":)" + Quoted(c.notice) + "}],";
    want += R"("executedQueryString":)" + Quoted("level=error\n// Grafana plugin") + "}";
    EXPECT_EQ(MetaOf(file), want);
  }
}

// The fixed seed gives both queries the same events, so the schema fields and the raw column
// buffers can be compared directly.
TEST_F(ResultsMetaTest, TableFormatKeepsTheColumnsAndAddsOnlyMeta) {
  Config(R"({"generate":{"count":50,"seed":3}})");
  QueryCall table = Adhoc("T", "x");
  table.json.insert(table.json.size() - 1, R"(,"format":"table")");
  QueryResult r = Send(DataSource(1), {Adhoc("A", "x"), table}).get();
  const grafana::ArrowFile plain = FrameOf(r, "A");
  const grafana::ArrowFile named = FrameOf(r, "T");
  EXPECT_EQ(Names(plain), Names(named));
  EXPECT_EQ(plain.fields, named.fields);
  EXPECT_EQ(plain.buffers, named.buffers);
  EXPECT_EQ(MetaOf(plain), R"({"typeVersion":[0,0],"executedQueryString":"x\n// Grafana plugin"})");
  EXPECT_EQ(MetaOf(named), MetaOf(plain));
}

TEST_F(ResultsMetaTest, LogsFormat) {
  // The backslashes belong to the JSON of the configuration: once decoded, \" is a plain quote and
  // \n the line break between the two events.
  Config(R"({"events_ndjson":")"
         R"({\"_time\":1700000002.5,\"host\":\"a\",\"n\":1,\"_raw\":\"GET /x 200\",)"
         R"(\"level\":\"info\",\"sev\":\"low\"}\n)"
         R"({\"_time\":1700000001,\"host\":\"b\",\"n\":2,\"_raw\":\"GET /y 500\",)"
         R"(\"level\":\"error\",\"sev\":\"high\"}"})");
  QueryResult r = Send(LogsDataSource(R"("levelField":"sev")"), {Logs("L", "x")}).get();
  const grafana::ArrowFile logs = FrameOf(r, "L");
  // One "level", the one asked for; the events' own one is kept beside it.
  EXPECT_EQ(Names(logs), (std::vector<std::string>{"Time", "_raw", "host", "n", "event.level", "level"}));
  ASSERT_EQ(logs.frame.rows(), 2u);
  EXPECT_EQ(logs.frame.fields()[0].type(), grafana::FieldType::kTime);
  // The field numbers follow the name list above: 1 is "_raw", 4 the event's own level and 5 the
  // one filled from "sev", which has no column of its own any more.
  EXPECT_EQ(logs.frame.fields()[1].GetString(1), "GET /y 500");
  EXPECT_EQ(logs.frame.fields()[5].GetString(1), "high");
  EXPECT_EQ(logs.frame.fields()[4].GetString(1), "error");
  EXPECT_EQ(MetaOf(logs), R"({"typeVersion":[0,0],"custom":{"limit":10000,"searchWords":["(?i)x"]},)"
                          R"("preferredVisualisationType":"logs",)"
                          R"("executedQueryString":"x\n// Grafana plugin"})");
}

TEST_F(ResultsMetaTest, LogsWithoutTheMessageMemberGetALine) {
  Config(R"({"events_ndjson":"{\"_time\":1700000002, \"host\":\"a\",\"status\":200}\n)"
         R"({\"_time\":1700000001,\"ok\":true}"})");
  QueryResult r = Send(DataSource(1), {Logs("L", "x")}).get();
  const grafana::ArrowFile logs = FrameOf(r, "L");
  EXPECT_EQ(Names(logs), (std::vector<std::string>{"Time", "line", "host", "status", "ok"}));
  ASSERT_EQ(logs.frame.rows(), 2u);
  // The line is the event written anew as compact JSON: the blank after the first comma of the
  // input is gone.
  EXPECT_EQ(logs.frame.fields()[1].GetString(0), R"({"_time":1700000002,"host":"a","status":200})");
  EXPECT_EQ(logs.frame.fields()[1].GetString(1), R"({"_time":1700000001,"ok":true})");
  // The second event has no "host", so its row holds a null rather than an empty string.
  EXPECT_TRUE(logs.frame.fields()[2].IsNull(1));
}

TEST_F(ResultsMetaTest, MessageFieldSettingPicksTheLine) {
  Config(R"({"generate":{"count":12000,"seed":2}})");
  QueryResult r = Send(LogsDataSource(R"("messageField":"message")"), {Logs("L", "level=error")}).get();
  const grafana::ArrowFile logs = FrameOf(r, "L");
  ASSERT_EQ(logs.frame.rows(), 10000u);
  const auto names = Names(logs);
  // Grafana's logs view takes the first string field as the log line, so the position of the
  // column matters and not just its presence.
  const auto first_string = std::find_if(logs.frame.fields().begin(), logs.frame.fields().end(), [](const auto& f) {
    return f.type() == grafana::FieldType::kString;
  });
  ASSERT_NE(first_string, logs.frame.fields().end());
  EXPECT_EQ(first_string->name(), "message");
  // The setting found its member, so no line was built from the event's JSON.
  EXPECT_EQ(std::count(names.begin(), names.end(), "line"), 0);
  EXPECT_EQ(logs.frame.fields()[0].type(), grafana::FieldType::kTime);
  EXPECT_THAT(MetaOf(logs),
              ::testing::HasSubstr(R"("notices":[{"severity":"warning","text":"Showing the first 10 000 of 12 000)"));
  EXPECT_THAT(MetaOf(logs), ::testing::HasSubstr(R"("preferredVisualisationType":"logs")"));
}

}  // namespace
}  // namespace faults_test
