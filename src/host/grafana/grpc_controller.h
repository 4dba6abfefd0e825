// The process-level controller a plugin host talks to besides pluginv2:
// plugin.GRPCController/Shutdown answers, then asks the serving loop to stop
// through `on_shutdown` (stopping the server inside the handler would wait
// for the handler itself). The broker is in grpc_broker.h. The handler runs
// on a gRPC thread; `on_shutdown` must be thread-safe.
#pragma once

#include <functional>

#include "goplugin.grpc.pb.h"

namespace grafana {

class ControllerService final : public plugin::GRPCController::Service {
 public:
  explicit ControllerService(std::function<void()> on_shutdown) : on_shutdown_(std::move(on_shutdown)) {}
  grpc::Status Shutdown(grpc::ServerContext* context, const plugin::Empty* request,
                        plugin::Empty* response) override;

 private:
  std::function<void()> on_shutdown_;
};

}  // namespace grafana
