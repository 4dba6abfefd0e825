// GrpcCallContext is the CallContext of one gRPC host call: it reports the
// call's cancellation by the client, the passing of its deadline, or the
// plugin's stop (StopSignal), waits in a way that ends soon after any of
// them, and reads the tenant from the call's metadata ("tenantID"). It
// borrows the grpc::ServerContext and the StopSignal, which must outlive it;
// any thread may use it while the call runs.
#pragma once

#include <grpcpp/server_context.h>

#include <atomic>

#include "grafana/call_context.h"

namespace grafana {

// Raised once when the host asks the plugin to stop. The calls still running
// then report "context canceled", as Go's server cancels them, so that their
// work ends instead of holding up the stop. Any thread.
class StopSignal {
 public:
  void Raise() { raised_.store(true, std::memory_order_release); }
  bool raised() const { return raised_.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> raised_{false};
};

class GrpcCallContext : public CallContext {
 public:
  // `stop` may be null: the call then ends only with its client or deadline.
  explicit GrpcCallContext(const grpc::ServerContext& context, const StopSignal* stop = nullptr)
      : context_(context), stop_(stop) {}

  std::optional<std::string> CancelReason() const override;
  // Sleeps in slices of at most 10 ms, checking for cancellation between them
  // (the synchronous gRPC API has no cancellation callback to wait on).
  std::optional<std::string> WaitFor(std::chrono::nanoseconds d) const override;
  std::string Tenant() const override;

 private:
  const grpc::ServerContext& context_;
  const StopSignal* const stop_;
};

// The first "tenantID" value of a call's metadata, or "" without one. gRPC
// metadata keys travel in lower case.
std::string TenantFromMetadata(const std::multimap<grpc::string_ref, grpc::string_ref>& metadata);

}  // namespace grafana
