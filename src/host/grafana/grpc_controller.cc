/*
 * Runs the stored callback on a shutdown request, then reports success.
 */
#include "grafana/grpc_controller.h"

namespace grafana {

grpc::Status ControllerService::Shutdown(grpc::ServerContext*, const plugin::Empty*, plugin::Empty*) {
  on_shutdown_();
  return grpc::Status::OK;
}

}  // namespace grafana
