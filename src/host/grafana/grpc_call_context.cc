#include "grafana/grpc_call_context.h"

#include <algorithm>
#include <thread>

namespace grafana {
namespace {

constexpr std::chrono::milliseconds kPollSlice{10};

}  // namespace

std::optional<std::string> GrpcCallContext::CancelReason() const {
  // gRPC also marks a call cancelled once its deadline passes, so the
  // deadline is checked first to name the right reason.
  if (std::chrono::system_clock::now() >= context_.deadline()) return "context deadline exceeded";
  if (context_.IsCancelled() || (stop_ != nullptr && stop_->raised())) return "context canceled";
  return std::nullopt;
}

std::optional<std::string> GrpcCallContext::WaitFor(std::chrono::nanoseconds d) const {
  const auto end = std::chrono::steady_clock::now() + d;
  while (true) {
    if (auto reason = CancelReason()) return reason;
    const auto now = std::chrono::steady_clock::now();
    if (now >= end) return std::nullopt;
    std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(end - now, kPollSlice));
  }
}

std::string GrpcCallContext::Tenant() const { return TenantFromMetadata(context_.client_metadata()); }

std::string TenantFromMetadata(const std::multimap<grpc::string_ref, grpc::string_ref>& metadata) {
  auto it = metadata.lower_bound("tenantid");  // the first of equal keys
  if (it == metadata.end() || it->first != "tenantid") return {};
  return std::string(it->second.data(), it->second.size());
}

}  // namespace grafana
