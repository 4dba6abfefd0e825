// The three service endpoints against the simulated service: result pages
// (plain, through a sink, a multi-megabyte one read into a frame as it
// arrives, and the failures of the query request), job cancellation with
// safe paths, and the saved-search list with its failure forms.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "grafana/frame.h"
#include "quarlo/frame_builder.h"
#include "quarlo/service_errors.h"
#include "quarlo_testing/plain_page.h"
#include "search_fixture.h"

namespace search_test {
namespace {

using quarlo::RequestParams;

class EndpointsTest : public SearchFixture {};

// Reads a result page, its events kept in `events` when given.
grafana::Result<quarlo::SearchQueryResult> ReadPage(quarlo::SearchAPI& api, const RequestParams& params,
                                                    std::vector<quarlo::JsonValue>* events = nullptr) {
  quarlo_testing::EventCollector collector;
  auto page = RunQueryAndGetResults(api, params, &collector);
  if (events != nullptr) *events = std::move(collector.events());
  return page;
}

TEST_F(EndpointsTest, ResultPageOfACompletedJob) {
  StartSim({.args = {"--events", "25", "--job-delay-ms", "0"}});
  auto api = Api(sim_->base_url());
  RequestParams params{{"query", {"*"}}, {"offset", {"0"}}, {"limit", {"10000"}}};
  std::vector<quarlo::JsonValue> events;
  auto page = ReadPage(*api, params, &events);
  ASSERT_TRUE(page.has_value()) << page.error().message();
  EXPECT_EQ(page->Header.Find("job")->Find("id")->as_string(), "job-1");
  EXPECT_EQ(page->Header.Find("job")->Find("status")->as_string(), "completed");
  EXPECT_TRUE(page->Header.Find("isFinished")->as_bool());
  EXPECT_EQ(page->Header.Find("totalEventCount")->as_number(), 25);
  ASSERT_EQ(events.size(), 25u);
  for (const auto& e : events) {
    ASSERT_TRUE(e.is_object());
    EXPECT_NE(e.Find("_time"), nullptr);
  }

  // The next slice, by job id.
  RequestParams next{{"jobId", {"job-1"}}, {"offset", {"20"}}, {"limit", {"10000"}}};
  auto rest = ReadPage(*api, next, &events);
  ASSERT_TRUE(rest.has_value()) << rest.error().message();
  EXPECT_EQ(events.size(), 5u);
  EXPECT_EQ(Requests().back().query, "jobId=job-1&limit=10000&offset=20");
}

TEST_F(EndpointsTest, ResultPageThroughASink) {
  StartSim({.args = {"--events", "40"}});
  struct CountingSink : quarlo::PageEventSink {
    bool WantEvents(const quarlo::JsonValue& header) override {
      finished = header.Find("isFinished") && header.Find("isFinished")->as_bool();
      return true;
    }
    simdjson::error_code OnEvent(simdjson::ondemand::object& event) override {
      quarlo::JsonValue v;
      if (auto e = quarlo::ReadJsonObject(event, 1, &v)) return e;
      ++events;
      return simdjson::SUCCESS;
    }
    void OnEmptyEvent() override { ++events; }
    bool finished = false;
    int events = 0;
  } sink;
  auto api = Api(sim_->base_url());
  auto page = RunQueryAndGetResults(*api, {{"query", {"*"}}, {"offset", {"0"}}, {"limit", {"10000"}}}, &sink);
  ASSERT_TRUE(page.has_value()) << page.error().message();
  EXPECT_TRUE(sink.finished);
  EXPECT_EQ(sink.events, 40);
}

// Each row: the simulator's configuration and a fault for the page, and the
// whole failure (or its start, where the line is cut at a byte the
// simulator picks).
TEST_F(EndpointsTest, MalformedPagesFailWithTheLine) {
  StartSim();
  auto api = Api(sim_->base_url());
  RequestParams params{{"query", {"*"}}, {"offset", {"0"}}, {"limit", {"10000"}}};
  const std::string on_page = R"({"path":")" + std::string(kQueryPath) + R"(","times":1,)";
  struct {
    std::string name;
    std::string config;
    std::string fault;  // members, or "" for none
    std::string want;
    bool prefix_only;
  } cases[] = {
      {"an event that is an array", R"({"events_ndjson":"{\"ok\":1}\n[1,2]\n{\"ok\":2}"})", "",
       "failed to parse json at line 3: [1,2]", false},
      {"a header that is an array", R"({"events_ndjson":"{\"ok\":1}","header_override":"[1]"})", "",
       "failed to parse json at line 1: [1]", false},
      {"a last line cut short", R"({"header_override":null,"events_ndjson":"{\"a\":1}\n{\"b\":\"xyz\"}"})",
       R"("truncate_last_line":true)", "failed to parse json at line 3: {\"b\"", true},
      // A request failure comes back unchanged.
      {"a failed request", "{}", R"("status":404,"body":"{\"message\":\"job not found\"}")", "job not found", false},
  };
  for (const auto& c : cases) {
    Config(c.config);
    if (!c.fault.empty()) Fault(on_page + c.fault + "}");
    auto got = ReadPage(*api, params);
    ASSERT_FALSE(got.has_value()) << c.name;
    if (c.prefix_only) {
      EXPECT_TRUE(got.error().message().starts_with(c.want)) << c.name << ": " << got.error().message();
    } else {
      EXPECT_EQ(got.error().message(), c.want) << c.name;
    }
  }
}

TEST_F(EndpointsTest, HostileBodiesEndInOrderlyFailures) {
  StartSim();
  auto api = Api(sim_->base_url());
  std::string deep_page = "{}\n";
  for (int i = 0; i < 20000; ++i) deep_page += "{\"a\":";
  Fault(R"({"path":")" + std::string(kQueryPath) + R"(","times":1,"status":200,"body":)" + Quoted(deep_page) + "}");
  auto got = ReadPage(*api, {{"query", {"*"}}});
  ASSERT_FALSE(got.has_value());
  // Error texts quote at most the first 4 KiB of what the service sent.
  EXPECT_EQ(got.error().message(), "failed to parse json at line 2: " + quarlo::QuoteBody(deep_page.substr(3)));

  std::string deep_message;
  for (int i = 0; i < 20000; ++i) deep_message += "{\"a\":";
  const std::string error_body = "{\"message\":" + Quoted(deep_message) + "}";
  Fault(R"({"path":")" + std::string(kSavedPath) + R"(","times":1,"status":500,"body":)" + Quoted(error_body) + "}");
  auto saved = LoadSavedSearchIds(*api);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().message(), "failed to load saved search ids: " + quarlo::QuoteBody(deep_message));

  std::string deep_error_object = "{\"name\":\"E\",\"message\":\"m\",\"x\":";
  for (int i = 0; i < 20000; ++i) deep_error_object += "[";
  const std::string error_body2 = "{\"message\":" + Quoted(deep_error_object) + "}";
  Fault(R"({"path":")" + std::string(kSavedPath) + R"(","times":1,"status":500,"body":)" + Quoted(error_body2) + "}");
  saved = LoadSavedSearchIds(*api);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().message(), "failed to load saved search ids: " + quarlo::QuoteBody(deep_error_object));

  // A large page of valid events still reads.
  std::string events;
  for (int i = 0; i < 2000; ++i) events += "{\"i\":" + std::to_string(i) + ",\"pad\":\"" + std::string(500, 'x') + "\"}\n";
  Config("{\"events_ndjson\":" + Quoted(events) + "}");
  std::vector<quarlo::JsonValue> read;
  auto page = ReadPage(*api, {{"query", {"*"}}, {"offset", {"0"}}, {"limit", {"10000"}}}, &read);
  ASSERT_TRUE(page.has_value()) << page.error().message();
  ASSERT_EQ(read.size(), 2000u);
  EXPECT_EQ(read[1999].Find("i")->as_number(), 1999);
}

// The text of event i of the big page: mostly a few hundred bytes, every
// hundredth past the 64 KiB curl reads at a time, so lines end anywhere in
// a read and some span two.
std::string BigPageText(int i) {
  const size_t size = i % 100 == 0 ? 70000 + i : 300 + i % 700;
  return std::string(size, static_cast<char>('a' + i % 26));
}

TEST_F(EndpointsTest, MultiMegabytePageArrivesInTheFrame) {
  StartSim({.args = {"--job-delay-ms", "0"}});
  constexpr int kEvents = 6000;
  std::string events;
  for (int i = 0; i < kEvents; ++i) {
    events += "{\"i\":" + std::to_string(i) + ",\"text\":\"" + BigPageText(i) + "\"}\n";
  }
  ASSERT_GT(events.size(), 4u << 20);
  Config("{\"events_ndjson\":" + Quoted(events) + "}");
  auto api = Api(sim_->base_url());
  grafana::Frame frame("results", "A");
  quarlo::FrameBuilder builder(&frame, "adhoc");
  auto page = RunQueryAndGetResults(*api, {{"query", {"*"}}, {"offset", {"0"}}, {"limit", {"10000"}}}, &builder);
  ASSERT_TRUE(page.has_value()) << page.error().message();
  EXPECT_EQ(page->Header.Find("totalEventCount")->as_number(), kEvents);
  ASSERT_EQ(builder.Commit(kEvents, "completed"), kEvents);

  const grafana::Field* index = nullptr;
  const grafana::Field* text = nullptr;
  for (const grafana::Field& f : frame.fields()) {
    if (f.name() == "i") index = &f;
    if (f.name() == "text") text = &f;
  }
  ASSERT_NE(index, nullptr);
  ASSERT_NE(text, nullptr);
  ASSERT_EQ(index->size(), static_cast<size_t>(kEvents));
  ASSERT_EQ(text->size(), static_cast<size_t>(kEvents));
  for (int i = 0; i < kEvents; ++i) {
    ASSERT_EQ(index->GetFloat64(i), i);
    ASSERT_EQ(text->GetString(i), BigPageText(i)) << "row " << i;
  }
}

// Each row: a fault on the query request and the whole failure text (or its
// start, for the HTTP client's own wording). A failed request says why the
// page is incomplete, so it wins over a bad line that arrived before it; an
// error status is never read as a page.
TEST_F(EndpointsTest, FailedQueryRequestsKeepTheirMessages) {
  StartSim();
  auto api = Api(sim_->base_url());
  struct {
    std::string fault;
    std::string want;
    bool prefix_only;
  } cases[] = {
      {R"("status":404,"body":"{\"message\":\"job not found\"}")", "job not found", false},
      {R"("status":502,"body":"<html>Bad Gateway</html>","content_type":"text/html")",
       "request failed (502): <html>Bad Gateway</html>", false},
      {R"("status":500,"body":"{}\n[1]\n")", "request failed (500): {}\n[1]\n", false},
      {R"("reset":true,"partial_body":12,"body":"{}\n[1]\n{\"a\":1}\n{\"a\":2}\n")", "failed to read response body: ",
       true},
      {R"("reset":true)", "GET request failed: Get \"" + sim_->base_url() + std::string(kQueryPath) + "?", true},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(sim_->Reset().has_value());
    Fault(R"({"path":")" + std::string(kQueryPath) + R"(",)" + c.fault + "}");
    auto got = ReadPage(*api, {{"query", {"*"}}, {"offset", {"0"}}, {"limit", {"10000"}}});
    ASSERT_FALSE(got.has_value()) << c.fault;
    if (c.prefix_only) {
      EXPECT_TRUE(got.error().message().starts_with(c.want)) << c.fault << " gave " << got.error().message();
    } else {
      EXPECT_EQ(got.error().message(), c.want) << c.fault;
    }
  }
}

TEST_F(EndpointsTest, CancelQueryPostsAnEmptyObject) {
  StartSim({.args = {"--job-delay-ms", "60000"}});
  auto api = Api(sim_->base_url());
  auto page = ReadPage(*api, {{"query", {"*"}}, {"offset", {"0"}}, {"limit", {"10000"}}});
  ASSERT_TRUE(page.has_value()) << page.error().message();
  EXPECT_FALSE(page->Header.Find("isFinished")->as_bool());
  ASSERT_TRUE(CancelQuery(*api, "job-1").has_value());
  EXPECT_EQ(Stat("cancels"), 1);
  auto requests = Requests();
  const Recorded& cancel = requests.back();
  EXPECT_EQ(cancel.method, "POST");
  EXPECT_EQ(cancel.path, "/api/v1/m/default_search/search/jobs/job-1/cancel");
  EXPECT_EQ(cancel.query, "");
  EXPECT_EQ(cancel.body, "{}");
  EXPECT_EQ(cancel.Header("content-type"), "application/json");

  auto after = ReadPage(*api, {{"jobId", {"job-1"}}, {"offset", {"0"}}, {"limit", {"10000"}}});
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->Header.Find("job")->Find("status")->as_string(), "canceled");

  auto unknown = CancelQuery(*api, "abc");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().message(), "job not found");
  EXPECT_EQ(Requests().back().path, "/api/v1/m/default_search/search/jobs/abc/cancel");
}

TEST_F(EndpointsTest, CancelQueryKeepsTheJobIdInOneSegment) {
  StartSim();
  auto api = Api(sim_->base_url());
  struct {
    std::string id, segment;
  } cases[] = {
      {"../x", "..%2Fx"},
      {"a/b?c", "a%2Fb%3Fc"},
      {"..", "%2E%2E"},
      {".", "%2E"},
      {"a b#c%", "a%20b%23c%25"},
      {"job-1_A.b~c", "job-1_A.b~c"},
  };
  for (const auto& c : cases) {
    (void)CancelQuery(*api, c.id);
    auto requests = Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().path, "/api/v1/m/default_search/search/jobs/" + c.segment + "/cancel") << c.id;
    EXPECT_EQ(requests.back().query, "") << c.id;
  }
}

// Each row: the saved searches the simulator holds, or a fault answering
// the list, and the ids (nullopt: no list) or the whole failure.
TEST_F(EndpointsTest, SavedSearchIds) {
  StartSim({.args = {"--saved", "a,b"}});
  auto api = Api(sim_->base_url());
  using Ids = std::optional<std::vector<std::string>>;
  const std::string on_list = R"({"path":")" + std::string(kSavedPath) + R"(","times":1,)";
  const std::string prefix = "failed to load saved search ids: ";
  struct {
    std::string name;
    std::string config;  // "" for none
    std::string fault;   // members, or "" for none
    Ids want_ids;
    std::string want_error;  // "" for success
  } cases[] = {
      {"two searches", "", "", std::vector<std::string>{"a", "b"}, ""},
      {"no list", R"({"saved":null})", "", std::nullopt, ""},
      {"an element without an id", R"({"saved":["a",{"name":"no id"}]})", "", std::nullopt,
       prefix + "error while parsing JSON: saved search at index 1 has no id"},
      {"an array", "", R"("status":200,"body":"[1]")", std::nullopt,
       prefix + "error while parsing JSON: json: cannot unmarshal array into Go value of type savedSearchList"},
      {"the key in another case", "", R"("status":200,"body":"{\"Items\":[{\"id\":\"z\"}]}")",
       std::vector<std::string>{"z"}, ""},
      {"an error status", "", R"("status":500,"body":"oops")", std::nullopt, prefix + "request failed (500): oops"},
  };
  for (const auto& c : cases) {
    if (!c.config.empty()) Config(c.config);
    if (!c.fault.empty()) Fault(on_list + c.fault + "}");
    auto ids = LoadSavedSearchIds(*api);
    if (c.want_error.empty()) {
      ASSERT_TRUE(ids.has_value()) << c.name << ": " << ids.error().message();
      EXPECT_EQ(*ids, c.want_ids) << c.name;
      EXPECT_EQ(Requests().back().query, "") << c.name;
    } else {
      ASSERT_FALSE(ids.has_value()) << c.name;
      EXPECT_EQ(ids.error().message(), c.want_error) << c.name;
    }
  }
}

}  // namespace
}  // namespace search_test
