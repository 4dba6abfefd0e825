/*
 * Holds one cancellation reason under a mutex; cancelling stores it and wakes all waiters, which
 * then return it.
 */
#include "grafana/call_context.h"

namespace grafana {

void ManualCallContext::Cancel(std::string reason) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (reason_) return;  // the first reason stays, as with a real call
    reason_ = std::move(reason);
  }
  cv_.notify_all();
}

std::optional<std::string> ManualCallContext::CancelReason() const {
  std::lock_guard<std::mutex> lock(mu_);
  return reason_;
}

std::optional<std::string> ManualCallContext::WaitFor(std::chrono::nanoseconds d) const {
  std::unique_lock<std::mutex> lock(mu_);
  // The predicate absorbs spurious wakeups and ends the wait at once if a reason is already set.
  cv_.wait_for(lock, d, [this] { return reason_.has_value(); });
  return reason_;
}

}  // namespace grafana
