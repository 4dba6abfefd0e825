// The pluginv2 services a data source answers: Data (QueryData), Diagnostics
// (CheckHealth, CollectMetrics) and Resource (CallResource). Each call is
// decoded into the backend.h model, routed to the data source's Instance
// through the InstanceManager, and its answer encoded back. Every call's body
// runs under fault capture: an exception fails only that call with UNKNOWN
// "panic triggered: ...". Failures map to the wire as Grafana expects:
//  - no instance (missing settings, factory failure): QueryData and
//    CallResource fail with UNKNOWN and the text; CheckHealth answers OK at
//    the RPC level with status ERROR and the text as message;
//  - an error returned by QueryData or CallResource: UNKNOWN with its text.
// gRPC runs the handlers on its own threads, many at once; the services keep
// no state of their own besides the shared, thread-safe InstanceManager and,
// when given, the MemoryKeeper that every call marks as busy while it runs
// and the StopSignal that cancels every call's context once raised.
//
// Data answers with a QueryDataWire rather than the generated message, so
// that frames are sent from their own buffers (see query_data_wire.h); its
// method is registered by hand under the generated service's name.
#pragma once

#include "grafana/grpc_call_context.h"
#include "grafana/instance_manager.h"
#include "grafana/memory_keeper.h"
#include "grafana/query_data_wire.h"
#include "pluginv2.grpc.pb.h"

namespace grafana {

class DataService final : public grpc::Service {
 public:
  explicit DataService(InstanceManager& instances, MemoryKeeper* memory = nullptr, const StopSignal* stop = nullptr);
  grpc::Status QueryData(grpc::ServerContext* context, const pluginv2::QueryDataRequest* request,
                         QueryDataWire* response);

 private:
  InstanceManager& instances_;
  MemoryKeeper* memory_;
  const StopSignal* stop_;
};

class DiagnosticsService final : public pluginv2::Diagnostics::Service {
 public:
  explicit DiagnosticsService(InstanceManager& instances, MemoryKeeper* memory = nullptr,
                              const StopSignal* stop = nullptr)
      : instances_(instances), memory_(memory), stop_(stop) {}
  grpc::Status CheckHealth(grpc::ServerContext* context, const pluginv2::CheckHealthRequest* request,
                           pluginv2::CheckHealthResponse* response) override;
  // The process-wide registry in the Prometheus text format.
  grpc::Status CollectMetrics(grpc::ServerContext* context, const pluginv2::CollectMetricsRequest* request,
                              pluginv2::CollectMetricsResponse* response) override;

 private:
  InstanceManager& instances_;
  MemoryKeeper* memory_;
  const StopSignal* stop_;
};

class ResourceService final : public pluginv2::Resource::Service {
 public:
  explicit ResourceService(InstanceManager& instances, MemoryKeeper* memory = nullptr,
                           const StopSignal* stop = nullptr)
      : instances_(instances), memory_(memory), stop_(stop) {}
  grpc::Status CallResource(grpc::ServerContext* context, const pluginv2::CallResourceRequest* request,
                            grpc::ServerWriter<pluginv2::CallResourceResponse>* writer) override;

 private:
  InstanceManager& instances_;
  MemoryKeeper* memory_;
  const StopSignal* stop_;
};

}  // namespace grafana
