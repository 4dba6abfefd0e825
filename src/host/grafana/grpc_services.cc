/*
 * Turns each incoming plugin RPC into a call on the data source's Instance, and the outcome into a
 * wire message and a grpc::Status. The handlers that reach an instance share one shape: build a
 * GrpcCallContext from the server context and the stop signal, then let RunHostCall run a lambda
 * that decodes the request, looks up the instance by the decoded context and the call's tenant,
 * and invokes it. CollectMetrics needs neither context nor instance. The unary handlers empty
 * their response when the status is not OK, while CallResource streams, so whatever it has already
 * written stays sent.
 */
#include "grafana/grpc_services.h"

#include <optional>

#include "grafana/fault_capture.h"
#include "grafana/grpc_call_context.h"
#include "grafana/grpc_convert.h"
#include "grafana/metrics.h"

namespace grafana {
namespace {

grpc::Status Unknown(const std::string& message) { return grpc::Status(grpc::StatusCode::UNKNOWN, message); }

// Runs a call's body under fault capture, marked busy for `memory`; a panic
// replaces whatever the body had set.
grpc::Status RunHostCall(MemoryKeeper* memory, const std::function<grpc::Status()>& body) {
  // Declared outside the body so that the busy mark lasts until this function returns, on the
  // panic path too. Without a keeper it stays empty and nothing is marked.
  std::optional<MemoryKeeper::Busy> busy;
  if (memory != nullptr) busy.emplace(memory->Enter());
  grpc::Status status;
  // When the body panics, its assignment to `status` never happens and the default, which is OK,
  // would remain. The panic therefore has to be tested before `status` is returned.
  if (auto panic = RunCapturingPanics([&] { status = body(); })) return Unknown(*panic);
  return status;
}

// Streams a resource answer back on the call's writer.
class StreamSender final : public CallResourceResponseSender {
 public:
  // Borrows both arguments, so a sender must not outlive the handler call that owns them.
  StreamSender(grpc::ServerWriter<pluginv2::CallResourceResponse>* writer, const CallContext& ctx)
      : writer_(writer), ctx_(ctx) {}

  Status Send(const CallResourceResponse& response) override {
    pluginv2::CallResourceResponse wire;
    ToProto(response, &wire);
    if (writer_->Write(wire)) return {};
    // Write returns false once the stream can take no more messages. The context's cancel reason
    // is the more telling text, so it is preferred, with the fixed one as fallback.
    return Fail(ctx_.CancelReason().value_or("the resource call's stream is closed"));
  }

 private:
  grpc::ServerWriter<pluginv2::CallResourceResponse>* writer_;
  const CallContext& ctx_;
};

}  // namespace

DataService::DataService(InstanceManager& instances, MemoryKeeper* memory, const StopSignal* stop)
    : instances_(instances), memory_(memory), stop_(stop) {
  using Handler = grpc::internal::RpcMethodHandler<DataService, pluginv2::QueryDataRequest, QueryDataWire,
                                                   grpc::protobuf::MessageLite, QueryDataWire>;
  // The service takes ownership of the method object. `this` is handed back to the lambda as
  // `service` on each call, and the path is what clients address, so it must stay equal to the
  // generated service's name and method.
  AddMethod(new grpc::internal::RpcServiceMethod(
      "/pluginv2.Data/QueryData", grpc::internal::RpcMethod::NORMAL_RPC,
      new Handler([](DataService* service, grpc::ServerContext* context, const pluginv2::QueryDataRequest* request,
                     QueryDataWire* response) { return service->QueryData(context, request, response); },
                  this)));
}

grpc::Status DataService::QueryData(grpc::ServerContext* context, const pluginv2::QueryDataRequest* request,
                                    QueryDataWire* response) {
  GrpcCallContext ctx(*context, stop_);
  grpc::Status status = RunHostCall(memory_, [&]() -> grpc::Status {
    QueryDataRequest req = FromProto(*request);
    // This local shared pointer keeps the instance alive during the query even if the manager
    // replaces it meanwhile.
    auto instance = instances_.Get(req.context, ctx.Tenant());
    if (!instance) return Unknown(instance.error().message());
    auto result = (*instance)->QueryData(ctx, req);
    if (!result) return Unknown(result.error().message());
    *response = QueryDataWire(std::move(*result), &ctx);
    return grpc::Status::OK;
  });
  if (!status.ok()) *response = QueryDataWire();
  return status;
}

grpc::Status DiagnosticsService::CheckHealth(grpc::ServerContext* context,
                                             const pluginv2::CheckHealthRequest* request,
                                             pluginv2::CheckHealthResponse* response) {
  GrpcCallContext ctx(*context, stop_);
  grpc::Status status = RunHostCall(memory_, [&]() -> grpc::Status {
    CheckHealthRequest req = FromProto(*request);
    auto instance = instances_.Get(req.context, ctx.Tenant());
    if (!instance) {
      // Returning OK here also keeps this answer from being cleared after the body.
      ToProto(CheckHealthResult{HealthStatus::kError, instance.error().message(), ""}, response);
      return grpc::Status::OK;
    }
    ToProto((*instance)->CheckHealth(ctx, req), response);
    return grpc::Status::OK;
  });
  // Both returns in the body are OK, so this is reached with an error only after a panic, when the
  // response may be partly filled.
  if (!status.ok()) response->Clear();
  return status;
}

grpc::Status DiagnosticsService::CollectMetrics(grpc::ServerContext*, const pluginv2::CollectMetricsRequest*,
                                                pluginv2::CollectMetricsResponse* response) {
  grpc::Status status = RunHostCall(memory_, [&] {
    response->mutable_metrics()->set_prometheus(metrics::GatherText());
    return grpc::Status::OK;
  });
  if (!status.ok()) response->Clear();
  return status;
}

grpc::Status ResourceService::CallResource(grpc::ServerContext* context,
                                           const pluginv2::CallResourceRequest* request,
                                           grpc::ServerWriter<pluginv2::CallResourceResponse>* writer) {
  GrpcCallContext ctx(*context, stop_);
  return RunHostCall(memory_, [&]() -> grpc::Status {
    CallResourceRequest req = FromProto(*request);
    auto instance = instances_.Get(req.context, ctx.Tenant());
    if (!instance) return Unknown(instance.error().message());
    // Lives on this stack frame, so the instance has to finish sending before its CallResource
    // returns.
    StreamSender sender(writer, ctx);
    if (auto done = (*instance)->CallResource(ctx, req, sender); !done) return Unknown(done.error().message());
    return grpc::Status::OK;
  });
}

}  // namespace grafana
