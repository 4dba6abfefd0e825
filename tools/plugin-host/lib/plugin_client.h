// PluginClient makes the calls Grafana makes on a backend plugin over an
// established channel: CheckHealth, QueryData, CallResource (a server stream,
// collected here: status code and headers from the first message, body bytes
// from all of them, as Grafana assembles them) and CollectMetrics. Each call
// returns the gRPC status together with the response, so callers can look at
// both. CallOptions set a deadline, request metadata, and cancellation of a
// call in flight: after a delay (`cancel_after`) or from another thread
// through a CallCanceller.
//
// Thread rules: a PluginClient may be used by many threads at once; a
// CallCanceller's Cancel() may be called from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "pluginv2.grpc.pb.h"

namespace plugin_host {

// Cancels the call it is attached to; a Cancel() before the call starts
// cancels the call as soon as it starts.
class CallCanceller {
 public:
  void Cancel();
  bool cancelled() const;

 private:
  friend class CallControl;
  void Attach(grpc::ClientContext* context);
  void Detach();

  mutable std::mutex mu_;
  grpc::ClientContext* context_ = nullptr;
  bool cancelled_ = false;
};

struct CallOptions {
  // Each member has an initializer, so that designated initializers may
  // name only some of them without a warning.
  std::optional<std::chrono::milliseconds> deadline{};
  // Cancels the call (grpc::ClientContext::TryCancel) from another thread
  // once this much time has passed.
  std::optional<std::chrono::milliseconds> cancel_after{};
  std::shared_ptr<CallCanceller> canceller{};
  std::vector<std::pair<std::string, std::string>> metadata{};
};

template <class Response>
struct CallResult {
  grpc::Status status;
  Response response;
};

using ResourceHeaders = std::map<std::string, std::vector<std::string>>;

struct ResourceResult {
  grpc::Status status;
  int32_t code = 0;         // from the first message
  ResourceHeaders headers;  // from the first message
  std::string body;         // all messages' bodies joined
  size_t messages = 0;
};

class PluginClient {
 public:
  explicit PluginClient(std::shared_ptr<grpc::Channel> channel);

  CallResult<pluginv2::CheckHealthResponse> CheckHealth(const pluginv2::CheckHealthRequest& request,
                                                        const CallOptions& options = {}) const;
  CallResult<pluginv2::QueryDataResponse> QueryData(const pluginv2::QueryDataRequest& request,
                                                    const CallOptions& options = {}) const;
  ResourceResult CallResource(const pluginv2::CallResourceRequest& request, const CallOptions& options = {}) const;
  CallResult<pluginv2::CollectMetricsResponse> CollectMetrics(const pluginv2::CollectMetricsRequest& request,
                                                              const CallOptions& options = {}) const;

 private:
  std::shared_ptr<grpc::Channel> channel_;
  std::unique_ptr<pluginv2::Diagnostics::Stub> diagnostics_;
  std::unique_ptr<pluginv2::Data::Stub> data_;
  std::unique_ptr<pluginv2::Resource::Stub> resource_;
};

// "OK", "RESOURCE_EXHAUSTED", ... for a gRPC status code.
std::string StatusCodeName(grpc::StatusCode code);

}  // namespace plugin_host
