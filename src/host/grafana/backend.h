// The host calls a data source plugin answers, in plain C++ terms: the
// requests Grafana sends (decoded from the wire by the gRPC layer), the
// answers the plugin gives, and the Instance interface a plugin implements
// once per data source. Instances are created by the plugin's factory and
// kept by the InstanceManager (instance_manager.h); several host calls may
// run on one instance at once, so Instance methods must be thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "grafana/call_context.h"
#include "grafana/error.h"
#include "grafana/frame.h"

namespace grafana {

struct User {
  std::string login, name, email, role;
};

struct DataSourceInstanceSettings {
  int64_t id = 0;
  std::string name, url, user, database;
  bool basic_auth_enabled = false;
  std::string basic_auth_user;
  std::string json_data;  // raw JSON bytes of the data source's jsonData
  std::map<std::string, std::string> decrypted_secure_json_data;
  int64_t last_updated_ms = 0;
  std::string uid, api_version;
};

struct PluginContext {
  int64_t org_id = 0;
  std::string plugin_id;
  std::optional<User> user;
  std::optional<DataSourceInstanceSettings> data_source;
  std::map<std::string, std::string> grafana_config;
  std::string plugin_version, user_agent, api_version;
};

struct TimeRange {
  int64_t from_ms = 0;  // epoch milliseconds
  int64_t to_ms = 0;
};

struct DataQuery {
  std::string ref_id;
  int64_t max_data_points = 0;
  int64_t interval_ms = 0;
  TimeRange time_range;
  std::string json;  // raw JSON bytes of the panel's query
  std::string query_type;
};

struct QueryDataRequest {
  PluginContext context;
  std::map<std::string, std::string> headers;
  std::vector<DataQuery> queries;
};

// One query's answer. The gRPC layer completes it for Grafana: frames without
// a reference id get the query's, and status 0 without error is sent as 200.
struct DataResponse {
  std::vector<Frame> frames;
  std::optional<std::string> error;
  int32_t status = 0;
  std::string error_source;
};

struct QueryDataResponse {
  std::map<std::string, DataResponse> responses;  // by reference id
};

struct CheckHealthRequest {
  PluginContext context;
  std::map<std::string, std::string> headers;
};

enum class HealthStatus { kUnknown = 0, kOk = 1, kError = 2 };

struct CheckHealthResult {
  HealthStatus status = HealthStatus::kUnknown;
  std::string message;
  std::string json_details;
};

using HeaderMap = std::map<std::string, std::vector<std::string>>;

struct CallResourceRequest {
  PluginContext context;
  std::string path;    // as sent, usually without a leading "/"
  std::string method;
  std::string url;     // path plus "?query" when there is one
  HeaderMap headers;
  std::string body;
};

struct CallResourceResponse {
  int32_t status = 0;
  HeaderMap headers;
  std::string body;
};

// Sends a resource call's answer back to Grafana.
class CallResourceResponseSender {
 public:
  virtual ~CallResourceResponseSender() = default;
  virtual Status Send(const CallResourceResponse& response) = 0;
};

// One data source instance. A failure returned from QueryData or
// CallResource fails the whole host call with its text.
class Instance {
 public:
  virtual ~Instance() = default;
  virtual Result<QueryDataResponse> QueryData(const CallContext& ctx, const QueryDataRequest& req) = 0;
  virtual CheckHealthResult CheckHealth(const CallContext& ctx, const CheckHealthRequest& req) = 0;
  virtual Status CallResource(const CallContext& ctx, const CallResourceRequest& req,
                              CallResourceResponseSender& sender) = 0;
};

// Creates the instance for a data source from its settings. Called lazily,
// and again when the settings or Grafana's configuration change.
using InstanceFactory =
    std::function<Result<std::shared_ptr<Instance>>(const DataSourceInstanceSettings& settings)>;

}  // namespace grafana
