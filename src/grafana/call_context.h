// CallContext is what a host call knows of its own lifetime: whether Grafana
// has cancelled it (or its deadline passed), and a way to wait that ends
// early when that happens. The gRPC layer provides one per call; tests use
// ManualCallContext. All methods are safe to call from any thread.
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
