// The plugin process beside a simulated search service: a data source whose
// settings point at the simulator, whose tokens the secret audit learns,
// and the search requests the service received.
#pragma once

#include <simdjson.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "plugin_fixture.h"
#include "sim_process.h"

namespace plugin_process {

class SimServiceTest : public PluginTest {
 protected:
  // Starts the simulator with `sim_args`; call from SetUp.
  void StartWithSim(std::vector<std::string> sim_args) {
    PluginTest::SetUp();
    if (HasFatalFailure()) return;
    auto sim = testing_support::SimProcess::Start({.https = false, .args = std::move(sim_args)});
    ASSERT_TRUE(sim.has_value()) << sim.error().message();
    sim_ = std::move(*sim);
    audit_.AddTokensOf(sim_.get());
    ds_.json_data = R"({"quarloOrgBaseUrl":")" + sim_->base_url() + R"(","clientId":")" +
                    std::string(testing_support::kSimClientId) + R"("})";
    ds_.secure_json_data = {{"clientSecret", std::string(testing_support::kSimClientSecret)}};
  }

  // The raw (still escaped) query strings of the search requests, in arrival order.
  std::vector<std::string> RequestQueries() {
    std::vector<std::string> out;
    auto json = sim_->Requests();
    EXPECT_TRUE(json.has_value());
    if (!json) return out;
    simdjson::dom::parser parser;
    simdjson::dom::array requests;
    EXPECT_EQ(parser.parse(*json).get_array().get(requests), simdjson::SUCCESS);
    for (auto r : requests) {
      std::string_view path, query;
      if (r["path"].get_string().get(path) || path != "/api/v1/m/default_search/search/query") continue;
      if (r["query"].get_string().get(query) == simdjson::SUCCESS) out.emplace_back(query);
    }
    return out;
  }

  std::unique_ptr<testing_support::SimProcess> sim_;
  DataSourceConfig ds_;
};

}  // namespace plugin_process
