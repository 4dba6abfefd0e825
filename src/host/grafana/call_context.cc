/*
 * Implements three lifetimes for work: one that never ends, one that ends at a fixed steady-clock
 * time, and one that ends when Cancel is called, possibly from another thread.
 */
#include "grafana/call_context.h"

#include <algorithm>
#include <thread>

namespace grafana {
namespace {

class BackgroundContext final : public CallContext {
 public:
  std::optional<std::string> CancelReason() const override { return std::nullopt; }
  std::optional<std::string> WaitFor(std::chrono::nanoseconds d) const override {
    std::this_thread::sleep_for(d);
    return std::nullopt;
  }
};

}  // namespace

const CallContext& Background() {
  static const BackgroundContext background;
  return background;
}

std::optional<std::string> DeadlineContext::CancelReason() const {
  if (std::chrono::steady_clock::now() >= deadline_) return "context deadline exceeded";
  return std::nullopt;
}

std::optional<std::string> DeadlineContext::WaitFor(std::chrono::nanoseconds d) const {
  const auto left = deadline_ - std::chrono::steady_clock::now();
  // The time left is negative once the deadline has passed, so it is raised to zero. With d at 5 s
  // and 2 s left, this sleeps 2 s and CancelReason then reports the deadline.
  std::this_thread::sleep_for(std::max<std::chrono::nanoseconds>(std::min<std::chrono::nanoseconds>(d, left), {}));
  return CancelReason();
}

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
  // The predicate is tested before blocking, so an earlier Cancel returns at once, and a spurious
  // wakeup does not end the wait.
  cv_.wait_for(lock, d, [this] { return reason_.has_value(); });
  return reason_;
}

}  // namespace grafana
