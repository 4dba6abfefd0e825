// The request file of the plugin-host command: the data source to present
// and the calls to make, in order.
//   {"datasource": {"id": 1, "uid": "..", "name": "..", "jsonData": {...},
//                   "secureJsonData": {"clientSecret": ".."}, "lastUpdatedMS": 1},
//    "grafanaConfig": {"GF_...": ".."},
//    "calls": [{"kind": "health"},
//              {"kind": "query", "queries": [{"refId": "A", "json": {...},
//                                             "from": "now-1h", "to": "now"}]},
//              {"kind": "resource", "method": "GET", "path": "savedSearchIds",
//               "url": "savedSearchIds?x=1", "body": ""},
//              {"kind": "metrics"}]}
// "jsonData" and a query's "json" may also be strings, sent as they are (to
// present malformed documents). "from"/"to" are epoch milliseconds or
// "now", "now-6h", "now+15m" (units s, m, h, d, w). Unknown keys are errors,
// so a misspelt key does not go unnoticed. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "grafana/error.h"
#include "requests.h"

namespace plugin_host {

struct PlannedQuery {
  QueryCall desc;  // from_ms/to_ms are filled by ResolveQueries
  std::string from = "now-1h";
  std::string to = "now";
};

struct PlannedCall {
  enum class Kind { kHealth, kQuery, kResource, kMetrics };
  Kind kind = Kind::kHealth;
  std::vector<PlannedQuery> queries;  // kQuery
  ResourceCall resource;              // kResource
};

struct RequestPlan {
  DataSourceConfig datasource;
  std::vector<PlannedCall> calls;
};

grafana::Result<RequestPlan> ParseRequestFile(std::string_view json);

// Parses the "datasource" object alone into `ds` (fields not named keep their value).
grafana::Status ParseDataSource(std::string_view json, DataSourceConfig* ds);

// A JSON object of strings, as "secureJsonData" and "grafanaConfig" hold.
grafana::Result<std::map<std::string, std::string>> ParseStringMap(std::string_view json);

// Epoch milliseconds for "now", "now-1h", "now+30m" or a decimal number.
grafana::Result<int64_t> ResolveTime(std::string_view expression, int64_t now_ms);

// The queries with their time ranges resolved against `now_ms`.
grafana::Result<std::vector<QueryCall>> ResolveQueries(const std::vector<PlannedQuery>& queries, int64_t now_ms);

std::string_view KindName(PlannedCall::Kind kind);

}  // namespace plugin_host
