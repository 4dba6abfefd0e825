// The query executor's first stage: validation, query text preparation, the
// time range in seconds, and what BeginQuery answers, logs and counts.
#include "quarlo/query.h"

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

// The type is matched exactly, without folding case or trimming, and it decides which member is
// checked. An ad-hoc query with only a saved ID is therefore still empty, and a saved query with
// only text still lacks its ID.
TEST(CanRunQueryTest, DecidesByType) {
  struct {
    QuarloQuery q;
    std::string want;  // empty: can run
  } cases[] = {
      {{"adhoc", "error", ""}, ""},
      {{"adhoc", "  x  ", ""}, ""},
      {{"adhoc", "", ""}, "query is empty"},
      {{"adhoc", " \t\r\n\v\f", ""}, "query is empty"},
      {{"adhoc", "\u0085\u00a0\u1680\u2000\u2005\u200a\u2028\u2029\u202f\u205f\u3000", ""}, "query is empty"},
      {{"adhoc", "\u200b", ""}, ""},  // zero-width space is not white space
      {{"adhoc", "\u180e", ""}, ""},  // nor, these days, the Mongolian vowel separator
      {{"adhoc", " \xff ", ""}, ""},  // a broken byte is a character
      {{"adhoc", "", "saved-id"}, "query is empty"},
      {{"saved", "", "id-1"}, ""},
      {{"saved", "", " "}, ""},  // not trimmed
      {{"saved", "query text", ""}, "saved search ID is missing"},
      {{"ADHOC", "x", ""}, "unsupported query type: ADHOC"},
      {{" adhoc", "x", ""}, "unsupported query type:  adhoc"},
      {{"Saved", "", "id"}, "unsupported query type: Saved"},
      {{"", "x", "id"}, "unsupported query type: "},
  };
  for (const auto& c : cases) {
    auto result = CanRunQuery(c.q);
    if (c.want.empty()) {
      // The streamed message is built only when the expectation fails, which is just when there is
      // an error to read.
      EXPECT_TRUE(result.has_value()) << c.q.type << "/" << c.q.query << ": " << result.error().message();
    } else {
      ASSERT_FALSE(result.has_value()) << c.q.type << "/" << c.q.query;
      EXPECT_EQ(result.error().message(), c.want);
    }
  }
}

// "U+XXXX" as UTF-8.
std::string Utf8(std::string_view code_point) {
  // `substr(2)` skips the `U+`, and the rest is read as hexadecimal, so `U+00A0` gives 0xA0.
  uint32_t c = static_cast<uint32_t>(std::stoul(std::string(code_point.substr(2)), nullptr, 16));
  std::string out;
  // Code points take one byte below 0x80, two below 0x800 and three from there on, which covers
  // values up to U+FFFF. U+0085 gives C2 85 and U+2028 gives E2 80 A8.
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

// The same list the query editor's tests read, so that the two sides agree.
TEST(CanRunQueryTest, BlankCharactersOfTheSharedList) {
  // The parser owns the memory behind `doc` and the arrays and strings read from it, so it has to
  // stay alive for the whole test.
  simdjson::dom::parser parser;
  simdjson::dom::element doc;
  ASSERT_EQ(parser.load(testing_support::SourceDir() + "/tests/fixtures/blank_characters.json").get(doc),
            simdjson::SUCCESS);
  for (const char* list : {"blank", "notBlank"}) {
    // The list's name sets the expected answer: text made only of characters from `blank` can't
    // run, and text made of those from `notBlank` can.
    const bool blank = std::string_view(list) == "blank";
    simdjson::dom::array entries;
    ASSERT_EQ(doc[list].get(entries), simdjson::SUCCESS) << list;
    // An empty list would let the loop below pass without testing anything.
    ASSERT_GT(entries.size(), 0u) << list;
    for (simdjson::dom::element entry : entries) {
      std::string_view code_point = entry["codePoint"].get_string().value();
      std::string c = Utf8(code_point);
      // The character stands on both sides of a plain space, so it is tested at the start and at
      // the end. Adding an `x` between two of them must make the query runnable, whichever list
      // the character is from.
      EXPECT_EQ(CanRunQuery({"adhoc", c + " " + c, ""}).has_value(), !blank) << code_point;
      EXPECT_TRUE(CanRunQuery({"adhoc", c + "x" + c, ""}).has_value()) << code_point;
    }
  }
}

// A run of CR, LF and tab in any mix becomes one space, but existing spaces are neither merged nor
// trimmed, so `a \n b` ends up with three. Vertical tab, form feed and U+2028 pass through,
// although `CanRunQuery` treats them as white space.
TEST(PrepareQueryTest, FoldsLineBreaksAndTabsAndAppendsTheComment) {
  struct {
    std::string in, want;
  } cases[] = {
      {"a\r\n\r\nb\t\tc", "a b c\n// Grafana plugin"},
      {"a \n b", "a   b\n// Grafana plugin"},
      {"  padded  ", "  padded  \n// Grafana plugin"},
      {"", "\n// Grafana plugin"},
      {"\n", " \n// Grafana plugin"},
      {"x\r", "x \n// Grafana plugin"},
      {"a\n\t\r\n\tb", "a b\n// Grafana plugin"},
      {"a\vb\fc\u2028d", "a\vb\fc\u2028d\n// Grafana plugin"},
  };
  for (const auto& c : cases) EXPECT_EQ(PrepareQuery(c.in), c.want) << c.in;
  // One byte for the query, then 18 for the line break and the 17 characters of the comment.
  EXPECT_EQ(PrepareQuery("q").size(), 1u + 18u);
}

// Negative times that aren't whole seconds go down by one, so -1001 gives -2 while -1000 stays -1.
// The smallest value leaves a remainder of -808 and so lies one below the truncated quotient; the
// largest is positive, so truncation is already right. Both have to work without overflowing.
TEST(UnixSecondsTest, RoundsTowardMinusInfinity) {
  struct {
    int64_t ms, want;
  } cases[] = {
      {0, 0},          {1900, 1},        {60000, 60},       {999, 0},
      {-1, -1},        {-500, -1},       {-1000, -1},       {-1001, -2},
      {1740823200123, 1740823200},
      {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::min() / 1000 - 1},
      {std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::max() / 1000},
  };
  for (const auto& c : cases) EXPECT_EQ(UnixSeconds(c.ms), c.want) << c.ms;
}

// `SetParam` replaces the whole list of a name rather than adding to it, so `x` and `y` are gone
// from the result. Each name maps to a list even when it has one value.
TEST(RequestParamsJsonTest, WritesSortedNamesWithValueLists) {
  RequestParams params;
  SetParam(params, "query", "a<b\n");
  SetParam(params, "earliest", "-1");
  params["multi"] = {"x", "y"};
  SetParam(params, "multi", "z");  // replaces
  EXPECT_EQ(RequestParamsJson(params), R"({"earliest":["-1"],"multi":["z"],"query":["a\u003cb\n"]})");
  EXPECT_EQ(RequestParamsJson({}), "{}");
}

// The queries counter's current value for one query type.
double QueriesCounted(const std::string& type) {
  // The value is read from the exported metrics text, so the tests check the counter's name and
  // label as well as its number.
  std::istringstream text(grafana::metrics::GatherText());
  std::string prefix = "grafana_plugin_quarlo_search_queries_total{query_type=\"" + type + "\"} ";
  for (std::string line; std::getline(text, line);) {
    if (line.starts_with(prefix)) return std::stod(line.substr(prefix.size()));
  }
  // No line for this type yet means that nothing has been counted.
  return 0;
}

class BeginQueryTest : public testing::Test {
 protected:
  // The counters are registered before the test body runs, so the values it reads before and after
  // come from the same registered set.
  void SetUp() override { RegisterCounters(); }

  // The defaults come out as 1 and 60 seconds; only the test of times before the epoch passes its
  // own range.
  static grafana::DataQuery Query(std::string json, int64_t from_ms = 1900, int64_t to_ms = 60000) {
    grafana::DataQuery q;
    q.ref_id = "A";
    q.json = std::move(json);
    q.time_range = {from_ms, to_ms};
    return q;
  }

  // Checks the answer that a refused query returns and that a prepared query starts from: no
  // error, status 0 and one frame without fields that carries the query's `ref_id`.
  static void ExpectEmptyResultsFrame(const grafana::DataResponse& r, const std::string& ref_id) {
    EXPECT_FALSE(r.error.has_value());
    EXPECT_EQ(r.status, 0);
    ASSERT_EQ(r.frames.size(), 1u);
    EXPECT_EQ(r.frames[0].name(), "results");
    EXPECT_EQ(r.frames[0].ref_id(), ref_id);
    EXPECT_TRUE(r.frames[0].fields().empty());
  }

  testing_support::LogCapture log_;
};

// Each failure must answer 400 with a prefixed message and no frames. Neither the counter nor the
// log may change, since the request fails before there is a query to record.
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
  // Compared after all four calls, so a count added by any of them would show.
  EXPECT_EQ(QueriesCounted("adhoc"), before);
  EXPECT_TRUE(log_.Lines().empty());
}

// The reasons come from `CanRunQuery`. The last case has no `type` member, which decodes as an
// empty string and so ends the message after the colon.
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
    // A separate capture keeps the entries of one case from answering for another.
    testing_support::LogCapture log;
    auto begun = BeginQuery(Query(c.json));
    ASSERT_TRUE(std::holds_alternative<grafana::DataResponse>(begun)) << c.json;
    ExpectEmptyResultsFrame(std::get<grafana::DataResponse>(begun), "A");
    EXPECT_EQ(log.FindString("can't run query", "err"), c.reason);
    EXPECT_TRUE(log.Has("query"));
    EXPECT_FALSE(log.Has("running query"));
  }
  // Neither counter moves, although two of the cases name a supported type: only queries that will
  // run are counted.
  EXPECT_EQ(QueriesCounted("adhoc"), adhoc);
  EXPECT_EQ(QueriesCounted("saved"), saved);
}

// Follows one query through the whole stage: decoded, logged, checked, prepared, counted once, and
// logged again with its parameters. `savedSearchId` stays in the decoded query but isn't sent.
TEST_F(BeginQueryTest, AdhocQueryIsCountedAndGetsItsParameters) {
  double before = QueriesCounted("adhoc");
  auto begun = BeginQuery(Query(R"({"refId":"A","type":"adhoc","query":"a\r\n\r\nb\t\tc","savedSearchId":"ignored"})"));
  ASSERT_TRUE(std::holds_alternative<PreparedQuery>(begun));
  const auto& p = std::get<PreparedQuery>(begun);
  EXPECT_EQ(p.query.type, "adhoc");
  EXPECT_EQ(p.params, (RequestParams{{"earliest", {"1"}}, {"latest", {"60"}}, {"query", {"a b c\n// Grafana plugin"}}}));
  ExpectEmptyResultsFrame(p.response, "A");
  EXPECT_EQ(QueriesCounted("adhoc"), before + 1);

  // The two entries show the same query before and after preparation, so the first keeps its line
  // breaks and tabs and the second has single spaces and the appended comment.
  EXPECT_EQ(log_.Find("query", "quarloQuery"),
            R"({"type":"adhoc","query":"a\r\n\r\nb\t\tc","savedSearchId":"ignored"})");
  EXPECT_EQ(log_.Find("running query", "queryParams"),
            R"({"earliest":["1"],"latest":["60"],"query":["a b c\n// Grafana plugin"]})");
}

// Both ends fall within the second before the epoch, so `earliest` and `latest` are equal;
// truncation would give 0 for both.
TEST_F(BeginQueryTest, TimeRangeBeforeTheEpochRoundsDown) {
  auto begun = BeginQuery(Query(R"({"type":"adhoc","query":"x"})", -500, -1));
  ASSERT_TRUE(std::holds_alternative<PreparedQuery>(begun));
  const auto& p = std::get<PreparedQuery>(begun);
  EXPECT_EQ(p.params.at("earliest"), std::vector<std::string>{"-1"});
  EXPECT_EQ(p.params.at("latest"), std::vector<std::string>{"-1"});
}

// The parameters hold `queryId` alone. The blank ID passes the check because only an empty one is
// missing, and it is sent as it stands.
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
  // Both forms of the variable are filled from `interval_ms`: 30000 gives `30s` and `30000`. Zero
  // stands for an interval that wasn't sent and falls back to one second, so neither form ever
  // becomes `0`.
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


// Which failures count as the service's (downstream) and which as the
// plugin's own, in the error responses the job loop gives.
TEST(ErrorSourceTest, ErrorResponsesNameTheirSourceAndKeepStatus400) {
  // Without a second argument the error counts as the plugin's. Naming the service changes only
  // the source; the status stays 400 and the message is passed on unaltered.
  const auto own = quarlo::ErrorResponse("bad");
  EXPECT_EQ(own.error_source, "plugin");
  EXPECT_EQ(own.status, 400);
  const auto service = quarlo::ErrorResponse("down", grafana::ErrorSource::kDownstream);
  EXPECT_EQ(service.error_source, "downstream");
  EXPECT_EQ(service.status, 400);
  EXPECT_EQ(*service.error, "down");
}

// Covers a document that breaks off and a complete one with an unsupported `format`. Either fault
// lies in the query document, before any service is involved, so the source is the plugin.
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
