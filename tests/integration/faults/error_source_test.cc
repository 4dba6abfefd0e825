// Each way a query fails, through the real plugin: the service's failures
// (an HTTP status, a job that fails or never finishes, an answer that cannot
// be read, a connection that fails) carry the error source "downstream", the
// plugin's own (a query document it cannot use) "plugin"; the status stays 400.
#include "faults_fixture.h"

namespace faults_test {
namespace {

struct SourceCase {
  std::string name;
  std::string fault;   // aimed at the first fetch of the search "victim", or ""
  std::string config;  // applied to the simulator first, or ""
  std::string query;   // the query document, or "" for the search "victim"
  std::string error;   // the start of the expected error text
  std::string source;
};

TEST_F(FaultsTest, FailuresCarryTheirErrorSource) {
  const std::string victim_fetch =
      R"({"path":")" + std::string(kQueryPath) + R"(","method":"GET","query_contains":"query=victim",)";
  const std::vector<SourceCase> cases = {
      {"HTTP status", victim_fetch + R"("status":503,"body":"{\"message\":\"service down\"}"})", "", "",
       "service down", "downstream"},
      {"failed job", "", R"({"job_status":"failed"})", "", "Job job-1 ended with status failed", "downstream"},
      {"unreadable header", "", R"({"header_override":"[1]"})", "", "", "downstream"},
      {"cut answer", victim_fetch + R"("reset":true,"partial_body":10})", "", "", "", "downstream"},
      {"bad query document", "", "", R"({"type":"adhoc","query":"x","format":"csv"})",
       R"(failed to unmarshal QuarloQuery: invalid query format "csv": use "table", "logs" or "time_series")", "plugin"},
      {"unreadable query document", "", "", R"({"type":)", "failed to unmarshal QuarloQuery: ", "plugin"},
  };
  const DataSourceConfig ds = DataSource(1);
  for (const SourceCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(sim_->Reset().has_value());
    if (!c.config.empty()) Config(c.config);
    if (!c.fault.empty()) Fault(c.fault);
    QueryCall q = Adhoc("VICTIM", std::string(kVictim));
    if (!c.query.empty()) q.json = c.query;
    QueryResult r = Send(ds, {q}).get();
    EXPECT_THAT(ErrorOf(r, "VICTIM"), ::testing::StartsWith(c.error));
    EXPECT_EQ(r.response.responses().at("VICTIM").errorsource(), c.source);
    Config(R"({"job_status":"completed","header_override":null})");
  }
}

TEST_F(FaultsTest, UnreachableServiceAndTimeOutAreDownstream) {
  DataSourceConfig nowhere = plugin_process::UnreachableDataSource();
  nowhere.id = 9;
  nowhere.uid = "unreachable";
  QueryResult unreachable = Send(nowhere, {Adhoc("VICTIM", "x")}).get();
  EXPECT_THAT(ErrorOf(unreachable, "VICTIM"), ::testing::HasSubstr("failed to add Authorization"));
  EXPECT_EQ(unreachable.response.responses().at("VICTIM").errorsource(), "downstream");

  StuckVictim victim = StartStuckVictim(DataSource(1, 2));
  ASSERT_EQ(victim.request.wait_for(seconds(10)), std::future_status::ready);
  QueryResult r = victim.request.get();
  EXPECT_EQ(ErrorOf(r, "VICTIM"), kTimedOut);
  EXPECT_EQ(r.response.responses().at("VICTIM").errorsource(), "downstream");
  // A query that succeeds has no error source.
  EXPECT_EQ(r.response.responses().at("AFTER").errorsource(), "");
  ExpectNeighboursFine(victim.neighbours);
}

}  // namespace
}  // namespace faults_test
