// GrpcCallContext is the CallContext of one gRPC host call: it reports the
// call's cancellation by the client or the passing of its deadline, waits in
// a way that ends soon after either, and reads the tenant from the call's
// metadata ("tenantID"). It borrows the grpc::ServerContext, which must
// outlive it; any thread may use it while the call runs.
#pragma once

#include <grpcpp/server_context.h>

#include "grafana/call_context.h"

namespace grafana {

class GrpcCallContext : public CallContext {
 public:
  explicit GrpcCallContext(const grpc::ServerContext& context) : context_(context) {}

  std::optional<std::string> CancelReason() const override;
  // Sleeps in slices of at most 10 ms, checking for cancellation between them
  // (the synchronous gRPC API has no cancellation callback to wait on).
  std::optional<std::string> WaitFor(std::chrono::nanoseconds d) const override;
  std::string Tenant() const override;

 private:
  const grpc::ServerContext& context_;
};

// The first "tenantID" value of a call's metadata, or "" without one. gRPC
// metadata keys travel in lower case.
std::string TenantFromMetadata(const std::multimap<grpc::string_ref, grpc::string_ref>& metadata);

}  // namespace grafana
