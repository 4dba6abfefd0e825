// The fixture of the fault tests: the real plugin under the test host (with
// its exit and secret checks, plugin_process/plugin_fixture.h) and a simulated
// service with 20 events per search. A fault is aimed at one "victim" query
// through the search text "victim" (or its job's id), while neighbours run
// beside it: other queries of the same data request, a second data request
// on the same data source instance and one on another instance. The victim
// must end with its own error and every neighbour with its full frame.
#pragma once

#include <gmock/gmock.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "../search/search_fixture.h"
#include "../plugin_process/plugin_fixture.h"
#include "grafana_testing/arrow_reader.h"
#include "process_stats.h"
#include "sim_process.h"

namespace faults_test {

// Peak figures are bounded only in plain builds: a sanitizer's allocator
// (its quarantine, red zones and shadow memory) holds far more than the
// plugin does, so there they are printed but not checked.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kPeakMemoryChecked = false;
#else
inline constexpr bool kPeakMemoryChecked = true;
#endif

using namespace plugin_host;
using std::chrono::milliseconds;
using std::chrono::seconds;

inline constexpr size_t kEvents = 20;
inline constexpr std::string_view kQueryPath = search_test::kQueryPath;
// The search text that faults aim at ("query=victim..." in the first fetch).
inline constexpr std::string_view kVictim = "victim";
// The victim's job never finishes; with a 2 s maximum its query ends so.
inline constexpr std::string_view kTimedOut =
    "Job job-1 still not finished after 2s (status=running). Consider using a scheduled search to speed this up. "
    "https://docs.quarlo.cloud/search/scheduled-searches/";
inline constexpr std::string_view kCancelJob1 = "/api/v1/m/default_search/search/jobs/job-1/cancel";

using QueryResult = CallResult<pluginv2::QueryDataResponse>;

inline QueryCall Adhoc(std::string ref_id, std::string text) {
  QueryCall q;
  q.ref_id = std::move(ref_id);
  q.json = R"({"type":"adhoc","query":")" + text + R"("})";
  const auto now = std::chrono::duration_cast<milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  q.from_ms = now.count() - 3'600'000;
  q.to_ms = now.count();
  return q;
}

// The error of `ref_id`, after checking that it is an error response.
inline std::string ErrorOf(const QueryResult& r, const std::string& ref_id) {
  EXPECT_TRUE(r.status.ok()) << plugin_process::Describe(r.status);
  auto it = r.response.responses().find(ref_id);
  if (it == r.response.responses().end()) {
    ADD_FAILURE() << "no response for " << ref_id;
    return "";
  }
  EXPECT_EQ(it->second.status(), 400) << ref_id;
  EXPECT_EQ(it->second.frames_size(), 0) << ref_id;
  return it->second.error();
}

// Expects the full results frame of `ref_id`: status 200, no error, all rows.
inline void ExpectFullFrame(const QueryResult& r, const std::string& ref_id) {
  SCOPED_TRACE("query " + ref_id);
  ASSERT_TRUE(r.status.ok()) << plugin_process::Describe(r.status);
  auto it = r.response.responses().find(ref_id);
  ASSERT_NE(it, r.response.responses().end());
  EXPECT_EQ(it->second.status(), 200) << it->second.error();
  EXPECT_THAT(it->second.error(), ::testing::IsEmpty());
  ASSERT_EQ(it->second.frames_size(), 1);
  auto file = grafana::ReadArrowFile(it->second.frames(0));
  ASSERT_TRUE(file.has_value()) << file.error().message();
  EXPECT_EQ(file->frame.name(), "results");
  EXPECT_EQ(file->frame.rows(), kEvents);
  EXPECT_GT(file->frame.fields().size(), 5u);
}

class FaultsTest : public plugin_process::PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    if (HasFatalFailure()) return;
    auto sim =
        testing_support::SimProcess::Start({.args = {"--events", std::to_string(kEvents), "--job-delay-ms", "0"}});
    ASSERT_TRUE(sim.has_value()) << sim.error().message();
    sim_ = std::move(*sim);
    audit_.AddTokensOf(sim_.get());
  }

  void TearDown() override {
    PluginTest::TearDown();
    // The plugin wrote its Debug lines, so the secret audit saw them.
    if (plugin_) {
      EXPECT_GT(plugin_process::CountLogs(plugin_->Logs(), "http GET"), 0u) << "no Debug line was written";
    }
  }

  // Data source `id` on the simulator (or on `url`), with a query time-out.
  DataSourceConfig DataSource(int64_t id, std::optional<double> timeout_sec = std::nullopt,
                              std::string url = "") const {
    DataSourceConfig ds;
    ds.id = id;
    ds.uid = "faults-" + std::to_string(id);
    ds.json_data = R"({"quarloOrgBaseUrl":")" + (url.empty() ? sim_->base_url() : url) + R"(","clientId":")" +
                   std::string(testing_support::kSimClientId) + "\"" +
                   (timeout_sec ? ",\"queryTimeoutSec\":" + std::to_string(*timeout_sec) : "") + "}";
    ds.secure_json_data = {{"clientSecret", std::string(testing_support::kSimClientSecret)}};
    return ds;
  }

  // Sends a data request on its own thread. A call that outlives `limit`
  // ends with DEADLINE_EXCEEDED, so a hang fails the test instead of
  // stalling it.
  std::future<QueryResult> Send(DataSourceConfig ds, std::vector<QueryCall> queries, CallOptions options = {}) {
    if (!options.deadline) options.deadline = seconds(60);
    return std::async(std::launch::async, [this, ds = std::move(ds), queries = std::move(queries), options] {
      return client_->QueryData(MakeQueryRequest(ds, queries), options);
    });
  }

  // The neighbour requests: one on data source 1 (the victims' instance),
  // one on data source 2.
  struct Neighbours {
    std::future<QueryResult> same_instance, other_instance;
  };
  Neighbours StartNeighbours(const DataSourceConfig& same) {
    return {Send(same, {Adhoc("SAME", "level=error")}), Send(DataSource(2), {Adhoc("OTHER", "level=error")})};
  }
  static void ExpectNeighboursFine(Neighbours& n) {
    ExpectFullFrame(n.same_instance.get(), "SAME");
    ExpectFullFrame(n.other_instance.get(), "OTHER");
  }

  // Aims a fault with `members` (beside path, method and query text) at the
  // victim's first fetch, then sends the data request [BEFORE, VICTIM,
  // AFTER] on `ds` and the neighbours; gives the request's answer.
  QueryResult SendPastVictimFault(const DataSourceConfig& ds, const std::string& members, Neighbours* neighbours) {
    Fault(R"({"path":")" + std::string(kQueryPath) + R"(","method":"GET","query_contains":"query=victim",)" + members +
          "}");
    auto request =
        Send(ds, {Adhoc("BEFORE", "level=info"), Adhoc("VICTIM", std::string(kVictim)), Adhoc("AFTER", "level=warn")});
    *neighbours = StartNeighbours(ds);
    return request.get();
  }

  // The data request [VICTIM, AFTER] on `ds`, whose VICTIM search starts
  // job-1, a job that never finishes (the simulator must have no job yet),
  // and the neighbours, started once job-1 has been polled; every later job
  // finishes at once.
  struct StuckVictim {
    std::future<QueryResult> request;
    Neighbours neighbours;
  };
  StuckVictim StartStuckVictim(const DataSourceConfig& ds, CallOptions options = {}) {
    Config(R"({"job_delay_ms":600000})");
    StuckVictim v{Send(ds, {Adhoc("VICTIM", std::string(kVictim)), Adhoc("AFTER", "level=warn")}, options), {}};
    EXPECT_TRUE(AwaitRequest("GET", kQueryPath, "jobId=job-1&")) << "the job was never polled";
    Config(R"({"job_delay_ms":0})");
    v.neighbours = StartNeighbours(ds);
    return v;
  }
  // The stuck victim ended within 10 s with the time-out message of a 2 s
  // maximum; every other query answered in full.
  static void ExpectTimedOutAlone(StuckVictim& v) {
    ASSERT_EQ(v.request.wait_for(seconds(10)), std::future_status::ready) << "the query time-out did not end the query";
    QueryResult r = v.request.get();
    EXPECT_EQ(ErrorOf(r, "VICTIM"), kTimedOut);
    ExpectFullFrame(r, "AFTER");
    ExpectNeighboursFine(v.neighbours);
  }

  // The plugin process's figures now (zeros, after a failure, when it is gone).
  ProcessStats Stats() {
    auto stats = ProcessStats::Read(plugin_->pid());
    EXPECT_TRUE(stats.has_value()) << (stats ? "" : stats.error().message());
    return stats ? *stats : ProcessStats{};
  }

  // After a victim's case on `ds`: the other queries of request `r` and the
  // neighbours got their full frames and the instance is healthy. Prints the
  // plugin's peak resident memory so far and checks it against `max_peak_kib`.
  void ExpectOthersServed(const QueryResult& r, Neighbours& neighbours, const DataSourceConfig& ds,
                          std::string_view name, int64_t max_peak_kib) {
    ExpectFullFrame(r, "BEFORE");
    ExpectFullFrame(r, "AFTER");
    ExpectNeighboursFine(neighbours);
    ExpectHealthy(ds);
    const ProcessStats after = Stats();
    std::printf("[ figures  ] %.*s: peak RSS so far %.1f MiB\n", static_cast<int>(name.size()), name.data(),
                after.peak_rss_kib / 1024.0);
    if (kPeakMemoryChecked) {
      EXPECT_LT(after.peak_rss_kib, max_peak_kib);
    }
  }

  // The plugin still serves the instance of `ds`.
  void ExpectHealthy(const DataSourceConfig& ds) {
    auto health = client_->CheckHealth(MakeHealthRequest(ds));
    ASSERT_TRUE(health.status.ok()) << plugin_process::Describe(health.status);
    EXPECT_EQ(health.response.status(), pluginv2::CheckHealthResponse::OK) << health.response.message();
  }

  std::vector<search_test::Recorded> Requests() {
    auto json = sim_->Requests();
    EXPECT_TRUE(json.has_value()) << (json ? "" : json.error().message());
    return json ? search_test::ParseRecorded(*json) : std::vector<search_test::Recorded>{};
  }
  size_t Count(std::string_view method, std::string_view path, std::string_view query_part = "") {
    size_t n = 0;
    for (const auto& r : Requests()) {
      n += r.method == method && r.path == path && r.query.find(query_part) != std::string::npos;
    }
    return n;
  }
  // Waits (up to 10 s) until the simulator has seen such a request.
  bool AwaitRequest(std::string_view method, std::string_view path, std::string_view query_part = "") {
    const auto deadline = std::chrono::steady_clock::now() + seconds(10);
    while (Count(method, path, query_part) == 0) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(milliseconds(20));
    }
    return true;
  }

  void Fault(const std::string& json) {
    auto added = sim_->AddFault(json);
    ASSERT_TRUE(added.has_value()) << added.error().message();
  }
  void Config(const std::string& json) {
    auto applied = sim_->Config(json);
    ASSERT_TRUE(applied.has_value()) << applied.error().message();
  }

  // The plugin's stderr lines with `message`.
  std::vector<LogLine> LogsWith(std::string_view message) const {
    std::vector<LogLine> out;
    for (LogLine& line : plugin_->Logs()) {
      if (line.message == message) out.push_back(std::move(line));
    }
    return out;
  }

  // The lines with `message` once there are at least `count` (waiting up to
  // 5 s for stderr to be read); fewer when they do not come.
  std::vector<LogLine> AwaitLogs(std::string_view message, size_t count) const {
    const auto deadline = std::chrono::steady_clock::now() + seconds(5);
    auto lines = LogsWith(message);
    while (lines.size() < count && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(milliseconds(20));
      lines = LogsWith(message);
    }
    return lines;
  }

  std::unique_ptr<testing_support::SimProcess> sim_;
};

}  // namespace faults_test
