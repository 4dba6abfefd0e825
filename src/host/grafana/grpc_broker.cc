/*
 * Each handler thread waits in a read loop, while one mutex guards the open set and closed flag so
 * another thread can cancel every stream.
 */
#include "grafana/grpc_broker.h"

namespace grafana {

grpc::Status BrokerService::StartStream(grpc::ServerContext* context,
                                        grpc::ServerReaderWriter<plugin::ConnInfo, plugin::ConnInfo>* stream) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_) return grpc::Status::OK;
    open_.insert(context);
  }
  // Read blocks until the host half-closes or the call is cancelled.
  plugin::ConnInfo ignored;
  while (stream->Read(&ignored)) {
  }
  std::lock_guard<std::mutex> lock(mu_);
  // Removed before the handler returns, so CloseAll never cancels a context whose call has ended.
  open_.erase(context);
  return grpc::Status::OK;
}

void BrokerService::CloseAll() {
  std::lock_guard<std::mutex> lock(mu_);
  closed_ = true;
  for (grpc::ServerContext* context : open_) context->TryCancel();
}

}  // namespace grafana
