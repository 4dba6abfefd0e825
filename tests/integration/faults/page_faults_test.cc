// Faults of the service's answer to one query: no service at all, a result
// page whose connection is reset mid-body, one whose last line is cut, one
// that trickles in, an HTML error page and an HTML page with status 200.
// Each ends its own query with the matching error; the other queries of the
// request, a concurrent request on the same instance and one on another
// instance get their full frames, and the plugin goes on serving.
#include "faults_fixture.h"

namespace faults_test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST_F(FaultsTest, PageFaultsFailOnlyTheirQuery) {
  struct Case {
    const char* name;
    std::string fault;  // members added to path, method and the victim's query text
    std::string error;  // the whole error, or its stable start when `prefix`
    bool prefix;
  } cases[] = {
      {"connection reset mid-body", R"("reset":true,"partial_body":300)", "failed to read response body: ", true},
      // 20 events after the header: the cut line is line 21.
      {"truncated last line", R"("truncate_last_line":true)", "failed to parse json at line 21: {", true},
      {"5xx with an HTML body",
       R"("status":502,"content_type":"text/html","body":"<html><body><h1>502 Bad Gateway</h1></body></html>")",
       "request failed (502): <html><body><h1>502 Bad Gateway</h1></body></html>", false},
      {"200 that is not NDJSON",
       R"("status":200,"content_type":"text/html","body":"<!DOCTYPE html>\n<html><body>maintenance</body></html>\n")",
       "failed to parse json at line 1: <!DOCTYPE html>", false},
  };
  const DataSourceConfig ds = DataSource(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(sim_->Reset().has_value());
    Neighbours neighbours;
    QueryResult r = SendPastVictimFault(ds, c.fault, &neighbours);
    const std::string error = ErrorOf(r, "VICTIM");
    if (c.prefix) {
      EXPECT_THAT(error, StartsWith(c.error));
      EXPECT_GT(error.size(), c.error.size()) << "the lower message is missing";
    } else {
      EXPECT_EQ(error, c.error);
    }
    ExpectFullFrame(r, "BEFORE");
    ExpectFullFrame(r, "AFTER");
    ExpectNeighboursFine(neighbours);
    EXPECT_EQ(Count("GET", kQueryPath, "query=victim"), 1u) << "a failed fetch is not retried";
    EXPECT_EQ(Count("POST", "/api/v1/m/default_search/search/jobs/job-1/cancel"), 0u)
        << "a failed fetch does not cancel the job";
    ExpectHealthy(ds);
  }
}

TEST_F(FaultsTest, ConnectionRefusedFailsEachQueryOfThatDataSource) {
  const std::string dead_url = plugin_process::UnreachableBaseUrl();
  const DataSourceConfig dead = DataSource(3, std::nullopt, dead_url);
  const std::string refused_start =
      "failed to add Authorization: login http error: Post \"" + dead_url + "/api/v1/auth/login\": ";
  QueryCall cannot_run = Adhoc("BLANK", " ");
  auto request = Send(dead, {Adhoc("ADHOC", "level=info"), cannot_run, Adhoc("AGAIN", "level=warn")});
  auto same = Send(dead, {Adhoc("SAME", "level=error")});
  auto other = Send(DataSource(2), {Adhoc("OTHER", "level=error")});

  QueryResult r = request.get();
  for (const char* ref : {"ADHOC", "AGAIN"}) {
    const std::string error = ErrorOf(r, ref);
    EXPECT_THAT(error, StartsWith(refused_start)) << ref;
    EXPECT_THAT(error, HasSubstr("connect")) << ref << ": the client's reason is missing";
  }
  auto blank = r.response.responses().find("BLANK");
  ASSERT_NE(blank, r.response.responses().end());
  EXPECT_EQ(blank->second.status(), 200) << "a query that cannot run needs no service";
  EXPECT_EQ(blank->second.frames_size(), 1);
  EXPECT_THAT(ErrorOf(same.get(), "SAME"), StartsWith(refused_start));
  ExpectFullFrame(other.get(), "OTHER");

  auto health = client_->CheckHealth(MakeHealthRequest(dead));
  ASSERT_TRUE(health.status.ok()) << plugin_process::Describe(health.status);
  EXPECT_EQ(health.response.status(), pluginv2::CheckHealthResponse::ERROR);
  EXPECT_THAT(health.response.message(), StartsWith("failed to load saved search ids: " + refused_start));
  ExpectHealthy(DataSource(2));
}

// An answer that trickles in at one byte a second is ended by the query
// time-out (2 s) all the same. Each row, on a fresh plugin and simulator:
// which request trickles, how the victim fails (whole text, or its start for
// the HTTP library's wording), and whether a job was named that must then be
// cancelled.
struct DripCase {
  std::string name;
  std::string query_contains;
  std::string want;
  bool prefix_only;
  bool job_cancelled;
};

class DrippingTest : public FaultsTest, public testing::WithParamInterface<DripCase> {};

TEST_P(DrippingTest, AnswerEndsAtTheQueryTimeOut) {
  const DripCase& c = GetParam();
  Fault(R"({"path":")" + std::string(kQueryPath) + R"(","query_contains":")" + c.query_contains +
        R"(","drip_bytes_per_s":1})");
  const DataSourceConfig ds = DataSource(1, 2);
  if (c.job_cancelled) {
    StuckVictim victim = StartStuckVictim(ds);
    ExpectTimedOutAlone(victim);
    EXPECT_TRUE(AwaitRequest("POST", kCancelJob1)) << "the timed-out job was not cancelled";
  } else {
    auto request = Send(ds, {Adhoc("VICTIM", std::string(kVictim)), Adhoc("AFTER", "level=warn")});
    Neighbours neighbours = StartNeighbours(ds);
    ASSERT_EQ(request.wait_for(seconds(10)), std::future_status::ready) << "the query hangs in the slow page";
    QueryResult r = request.get();
    if (c.prefix_only) {
      EXPECT_THAT(ErrorOf(r, "VICTIM"), StartsWith(c.want));
    } else {
      EXPECT_EQ(ErrorOf(r, "VICTIM"), c.want);
    }
    ExpectFullFrame(r, "AFTER");
    ExpectNeighboursFine(neighbours);
  }
  ExpectHealthy(ds);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, DrippingTest,
    testing::Values(
        // The job runs; from its first poll on, every answer trickles in.
        DripCase{"Poll", "jobId=job-1&", std::string(kTimedOut), false, true},
        // The page that would name the job trickles in: no job to cancel.
        DripCase{"FirstPage", "query=victim", "failed to read response body: ", true, false}),
    [](const testing::TestParamInfo<DripCase>& info) { return info.param.name; });

}  // namespace
}  // namespace faults_test
