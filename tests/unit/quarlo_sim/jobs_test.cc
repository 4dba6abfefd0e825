// Search jobs of the simulator: starting a job, paging through its events,
// a job that is still running, cancellation and saved searches.
#include <set>
#include <string>

#include "sim_test_util.h"

namespace testing_support {
namespace {

constexpr char kQuery[] = "/api/v1/m/default_search/search/query";

struct Page {
  int status = 0;
  std::string body;
  std::vector<std::string> lines;
};

class SimJobsTest : public SimFixture {
 protected:
  void SetUp() override {
    // The simulator has to be started first, because Authorized() logs in through sim_.
    StartSim({.args = {"--events", "25", "--seed", "7", "--saved", "s1,s2"}});
    auth_ = Authorized();
  }
  // A request that gets no answer marks the test as failed but still returns a page, with status 0
  // and no lines. Callers therefore check the status or the line count before they index lines.
  Page Get(const std::string& path_and_query) {
    Page page;
    auto res = client_->Get(path_and_query, auth_);
    EXPECT_TRUE(res) << path_and_query;
    if (!res) return page;
    page.status = res->status;
    page.body = res->body;
    page.lines = PageLines(res->body);
    return page;
  }
  // A failed call is read as an empty object, so it ends like a missing counter: the test is
  // marked as failed and -1 is returned.
  int64_t Stat(const char* name) {
    auto stats = sim_->Stats();
    EXPECT_TRUE(stats.has_value());
    auto parsed = ParseJson(stats.value_or("{}"));
    int64_t v = -1;
    EXPECT_EQ(parsed.root[name].get_int64().get(v), simdjson::SUCCESS) << name;
    return v;
  }

  httplib::Headers auth_;
};

TEST_F(SimJobsTest, PagesThroughAllEventsOfACompletedJob) {
  const int64_t earliest = 1700000000, latest = 1700003600;
  Page first = Get(std::string(kQuery) + "?earliest=" + std::to_string(earliest) + "&latest=" +
                   std::to_string(latest) + "&limit=10&offset=0&query=level%3DERROR");
  ASSERT_EQ(first.status, 200) << first.body;
  ASSERT_FALSE(first.lines.empty());
  EXPECT_EQ(first.lines[0], R"({"job":{"id":"job-1","status":"completed"},"isFinished":true,"totalEventCount":25})");
  EXPECT_EQ(first.body.back(), '\n');

  std::set<std::string> seen;
  // A failed ASSERT in here leaves only the lambda, so the test goes on with the next page.
  auto take = [&](const Page& page, size_t expected) {
    ASSERT_EQ(page.lines.size(), expected + 1) << page.body;
    for (size_t i = 1; i < page.lines.size(); ++i) {
      auto event = ParseJson(page.lines[i]);
      ASSERT_EQ(event.error, simdjson::SUCCESS) << page.lines[i];
      double t = 0;
      ASSERT_EQ(event.root["_time"].get_double().get(t), simdjson::SUCCESS) << page.lines[i];
      EXPECT_GE(t, earliest);
      EXPECT_LE(t, latest);
      EXPECT_TRUE(event.root["host"].is_string());
      EXPECT_TRUE(event.root["http"].is_object());
      seen.insert(page.lines[i]);
    }
  };
  take(first, 10);
  take(Get(std::string(kQuery) + "?jobId=job-1&limit=10&offset=10"), 10);
  take(Get(std::string(kQuery) + "?jobId=job-1&limit=10&offset=20"), 5);
  // An offset equal to the total is no error; it gives the header without events.
  take(Get(std::string(kQuery) + "?jobId=job-1&limit=10&offset=25"), 0);
  // The set drops equal lines, so 10 + 10 + 5 reaches 25 only if no page overlaps another.
  EXPECT_EQ(seen.size(), 25u) << "pages must not repeat events";
  // Queries that carry a jobId read the existing job and start none.
  EXPECT_EQ(Stat("jobs_created"), 1);
}

TEST_F(SimJobsTest, RunningJobAnswersHeaderOnlyAndCancelEndsIt) {
  // Ten minutes of delay keep the job running for the whole test.
  ASSERT_TRUE(sim_->Config(R"({"job_delay_ms":600000})").has_value());
  Page running = Get(std::string(kQuery) + "?queryId=s2&offset=0&limit=10000");
  ASSERT_EQ(running.status, 200) << running.body;
  ASSERT_EQ(running.lines.size(), 1u) << running.body;
  EXPECT_EQ(running.lines[0], R"({"job":{"id":"job-1","status":"running"},"isFinished":false,"totalEventCount":-1})");

  auto cancel = client_->Post("/api/v1/m/default_search/search/jobs/job-1/cancel", auth_, "{}", "application/json");
  ASSERT_TRUE(cancel);
  EXPECT_EQ(cancel->status, 200);
  EXPECT_EQ(cancel->body, "{}");
  Page after = Get(std::string(kQuery) + "?jobId=job-1&offset=0&limit=10000");
  ASSERT_EQ(after.lines.size(), 1u) << after.body;
  EXPECT_NE(after.lines[0].find(R"("status":"canceled")"), std::string::npos) << after.lines[0];

  auto unknown = client_->Post("/api/v1/m/default_search/search/jobs/job-9/cancel", auth_, "{}", "application/json");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 404);
  EXPECT_EQ(unknown->body, R"({"message":"job not found"})");
  // The cancel for the unknown job-9 is counted too, although it was answered with 404.
  EXPECT_EQ(Stat("cancels"), 2);
}

TEST_F(SimJobsTest, SavedSearchesAreListedAndUnknownOnesRejected) {
  Page saved = Get("/api/v1/m/default_search/search/saved");
  ASSERT_EQ(saved.status, 200);
  auto list = ParseJson(saved.body);
  ASSERT_EQ(list.error, simdjson::SUCCESS) << saved.body;
  auto items = Elements(list.root["items"]);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(Text(items[0]["id"]), "s1");
  EXPECT_EQ(Text(items[1]["id"]), "s2");

  Page unknown = Get(std::string(kQuery) + "?queryId=nope&offset=0&limit=10");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body, R"({"message":"saved search not found"})");
  // A query refused for its unknown saved search leaves no job behind.
  EXPECT_EQ(Stat("jobs_created"), 0);
}

TEST_F(SimJobsTest, PageLimitCapsEveryPageWhateverTheTotalSays) {
  ASSERT_TRUE(sim_->Config(R"({"page_limit":2,"total_event_count":1e18})").has_value());
  // The first query starts job-1, which the other two read, so their order matters.
  for (const std::string query : {"?query=x&offset=0&limit=10000", "?jobId=job-1&offset=7&limit=10000",
                                  "?jobId=job-1&offset=24&limit=10000"}) {
    SCOPED_TRACE(query);
    Page page = Get(std::string(kQuery) + query);
    ASSERT_EQ(page.status, 200) << page.body;
    ASSERT_FALSE(page.lines.empty());
    EXPECT_EQ(page.lines[0], R"({"job":{"id":"job-1","status":"completed"},"isFinished":true,"totalEventCount":1e18})");
    // 25 events: two a page, one left at offset 24.
    EXPECT_EQ(page.lines.size() - 1, query.find("offset=24") != std::string::npos ? 1u : 2u);
  }
  EXPECT_FALSE(sim_->Config(R"({"page_limit":-1})").has_value());
}

TEST_F(SimJobsTest, ConfiguredEventsAndHeaderOverridesAreSentVerbatim) {
  // The given lines replace the 25 generated events. An array and an object with a repeated key
  // pass unchanged, and so does a total of 2.9 that is no whole number.
  ASSERT_TRUE(sim_->Config(R"({"events_ndjson":"{\"a\":1}\n[1,2]\n{\"a\":1,\"a\":2}\n",)"
                           R"("total_event_count":2.9,"header_extra":{"extra":{"k":null}}})")
                  .has_value());
  Page page = Get(std::string(kQuery) + "?query=x&offset=0&limit=10000");
  ASSERT_EQ(page.status, 200);
  const std::vector<std::string> expected = {
      R"({"job":{"id":"job-1","status":"completed"},"isFinished":true,"totalEventCount":2.9,"extra":{"k":null}})",
      R"({"a":1})", "[1,2]", R"({"a":1,"a":2})"};
  // Lines are compared as text, since parsing could hide a changed member order or a lost
  // duplicate.
  EXPECT_EQ(page.lines, expected);
}

}  // namespace
}  // namespace testing_support
