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
  for (const auto& [key, value] : file.schema_metadata) {
    if (key == "meta") return value;
  }
  return "";
}

std::vector<std::string> Names(const grafana::ArrowFile& file) {
  std::vector<std::string> names;
  for (const auto& f : file.frame.fields()) names.push_back(f.name());
  return names;
}

std::string Quoted(std::string_view s) {
  std::string out;
  grafana::json::AppendString(&out, s);
  return out;
}

class ResultsMetaTest : public FaultsTest {
 protected:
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
};

TEST_F(ResultsMetaTest, LimitWarningAndExecutedQuery) {
  struct Case {
    std::string name;
    int count;
    std::string total;  // the job's totalEventCount, "null" for the real count
    std::string notice;  // "" for none
    int first_page_limit = 0;  // the most events the first page brings; 0: as asked
    size_t rows = 10000;
  };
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
    std::string want = R"({"typeVersion":[0,0],)";
    if (!c.notice.empty()) want += R"("notices":[{"severity":"warning","text":)" + Quoted(c.notice) + "}],";
    want += R"("executedQueryString":)" + Quoted("level=error\n// Grafana plugin") + "}";
    EXPECT_EQ(MetaOf(file), want);
  }
}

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
  Config(R"({"events_ndjson":")"
         R"({\"_time\":1700000002.5,\"host\":\"a\",\"n\":1,\"_raw\":\"GET /x 200\",)"
         R"(\"level\":\"info\",\"sev\":\"low\"}\n)"
         R"({\"_time\":1700000001,\"host\":\"b\",\"n\":2,\"_raw\":\"GET /y 500\",)"
         R"(\"level\":\"error\",\"sev\":\"high\"}"})");
  QueryResult r = Send(LogsDataSource(R"("levelField":"sev")"), {Logs("L", "x")}).get();
  const grafana::ArrowFile logs = FrameOf(r, "L");
  EXPECT_EQ(Names(logs), (std::vector<std::string>{"Time", "_raw", "host", "n", "level", "level"}));
  ASSERT_EQ(logs.frame.rows(), 2u);
  EXPECT_EQ(logs.frame.fields()[0].type(), grafana::FieldType::kTime);
  EXPECT_EQ(logs.frame.fields()[1].GetString(1), "GET /y 500");
  // The level asked for comes before the member that was called so.
  EXPECT_EQ(logs.frame.fields()[4].GetString(1), "high");
  EXPECT_EQ(logs.frame.fields()[5].GetString(1), "error");
  EXPECT_EQ(MetaOf(logs), R"({"typeVersion":[0,0],"preferredVisualisationType":"logs",)"
                          R"("executedQueryString":"x\n// Grafana plugin"})");
}

TEST_F(ResultsMetaTest, LogsWithoutTheMessageMemberGetALine) {
  Config(R"({"events_ndjson":"{\"_time\":1700000002, \"host\":\"a\",\"status\":200}\n)"
         R"({\"_time\":1700000001,\"ok\":true}"})");
  QueryResult r = Send(DataSource(1), {Logs("L", "x")}).get();
  const grafana::ArrowFile logs = FrameOf(r, "L");
  EXPECT_EQ(Names(logs), (std::vector<std::string>{"Time", "line", "host", "status", "ok"}));
  ASSERT_EQ(logs.frame.rows(), 2u);
  EXPECT_EQ(logs.frame.fields()[1].GetString(0), R"({"_time":1700000002,"host":"a","status":200})");
  EXPECT_EQ(logs.frame.fields()[1].GetString(1), R"({"_time":1700000001,"ok":true})");
  EXPECT_TRUE(logs.frame.fields()[2].IsNull(1));
}

TEST_F(ResultsMetaTest, MessageFieldSettingPicksTheLine) {
  Config(R"({"generate":{"count":12000,"seed":2}})");
  QueryResult r = Send(LogsDataSource(R"("messageField":"message")"), {Logs("L", "level=error")}).get();
  const grafana::ArrowFile logs = FrameOf(r, "L");
  ASSERT_EQ(logs.frame.rows(), 10000u);
  const auto names = Names(logs);
  const auto first_string = std::find_if(logs.frame.fields().begin(), logs.frame.fields().end(), [](const auto& f) {
    return f.type() == grafana::FieldType::kString;
  });
  ASSERT_NE(first_string, logs.frame.fields().end());
  EXPECT_EQ(first_string->name(), "message");
  EXPECT_EQ(std::count(names.begin(), names.end(), "line"), 0);
  EXPECT_EQ(logs.frame.fields()[0].type(), grafana::FieldType::kTime);
  EXPECT_THAT(MetaOf(logs),
              ::testing::HasSubstr(R"("notices":[{"severity":"warning","text":"Showing the first 10 000 of 12 000)"));
  EXPECT_THAT(MetaOf(logs), ::testing::HasSubstr(R"("preferredVisualisationType":"logs")"));
}

}  // namespace
}  // namespace faults_test
