// Shared pieces of the search client's integration tests: a simulated
// service per test, a SearchAPI pointed at it (with a clock the test can
// stop), the simulator's recorded requests, and captured log lines. When a
// test ends, the fixture checks that no secret it used (the simulator's
// client secret, the secrets given to Api(), the tokens the simulator
// issued) shows in any log line written during the test, nor in the texts
// the test handed to AuditText().
#pragma once

#include <gtest/gtest.h>
#include <simdjson.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "grafana/json_writer.h"
#include "log_capture.h"
#include "quarlo/search_api.h"
#include "quarlo/search_endpoints.h"
#include "quarlo_testing/search_api_peer.h"
#include "secret_audit.h"
#include "sim_process.h"

namespace search_test {

inline constexpr std::string_view kQueryPath = "/api/v1/m/default_search/search/query";
inline constexpr std::string_view kSavedPath = "/api/v1/m/default_search/search/saved";
inline constexpr std::string_view kLoginPath = "/api/v1/auth/login";

// One request as the simulator recorded it. Header names are lower case and
// listed as often as they arrived.
struct Recorded {
  std::string method, path, query, body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string fields;  // decoded token-request fields as JSON, or ""

  size_t HeaderCount(std::string_view name) const {
    size_t n = 0;
    for (const auto& h : headers) n += h.first == name;
    return n;
  }
  std::string Header(std::string_view name) const {
    for (const auto& h : headers) {
      if (h.first == name) return h.second;
    }
    return "";
  }
  std::vector<std::string> HeaderNames() const {
    std::vector<std::string> names;
    for (const auto& h : headers) names.push_back(h.first);
    std::sort(names.begin(), names.end());
    return names;
  }
};

inline std::vector<Recorded> ParseRecorded(const std::string& json) {
  std::vector<Recorded> out;
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (parser.parse(json).get(root)) {
    ADD_FAILURE() << "unreadable /__sim/requests: " << json;
    return out;
  }
  for (simdjson::dom::element item : root.get_array()) {
    Recorded r;
    r.method = std::string(std::string_view(item["method"]));
    r.path = std::string(std::string_view(item["path"]));
    r.query = std::string(std::string_view(item["query"]));
    r.body = std::string(std::string_view(item["body"]));
    for (auto field : item["headers"].get_object()) {
      r.headers.emplace_back(std::string(field.key), std::string(std::string_view(field.value)));
    }
    simdjson::dom::element fields;
    if (!item["fields"].get(fields)) r.fields = simdjson::minify(fields);
    out.push_back(std::move(r));
  }
  return out;
}

// The shared log capture, under the name these tests know it by.
using LogLines = testing_support::LogCapture;

class SearchFixture : public ::testing::Test {
 protected:
  void TearDown() override {
    audit_.AddOutputs("log line", logs_.LinesWithNested());
    audit_.Check();
  }

  void StartSim(testing_support::SimOptions options = {}) {
    auto secret = std::find(options.args.begin(), options.args.end(), "--client-secret");
    audit_.AddSecret(secret != options.args.end() && secret + 1 != options.args.end()
                         ? *(secret + 1)
                         : std::string(testing_support::kSimClientSecret));
    auto sim = testing_support::SimProcess::Start(options);
    ASSERT_TRUE(sim.has_value()) << sim.error().message();
    sim_ = std::move(*sim);
    audit_.AddTokensOf(sim_.get());
  }

  // A text the code under test gave back (an error, a resource body).
  void AuditText(std::string where, std::string_view text) { audit_.AddOutput(std::move(where), text); }

  // Hosted environments that all lead to the simulator. A base URL ending
  // in ":<port>" is hosted; the row is chosen by what precedes the port.
  quarlo::HostedEnvironments SimEnvironments() const {
    const std::string port = std::to_string(sim_->port());
    const std::string http = sim_->base_url();
    return quarlo::HostedEnvironments{
        .suffix = ":" + port,
        .staging = {"stg.localhost:" + port, http + "/oauth/token", "https://api.stg.test", false},
        .government_staging = {"127.0.0.1:" + port, http + "/oauth2/ausgovstg/v1/token", "https://api.gov-stg.test", true},
        .government_production = {"gp.localhost:" + port, http + "/oauth2/ausgov/v1/token", "https://api.gov.test", true},
        .production = {"", http + "/oauth/token", "https://api.prod.test", false},
    };
  }

  // A SearchAPI for `base_url` whose clock reads `now_ms_` once it is set.
  std::unique_ptr<quarlo::SearchAPI> Api(std::string base_url, std::string client_id = "sim-client",
                                         std::string secret = "sim-secret",
                                         std::optional<quarlo::HostedEnvironments> envs = std::nullopt,
                                         quarlo::SearchLimits limits = {}) {
    audit_.AddSecret(secret);
    auto settings = std::make_shared<quarlo::PluginSettings>();
    settings->quarlo_org_base_url = std::move(base_url);
    settings->client_id = std::move(client_id);
    settings->secrets = std::make_shared<quarlo::SecretPluginSettings>(quarlo::SecretPluginSettings{std::move(secret)});
    return quarlo::NewSearchAPI(settings, envs ? *envs : quarlo::DefaultHostedEnvironments(), [this] {
      const int64_t fake = now_ms_.load();
      return fake != 0 ? fake : quarlo::SystemWallClockMs();
    }, limits);
  }

  std::vector<Recorded> Requests() {
    auto json = sim_->Requests();
    EXPECT_TRUE(json.has_value()) << (json ? "" : json.error().message());
    return json ? ParseRecorded(*json) : std::vector<Recorded>{};
  }

  // A counter of /__sim/stats.
  int64_t Stat(std::string_view name) {
    auto json = sim_->Stats();
    EXPECT_TRUE(json.has_value());
    if (!json) return -1;
    simdjson::dom::parser parser;
    int64_t value = -1;
    EXPECT_EQ(parser.parse(*json)[name].get(value), simdjson::SUCCESS) << *json;
    return value;
  }

  // Waits (at most 30 s) until the service has created `n` jobs, so that a
  // test can act while a job runs however slow the build or the machine.
  bool WaitForJobs(int64_t n) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (Stat("jobs_created") < n) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  // `text` as a JSON string literal, for building fault and config documents.
  static std::string Quoted(std::string_view text) {
    std::string out;
    grafana::json::AppendString(&out, text);
    return out;
  }

  void Fault(std::string_view json) {
    auto added = sim_->AddFault(json);
    ASSERT_TRUE(added.has_value()) << added.error().message();
  }
  void Config(std::string_view json) {
    auto applied = sim_->Config(json);
    ASSERT_TRUE(applied.has_value()) << applied.error().message();
  }

  // Waits (up to 10 s) until the simulator has recorded a request to `path`
  // whose query contains `query_part`.
  bool AwaitRequest(std::string_view path, std::string_view query_part = "") {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      for (const auto& r : Requests()) {
        if (r.path == path && r.query.find(query_part) != std::string::npos) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // Every line written while the test runs, including those a test captures itself.
  testing_support::LogCapture logs_;
  testing_support::SecretAudit audit_;
  std::unique_ptr<testing_support::SimProcess> sim_;
  std::atomic<int64_t> now_ms_{0};
};

}  // namespace search_test
