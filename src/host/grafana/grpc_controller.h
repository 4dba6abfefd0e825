// The process-level services a plugin host talks to besides pluginv2:
//  - plugin.GRPCController/Shutdown: answers, then asks the serving loop to
//    stop through `on_shutdown` (stopping the server inside the handler
//    would wait for the handler itself);
//  - plugin.GRPCBroker/StartStream: accepted and held open, reading and
//    ignoring messages, until the host closes or cancels it, or the plugin
//    stops (the host opens it on connect; this plugin never brokers
//    connections).
// Handlers run on gRPC threads; `on_shutdown` must be thread-safe, and so is
// BrokerService::CloseAll.
#pragma once

#include <functional>
#include <mutex>
#include <set>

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

class BrokerService final : public plugin::GRPCBroker::Service {
 public:
  grpc::Status StartStream(grpc::ServerContext* context,
                           grpc::ServerReaderWriter<plugin::ConnInfo, plugin::ConnInfo>* stream) override;

  // Ends the open streams and any opened later, so that stopping the server
  // need not wait for the host to close them.
  void CloseAll();

 private:
  std::mutex mu_;
  std::set<grpc::ServerContext*> open_;
  bool closed_ = false;
};

}  // namespace grafana
