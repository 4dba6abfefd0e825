// The query executor's first stage: what BeginQuery answers, logs and counts.
#include "quarlo/prepared_query.h"

#include <gtest/gtest.h>
#include <simdjson.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <variant>

#include "grafana/metrics.h"
#include "log_capture.h"
#include "paths.h"
#include "quarlo/metrics.h"

namespace quarlo {
namespace {

using namespace std::string_literals;

// The queries counter's current value for one query type.
double QueriesCounted(const std::string& type) {
  // Counters belong to the whole process and keep growing from test to test, so callers compare a
  // value taken before with one taken after instead of expecting an absolute number.
  std::istringstream text(grafana::metrics::GatherText());
  // The prefix runs through the closing brace and the space, so what remains of a matching line is
  // just the number for `stod`.
  std::string prefix = "grafana_plugin_quarlo_search_queries_total{query_type=\"" + type + "\"} ";
  for (std::string line; std::getline(text, line);) {
    if (line.starts_with(prefix)) return std::stod(line.substr(prefix.size()));
  }
  // A type with no line in the metrics text reads as zero, so a before and after comparison also
  // works for its first query.
  return 0;
}

class BeginQueryTest : public testing::Test {
 protected:
  // This runs before each test of the fixture, so `RegisterCounters` has to tolerate repeated
  // calls in one process.
  void SetUp() override { RegisterCounters(); }

  // The default start of 1900 ms is deliberately not a whole second: it must come out as 1, which
  // rounding to nearest would turn into 2.
  static grafana::DataQuery Query(std::string json, int64_t from_ms = 1900, int64_t to_ms = 60000) {
    grafana::DataQuery q;
    q.ref_id = "A";
    q.json = std::move(json);
    q.time_range = {from_ms, to_ms};
    return q;
  }

  static void ExpectEmptyResultsFrame(const grafana::DataResponse& r, const std::string& ref_id) {
    EXPECT_FALSE(r.error.has_value());
    EXPECT_EQ(r.status, 0);
    // The frame count is asserted before indexing, since `frames[0]` on an empty list would be
    // undefined. A failed ASSERT leaves only this helper, and the calling test goes on.
    ASSERT_EQ(r.frames.size(), 1u);
    EXPECT_EQ(r.frames[0].name(), "results");
    EXPECT_EQ(r.frames[0].ref_id(), ref_id);
    EXPECT_TRUE(r.frames[0].fields().empty());
  }

  testing_support::LogCapture log_;
};

// Decoding comes before logging and counting, so a document that fails there leaves neither a log
// line nor a count. The inputs cover text that isn't JSON, a member of the wrong type and an empty
// document.
TEST_F(BeginQueryTest, UndecodableJsonIsAnErrorResponseAndNotCounted) {
  double before = QueriesCounted("adhoc");
  for (const std::string& json : {"not json"s, "{\"type\":\"adhoc\",\"query\":7}"s, ""s}) {
    auto begun = BeginQuery(Query(json));
    ASSERT_TRUE(std::holds_alternative<grafana::DataResponse>(begun)) << json;
    const auto& r = std::get<grafana::DataResponse>(begun);
    EXPECT_TRUE(r.frames.empty());
    EXPECT_EQ(r.status, 400);
    ASSERT_TRUE(r.error.has_value());
    EXPECT_TRUE(r.error->starts_with("failed to unmarshal QuarloQuery: ")) << *r.error;
  }
  EXPECT_EQ(std::get<grafana::DataResponse>(BeginQuery(Query("not json"))).error,
            "failed to unmarshal QuarloQuery: invalid character 'o' in literal null (expecting 'u')");
  EXPECT_EQ(QueriesCounted("adhoc"), before);
  EXPECT_TRUE(log_.Lines().empty());
}

// A query that decodes but can't run is no error to the caller: it gets a normal response with an
// empty frame, and the reason goes only to the log.
TEST_F(BeginQueryTest, QueryThatCannotRunGivesTheEmptyFrameAndLogsWhy) {
  struct {
    std::string json, reason;
  } cases[] = {
      {R"({"type":"adhoc","query":" \t\r\n "})", "query is empty"},
      {R"({"type":"saved","savedSearchId":""})", "saved search ID is missing"},
      {R"({"type":"ADHOC","query":"x"})", "unsupported query type: ADHOC"},
      {R"({"query":"x"})", "unsupported query type: "},
  };
  double adhoc = QueriesCounted("adhoc"), saved = QueriesCounted("saved");
  for (const auto& c : cases) {
    // Each case has its own capture, so an entry logged by an earlier case can't satisfy the
    // checks of a later one.
    testing_support::LogCapture log;
    auto begun = BeginQuery(Query(c.json));
    ASSERT_TRUE(std::holds_alternative<grafana::DataResponse>(begun)) << c.json;
    ExpectEmptyResultsFrame(std::get<grafana::DataResponse>(begun), "A");
    EXPECT_EQ(log.FindString("can't run query", "err"), c.reason);
    // The decoded query is logged before the check and the parameters only after it, so a refused
    // query leaves the first entry but not the second.
    EXPECT_TRUE(log.Has("query"));
    EXPECT_FALSE(log.Has("running query"));
  }
  EXPECT_EQ(QueriesCounted("adhoc"), adhoc);
  EXPECT_EQ(QueriesCounted("saved"), saved);
}

// The run of CR and LF becomes one space, and so do the two tabs. The range 1900 to 60000 ms
// becomes 1 and 60 seconds. The saved search ID is decoded and logged but isn't among the
// parameters.
TEST_F(BeginQueryTest, AdhocQueryIsCountedAndGetsItsParameters) {
  double before = QueriesCounted("adhoc");
  auto begun = BeginQuery(Query(R"({"refId":"A","type":"adhoc","query":"a\r\n\r\nb\t\tc","savedSearchId":"ignored"})"));
  ASSERT_TRUE(std::holds_alternative<PreparedQuery>(begun));
  const auto& p = std::get<PreparedQuery>(begun);
  EXPECT_EQ(p.query.type, "adhoc");
  EXPECT_EQ(p.params, (RequestParams{{"earliest", {"1"}}, {"latest", {"60"}}, {"query", {"a b c\n// Grafana plugin"}}}));
  // The prepared query already carries the response with its empty frame.
  ExpectEmptyResultsFrame(p.response, "A");
  EXPECT_EQ(QueriesCounted("adhoc"), before + 1);

  // This entry shows the text as decoded, line breaks included, and without `refId`; the later
  // entry shows it as sent.
  EXPECT_EQ(log_.Find("query", "quarloQuery"),
            R"({"type":"adhoc","query":"a\r\n\r\nb\t\tc","savedSearchId":"ignored"})");
  EXPECT_EQ(log_.Find("running query", "queryParams"),
            R"({"earliest":["1"],"latest":["60"],"query":["a b c\n// Grafana plugin"]})");
}

// Plain integer division would truncate both ends to 0. Rounding down puts -500 ms and -1 ms in
// second -1.
TEST_F(BeginQueryTest, TimeRangeBeforeTheEpochRoundsDown) {
  auto begun = BeginQuery(Query(R"({"type":"adhoc","query":"x"})", -500, -1));
  ASSERT_TRUE(std::holds_alternative<PreparedQuery>(begun));
  const auto& p = std::get<PreparedQuery>(begun);
  EXPECT_EQ(p.params.at("earliest"), std::vector<std::string>{"-1"});
  EXPECT_EQ(p.params.at("latest"), std::vector<std::string>{"-1"});
}

// A single space counts as an ID because it isn't trimmed. A saved query sends neither the time
// range nor the query text, so comparing the whole map also proves that nothing else slipped in.
TEST_F(BeginQueryTest, SavedQuerySendsOnlyTheIdUnchanged) {
  double before = QueriesCounted("saved");
  auto begun = BeginQuery(Query(R"({"type":"saved","savedSearchId":" ","query":"ignored"})"));
  ASSERT_TRUE(std::holds_alternative<PreparedQuery>(begun));
  const auto& p = std::get<PreparedQuery>(begun);
  EXPECT_EQ(p.params, (RequestParams{{"queryId", {" "}}}));
  EXPECT_EQ(QueriesCounted("saved"), before + 1);
}

// Alert rules reach the backend with only the interval, so the search text
// sent, and shown as executed, carries it already.
TEST_F(BeginQueryTest, AdhocTextGetsTheQueryInterval) {
  // `$__interval` is also the start of `$__interval_ms`, so the longer name must be recognized as
  // its own variable: replacing the short one first would leave `30s_ms` where 30000 is expected.
  // The tab between the two becomes a space as in any ad-hoc text.
  struct {
    int64_t interval_ms;
    std::string want;
  } cases[] = {
      {30000, "bucket span=30s ms=30000\n// Grafana plugin"},
      {0, "bucket span=1s ms=1000\n// Grafana plugin"},  // none sent: Grafana's default
  };
  for (const auto& c : cases) {
    auto q = Query(R"({"type":"adhoc","query":"bucket span=$__interval\tms=$__interval_ms"})");
    q.interval_ms = c.interval_ms;
    auto begun = BeginQuery(q);
    ASSERT_TRUE(std::holds_alternative<PreparedQuery>(begun)) << c.interval_ms;
    EXPECT_EQ(std::get<PreparedQuery>(begun).params.at("query"), std::vector<std::string>{c.want}) << c.interval_ms;
  }
}


// The first document is cut off. The second is complete JSON with a runnable query, but its
// `format` value is refused. Both must give an error response blamed on the plugin, not the empty
// frame of a query that can't run.
TEST(ErrorSourceTest, QueryDocumentFailuresAreThePlugins) {
  for (const char* json : {R"({"type":)", R"({"type":"adhoc","query":"x","format":"csv"})"}) {
    grafana::DataQuery q;
    q.ref_id = "A";
    q.json = json;
    auto begun = quarlo::BeginQuery(q);
    ASSERT_TRUE(std::holds_alternative<grafana::DataResponse>(begun)) << json;
    const auto& response = std::get<grafana::DataResponse>(begun);
    ASSERT_TRUE(response.error.has_value()) << json;
    EXPECT_EQ(response.error_source, "plugin") << json;
  }
}
}  // namespace
}  // namespace quarlo
