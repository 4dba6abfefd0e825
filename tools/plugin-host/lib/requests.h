// Builds the requests Grafana sends to a data source plugin from a plain
// description of the data source: the plugin context (organisation, plugin
// id and version, user, user agent, Grafana's configuration, and the data
// source's instance settings with its jsonData and decrypted secure
// settings), and around it the health, query, resource and metrics
// requests. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "pluginv2.pb.h"

namespace plugin_host {

struct DataSourceConfig {
  int64_t id = 1;
  std::string uid = "quarlo-test";
  std::string name = "Quarlo Search";
  std::string json_data = "{}";  // raw JSON text, sent as is (it may be malformed on purpose)
  std::map<std::string, std::string> secure_json_data;
  int64_t last_updated_ms = 1;
  std::map<std::string, std::string> grafana_config;
  int64_t org_id = 1;
  std::string plugin_id = "quarlocloud-search-datasource";
  std::string plugin_version = "1.1.6";
  std::string user_agent = "Grafana/10.4.1 (linux; amd64)";
  std::string user_login = "admin";  // no user in the context when empty
};

struct QueryCall {
  std::string ref_id = "A";
  std::string json;  // the panel's query object as raw JSON text
  int64_t from_ms = 0;
  int64_t to_ms = 0;
  int64_t max_data_points = 1000;
  int64_t interval_ms = 1000;
  std::string query_type;
};

struct ResourceCall {
  std::string method = "GET";
  std::string path;  // without a leading "/", as Grafana sends it
  std::string url;   // path plus "?query"; defaults to `path` when empty
  std::map<std::string, std::vector<std::string>> headers;
  std::string body;
};

pluginv2::PluginContext MakePluginContext(const DataSourceConfig& ds);
pluginv2::CheckHealthRequest MakeHealthRequest(const DataSourceConfig& ds);
pluginv2::QueryDataRequest MakeQueryRequest(const DataSourceConfig& ds, const std::vector<QueryCall>& queries);
pluginv2::CallResourceRequest MakeResourceRequest(const DataSourceConfig& ds, const ResourceCall& resource);
// Grafana's metrics scrape names the plugin only, no data source.
pluginv2::CollectMetricsRequest MakeMetricsRequest(const DataSourceConfig& ds);

}  // namespace plugin_host
