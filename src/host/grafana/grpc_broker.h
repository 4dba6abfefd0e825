// plugin.GRPCBroker/StartStream, the connection broker a plugin host opens
// on connect: accepted and held open, reading and ignoring messages, until
// the host closes or cancels it, or the plugin stops (this plugin never
// brokers connections). Handlers run on gRPC threads; CloseAll is
// thread-safe.
#pragma once

#include <mutex>
#include <set>

#include "goplugin.grpc.pb.h"

namespace grafana {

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
