// CallContext is what a host call knows of its own lifetime: whether Grafana
// has cancelled it (or its deadline passed, or the plugin is stopping), and
// a way to wait that ends early when that happens. The gRPC layer provides
// one per call; work that belongs to no call uses Background() or, to be
// bounded in time, a DeadlineContext; tests use ManualCallContext. Work done
// for a call asks its context between steps and while it blocks, and gives
// up soon after it reports a reason. All methods are safe to call from any
// thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

namespace grafana {

class CallContext {
 public:
  virtual ~CallContext() = default;

  // The cancellation's reason once the call is cancelled: "context canceled"
  // when the caller cancelled it, "context deadline exceeded" when its
  // deadline passed; nullopt while the call is live.
  virtual std::optional<std::string> CancelReason() const = 0;

  // Blocks for `d`, or less when the call is cancelled meanwhile (noticed
  // within 50 ms). Returns the cancellation's reason if it ended early or the
  // call was already cancelled, nullopt when the full time passed. Burns no CPU.
  virtual std::optional<std::string> WaitFor(std::chrono::nanoseconds d) const = 0;

  // The tenant named in the call's metadata ("" in a plain Grafana).
  virtual std::string Tenant() const { return {}; }
};

// The context of work that no call waits for: never cancelled.
const CallContext& Background();

// A context whose deadline passes `timeout` after its creation: for work
// that must outlive the call it cleans up after (which is already
// cancelled) without being able to take long.
class DeadlineContext : public CallContext {
 public:
  explicit DeadlineContext(std::chrono::nanoseconds timeout)
      : deadline_(std::chrono::steady_clock::now() + timeout) {}
  std::optional<std::string> CancelReason() const override;
  std::optional<std::string> WaitFor(std::chrono::nanoseconds d) const override;

 private:
  const std::chrono::steady_clock::time_point deadline_;
};

// A context cancelled by hand, for tests and tools.
class ManualCallContext : public CallContext {
 public:
  void Cancel(std::string reason = "context canceled");
  std::optional<std::string> CancelReason() const override;
  std::optional<std::string> WaitFor(std::chrono::nanoseconds d) const override;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::optional<std::string> reason_;
};

}  // namespace grafana
