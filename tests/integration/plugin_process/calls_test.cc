// Host calls on the real plugin over its socket: per-query errors and
// queries that cannot run, the queries counter in CollectMetrics, the
// resource router's 404, settings that cannot be decoded and instance
// replacement, concurrent data requests, and the 16 MiB message limit.
#include <gmock/gmock.h>

#include <latch>
#include <thread>

#include "grafana/ascii.h"
#include "grafana_testing/arrow_reader.h"
#include "plugin_fixture.h"

namespace plugin_process {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// The undecodable-query test checks this prefix and then that the error is longer than it, so the
// text that follows the colon and blank must not be empty.
constexpr std::string_view kUnmarshal = "failed to unmarshal QuarloQuery: ";
constexpr std::string_view kBadSettings = "could not unmarshal PluginSettings json: ";

// Builds a query over a fixed one-hour window (1'700'003'600'000 - 1'700'000'000'000 = 3'600'000
// ms), so requests do not depend on the clock.
QueryCall Query(std::string ref_id, std::string json) {
  QueryCall q;
  q.ref_id = std::move(ref_id);
  q.json = std::move(json);
  q.from_ms = 1'700'000'000'000;
  q.to_ms = 1'700'003'600'000;
  return q;
}

// The value of the sample `series` (name plus labels, as printed) in a
// Prometheus text exposition; 0 when the series has not appeared yet.
double Sample(const std::string& text, std::string_view series) {
  size_t at = 0;
  // A hit counts only at the start of a line and when followed by a blank. Searching for "x_total"
  // therefore passes over "# HELP x_total ..." (not at a line start) and "x_total_sum 5" (followed
  // by '_'), and goes on after that hit.
  while ((at = text.find(series, at)) != std::string::npos) {
    bool line_start = at == 0 || text[at - 1] == '\n';
    size_t after = at + series.size();
    // std::stod stops at the first character that cannot belong to the number, so the rest of the
    // exposition after this line does no harm.
    if (line_start && after < text.size() && text[after] == ' ') return std::stod(text.substr(after + 1));
    at = after;
  }
  return 0;
}

// Expects the empty "results" frame of `ref_id` with status 200 and no error.
void ExpectEmptyResults(const pluginv2::DataResponse& r, const std::string& ref_id) {
  EXPECT_EQ(r.status(), 200);
  EXPECT_THAT(r.error(), IsEmpty());
  // ASSERT_* in a helper returns from the helper only. It keeps frames(0) from being read when
  // there is none, but the calling test goes on.
  ASSERT_EQ(r.frames_size(), 1);
  auto file = grafana::ReadArrowFile(r.frames(0));
  ASSERT_TRUE(file.has_value()) << file.error().message();
  EXPECT_EQ(file->frame.name(), "results");
  EXPECT_EQ(file->frame.ref_id(), ref_id);
  EXPECT_THAT(file->frame.fields(), IsEmpty());
}

// Sends the six broken queries and one good query in a single request, so a decoding error that
// spoils its neighbours, or the whole call, shows up here.
TEST_F(PluginTest, UndecodableQueriesFailAloneWithStatus400) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"NOT_JSON", "{"},
      {"EMPTY", ""},
      {"ARRAY", "[1,2]"},
      {"STRING", R"("adhoc")"},
      {"WRONG_TYPE", R"({"type":5})"},
      {"WRONG_QUERY", R"({"type":"adhoc","query":["a"]})"},
  };
  std::vector<QueryCall> queries;
  for (const auto& [ref, json] : cases) queries.push_back(Query(ref, json));
  // The query is only blanks, so it decodes but is not run. It can get status 200 although the
  // data source cannot be reached.
  queries.push_back(Query("FINE", R"({"type":"adhoc","query":"  "})"));
  auto r = client_->QueryData(MakeQueryRequest(UnreachableDataSource(), queries));
  ASSERT_TRUE(r.status.ok()) << Describe(r.status);
  // Counts the answers as well as looking them up by refId: six failures plus FINE make seven,
  // with nothing lost or added.
  EXPECT_EQ(r.response.responses_size(), static_cast<int>(queries.size()));
  for (const auto& [ref, json] : cases) {
    SCOPED_TRACE(ref + " " + json);
    auto it = r.response.responses().find(ref);
    // The iterator is dereferenced below, so a missing refId has to end the test here.
    ASSERT_NE(it, r.response.responses().end());
    EXPECT_EQ(it->second.status(), 400);
    EXPECT_THAT(it->second.error(), StartsWith(std::string(kUnmarshal)));
    EXPECT_GT(it->second.error().size(), kUnmarshal.size()) << "the decoder's message is missing";
    EXPECT_EQ(it->second.frames_size(), 0);
  }
  ExpectEmptyResults(r.response.responses().at("FINE"), "FINE");
}

// Covers queries that decode but name nothing to run: a blank or absent query, an empty saved
// search id, a type in capitals (types are matched by case), no type, and JSON null. They are
// answered as empty results, not as errors.
TEST_F(PluginTest, QueriesThatCannotRunGiveTheEmptyResultsFrame) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"BLANK", R"({"type":"adhoc","query":" \t\r\n "})"},
      {"NO_QUERY", R"({"type":"adhoc"})"},
      {"NO_ID", R"({"type":"saved","savedSearchId":""})"},
      {"CAPITALS", R"({"type":"ADHOC","query":"error"})"},
      {"NO_TYPE", R"({"query":"error","refId":"NO_TYPE","datasource":{"uid":"x"}})"},
      {"NULL_DOC", "null"},
  };
  // One request per case, unlike the batch test above, so the single expected response can only
  // belong to this query.
  for (const auto& [ref, json] : cases) {
    SCOPED_TRACE(ref + " " + json);
    auto r = client_->QueryData(MakeQueryRequest(UnreachableDataSource(), {Query(ref, json)}));
    ASSERT_TRUE(r.status.ok()) << Describe(r.status);
    ASSERT_EQ(r.response.responses_size(), 1);
    // Must come before the at() below, because protobuf's Map::at treats a missing key as a fatal
    // error, not as a test failure.
    ASSERT_TRUE(r.response.responses().contains(ref));
    ExpectEmptyResults(r.response.responses().at(ref), ref);
  }
}

// Compares the counter before and after, not its absolute value, so whatever was counted earlier
// does not matter.
TEST_F(PluginTest, QueriesCounterCountsValidQueriesOnly) {
  const std::string adhoc = R"(grafana_plugin_quarlo_search_queries_total{query_type="adhoc"})";
  const std::string saved = R"(grafana_plugin_quarlo_search_queries_total{query_type="saved"})";
  // Uses EXPECT_TRUE because the lambda returns a string, and ASSERT_* can only be used where the
  // function returns void.
  auto metrics = [&] {
    auto m = client_->CollectMetrics(MakeMetricsRequest(DataSourceConfig{}));
    EXPECT_TRUE(m.status.ok()) << Describe(m.status);
    return m.response.metrics().prometheus();
  };
  // Taken before the first query. If a series is not in this text, Sample gives 0 and the
  // differences below still hold.
  const std::string before = metrics();

  // Not counted: undecodable or cannot run.
  auto skipped = client_->QueryData(MakeQueryRequest(
      UnreachableDataSource(), {Query("A", "{"), Query("B", R"({"type":"adhoc","query":" "})"),
                                Query("C", R"({"type":"saved"})")}));
  ASSERT_TRUE(skipped.status.ok()) << Describe(skipped.status);
  // Counted before the service is asked, whether the query then succeeds or fails.
  auto counted = client_->QueryData(MakeQueryRequest(
      UnreachableDataSource(), {Query("D", R"({"type":"adhoc","query":"level=error"})"),
                                Query("E", R"({"type":"saved","savedSearchId":"s-1"})"),
                                Query("F", R"({"type":"saved","savedSearchId":" "})")}));
  ASSERT_TRUE(counted.status.ok()) << Describe(counted.status);
  EXPECT_EQ(counted.response.responses_size(), 3);

  const std::string after = metrics();
  // Only D adds to this series: A does not decode and B is blank, so neither counts although both
  // were sent.
  EXPECT_EQ(Sample(after, adhoc), Sample(before, adhoc) + 1) << after;
  // Both E and F count. F's id is a single blank, which is not the same as an absent id: C, with
  // no id, was skipped.
  EXPECT_EQ(Sample(after, saved), Sample(before, saved) + 2) << after;
}

// The near misses matter most: a trailing slash and a different first letter must not reach the
// savedSearchIds route.
TEST_F(PluginTest, UnknownResourcePathsGet404) {
  for (std::string path : {"nope", "savedSearchIds/", "saved/searches", "SavedSearchIds"}) {
    SCOPED_TRACE(path);
    ResourceCall desc;
    desc.path = path;
    // The URL carries a query string and the path does not. The 404 has to come out the same with
    // parameters present.
    desc.url = path + "?from=1";
    auto r = client_->CallResource(MakeResourceRequest(UnreachableDataSource(), desc));
    ASSERT_TRUE(r.status.ok()) << Describe(r.status);
    EXPECT_EQ(r.code, 404);
    // The body is compared whole, including the newline at its end.
    EXPECT_EQ(r.body, "404 page not found\n");
    // Grafana canonicalises header names, so only their letters count.
    std::map<std::string, std::vector<std::string>> headers;
    for (const auto& [name, values] : r.headers) {
      headers[grafana::ascii::ToLower(name)] = values;
    }
    // std::map sorts by key, so content-type comes before x-content-type-options whatever order
    // the plugin sent. ElementsAre also fails on a third header.
    EXPECT_THAT(headers, ElementsAre(std::pair{std::string("content-type"), std::vector<std::string>{"text/plain; charset=utf-8"}},
                                     std::pair{std::string("x-content-type-options"), std::vector<std::string>{"nosniff"}}));
  }
}

// Follows one data source from broken to repaired settings. CheckHealth reports the problem inside
// a successful reply, while QueryData and CallResource fail as gRPC calls.
TEST_F(PluginTest, UndecodableSettingsFailEveryCallUntilFixed) {
  DataSourceConfig ds = UnreachableDataSource();
  // Kept so that the repair below restores exactly the settings that work.
  const std::string good = ds.json_data;
  // queryTimeoutSec is a JSON string here, "30", instead of a number. The text is still valid
  // JSON, so it is the decoding into settings that fails, not the parsing.
  ds.json_data = R"({"quarloOrgBaseUrl":"http://127.0.0.1:9","queryTimeoutSec":"30"})";
  ds.last_updated_ms = 100;

  auto health = client_->CheckHealth(MakeHealthRequest(ds));
  ASSERT_TRUE(health.status.ok()) << Describe(health.status);
  EXPECT_EQ(health.response.status(), pluginv2::CheckHealthResponse::ERROR);
  EXPECT_THAT(health.response.message(), StartsWith(std::string(kBadSettings)));

  // This blank query would get an empty frame under good settings, so the failure can only come
  // from the settings.
  auto query = client_->QueryData(MakeQueryRequest(ds, {Query("A", R"({"type":"adhoc","query":" "})")}));
  EXPECT_FALSE(query.status.ok()) << "a data request must fail as a whole";
  EXPECT_THAT(query.status.error_message(), HasSubstr(std::string(kBadSettings)));

  ResourceCall desc;
  desc.path = "savedSearchIds";
  auto resource = client_->CallResource(MakeResourceRequest(ds, desc));
  EXPECT_FALSE(resource.status.ok()) << "a resource call must fail";
  // The resource reply is a stream; no message of it may arrive before the error.
  EXPECT_EQ(resource.messages, 0u);

  // Saved again, fixed: the next call creates the instance.
  ds.json_data = good;
  // The update time moves from 100 to 200 along with the content, as it does when settings are
  // saved.
  ds.last_updated_ms = 200;
  health = client_->CheckHealth(MakeHealthRequest(ds));
  ASSERT_TRUE(health.status.ok()) << Describe(health.status);
  // Only the settings error has to be gone. The service is still unreachable, so the health check
  // may report another problem.
  EXPECT_THAT(health.response.message(), Not(StartsWith(std::string(kBadSettings))));
  query = client_->QueryData(MakeQueryRequest(ds, {Query("A", R"({"type":"adhoc","query":" "})")}));
  ASSERT_TRUE(query.status.ok()) << Describe(query.status);
  ExpectEmptyResults(query.response.responses().at("A"), "A");

  // Stopped before the logs are read, so that no line can still be on its way when they are
  // counted.
  plugin_->Stop();
  // One line means two things: the three failed calls created no instance, and the health check
  // and query after the repair shared one.
  EXPECT_EQ(CountLogs(plugin_->Logs(), "Datasource instance created"), 1u);
}

// Reads the life of the instances from the log. Calls with unchanged settings must leave no line,
// so the exact list of events also proves reuse.
TEST_F(PluginTest, SettingsOrConfigChangesCreateNewInstances) {
  DataSourceConfig ds = UnreachableDataSource();
  auto call = [&] {
    // A saved query without an id is never run, yet the call still needs an instance, which is
    // what this test is after.
    auto r = client_->QueryData(MakeQueryRequest(ds, {Query("A", R"({"type":"saved"})")}));
    ASSERT_TRUE(r.status.ok()) << Describe(r.status);
  };
  call();                      // created
  call();                      // kept
  ds.last_updated_ms = 2;      // settings saved again
  call();
  ds.grafana_config["GF_SQL_ROW_LIMIT"] = "1000";  // Grafana's configuration changed
  call();
  call();                      // kept
  // Only the id changes; the update time and configuration stay as they were, so the new key alone
  // must lead to a new instance.
  ds.id = 7;                   // another data source
  call();

  plugin_->Stop();
  std::vector<std::string> events;
  for (const LogLine& l : plugin_->Logs()) {
    if (l.message.starts_with("Datasource instance")) {
      // A line without a key is recorded as "<no key>", so the comparison below fails with a
      // readable list instead of a null dereference.
      const std::string* key = l.Find("key");
      events.push_back(l.message + " " + (key ? *key : "<no key>"));
    }
  }
  // Seven calls give six events: the first creates, the third and fourth each give an update and a
  // creation, and the seventh creates under key 7. The second, fifth and sixth leave nothing for
  // data source 1, and id 7 needs no update line because it had no instance.
  EXPECT_THAT(events, ElementsAre("Datasource instance created 1##",
                                  "Datasource instance needs update: datasource settings changed 1##",
                                  "Datasource instance created 1##",
                                  "Datasource instance needs update: config changed 1##",
                                  "Datasource instance created 1##",
                                  "Datasource instance created 7##"));
}

TEST_F(PluginTest, ConcurrentDataRequestsGetTheirOwnAnswers) {
  constexpr int kThreads = 4, kRounds = 5;
  // Holds the threads until all four have arrived, so that their requests overlap instead of
  // running one after another.
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  // Sized before the threads start and never resized. Thread t writes only to failures[t], so no
  // lock is needed.
  std::vector<std::string> failures(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int round = 0; round < kRounds; ++round) {
        // The refIds carry thread and round, such as "T2R3-bad", so an answer delivered to the
        // wrong caller cannot pass for the right one.
        const std::string bad = "T" + std::to_string(t) + "R" + std::to_string(round) + "-bad";
        const std::string empty = "T" + std::to_string(t) + "R" + std::to_string(round) + "-empty";
        auto r = client_->QueryData(MakeQueryRequest(
            UnreachableDataSource(), {Query(bad, "{"), Query(empty, R"({"type":"adhoc","query":""})")}));
        if (!r.status.ok()) {
          failures[t] += bad + ": " + Describe(r.status) + "\n";
          continue;
        }
        const auto& m = r.response.responses();
        // The contains checks stand before the at calls on purpose: || stops at the first true
        // part, so at is reached only for keys that exist.
        if (m.size() != 2 || !m.contains(bad) || !m.contains(empty) || m.at(bad).status() != 400 ||
            m.at(empty).status() != 200 || m.at(empty).frames_size() != 1) {
          failures[t] += bad + ": wrong answer " + r.response.ShortDebugString() + "\n";
        }
      }
    });
  }
  // The failure texts may be read only after the joins; the checks are made here, on the main
  // thread.
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_THAT(failures[t], IsEmpty()) << "thread " << t;
}

TEST_F(PluginTest, RequestOver16MiBIsRefusedAndThePluginLivesOn) {
  // Padding in a member the query model ignores, so nothing large is logged.
  auto padded = [](size_t bytes) { return R"({"type":"none","pad":")" + std::string(bytes, 'a') + R"("})"; };
  // 16 << 20 is 16'777'216 bytes of padding alone. The JSON around it and the rest of the request
  // push the message over the limit.
  auto over = client_->QueryData(MakeQueryRequest(UnreachableDataSource(), {Query("A", padded(16u << 20))}));
  EXPECT_EQ(over.status.error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED) << Describe(over.status);

  // Refusing the message must not end the process or its health service; the query further down
  // then shows that data requests work too.
  auto serving = plugin_->Ping();
  ASSERT_TRUE(serving.has_value()) << serving.error().message();
  EXPECT_EQ(*serving, grpc::health::v1::HealthCheckResponse::SERVING);

  // 15 << 20 is 15'728'640 bytes, which leaves 1 MiB for the rest of the message. Together with
  // the refused request this brackets the limit from both sides.
  auto under = client_->QueryData(MakeQueryRequest(UnreachableDataSource(), {Query("B", padded(15u << 20))}));
  ASSERT_TRUE(under.status.ok()) << Describe(under.status);
  ExpectEmptyResults(under.response.responses().at("B"), "B");
}

}  // namespace
}  // namespace plugin_process
