/*
 * Makes unary and streaming gRPC calls to a plugin and returns status and response side by side.
 * Each PluginClient method creates a fresh ClientContext, wraps it in a CallControl that applies
 * the options, and then blocks until the call ends. The context is declared before the CallControl
 * and so outlives it: the timer is joined and the canceller detached while the context still
 * exists. A failed call is reported through the status, not by an exception.
 */
#include "plugin_client.h"

#include <condition_variable>
#include <thread>

namespace plugin_host {

// The flag is set even with no call attached, so that a later Attach() can act on it. It is never
// cleared: a canceller used once cancels each call it is attached to afterwards.
void CallCanceller::Cancel() {
  std::lock_guard lock(mu_);
  cancelled_ = true;
  if (context_) context_->TryCancel();
}

bool CallCanceller::cancelled() const {
  std::lock_guard lock(mu_);
  return cancelled_;
}

void CallCanceller::Attach(grpc::ClientContext* context) {
  std::lock_guard lock(mu_);
  context_ = context;
  if (cancelled_) context_->TryCancel();
}

// Takes the same mutex as Cancel(), so once this returns no Cancel() can still be using the
// context.
void CallCanceller::Detach() {
  std::lock_guard lock(mu_);
  context_ = nullptr;
}

// Applies CallOptions to one call's context for the call's lifetime: the
// deadline and metadata at once, the canceller while attached, and the
// delayed cancel on a timer thread that ends with the call.
class CallControl {
 public:
  // Must run before the call starts, since gRPC reads the deadline and metadata from the context
  // at that point.
  CallControl(grpc::ClientContext* context, const CallOptions& options)
      : context_(context), canceller_(options.canceller) {
    if (options.deadline) context->set_deadline(std::chrono::system_clock::now() + *options.deadline);
    for (const auto& [k, v] : options.metadata) context->AddMetadata(k, v);
    if (canceller_) canceller_->Attach(context);
    if (options.cancel_after) {
      timer_ = std::thread([this, delay = *options.cancel_after] {
        std::unique_lock lock(mu_);
        // wait_for() returns false only if the delay ran out with done_ still unset, so a call
        // that ends earlier is not cancelled. TryCancel() may be called from a thread other than
        // the one in the call.
        if (!cv_.wait_for(lock, delay, [this] { return done_; })) context_->TryCancel();
      });
    }
  }
  // done_ changes under the mutex so that the timer cannot miss the wake-up between testing it and
  // going to sleep. Without the join the timer could touch a destroyed context.
  ~CallControl() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    if (timer_.joinable()) timer_.join();
    if (canceller_) canceller_->Detach();
  }
  CallControl(const CallControl&) = delete;
  CallControl& operator=(const CallControl&) = delete;

 private:
  grpc::ClientContext* context_;
  std::shared_ptr<CallCanceller> canceller_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread timer_;
};

PluginClient::PluginClient(std::shared_ptr<grpc::Channel> channel)
    : channel_(std::move(channel)),
      diagnostics_(pluginv2::Diagnostics::NewStub(channel_)),
      data_(pluginv2::Data::NewStub(channel_)),
      resource_(pluginv2::Resource::NewStub(channel_)) {}

CallResult<pluginv2::CheckHealthResponse> PluginClient::CheckHealth(const pluginv2::CheckHealthRequest& request,
                                                                    const CallOptions& options) const {
  grpc::ClientContext ctx;
  CallControl control(&ctx, options);
  CallResult<pluginv2::CheckHealthResponse> out;
  out.status = diagnostics_->CheckHealth(&ctx, request, &out.response);
  return out;
}

CallResult<pluginv2::QueryDataResponse> PluginClient::QueryData(const pluginv2::QueryDataRequest& request,
                                                                const CallOptions& options) const {
  grpc::ClientContext ctx;
  CallControl control(&ctx, options);
  CallResult<pluginv2::QueryDataResponse> out;
  out.status = data_->QueryData(&ctx, request, &out.response);
  return out;
}

ResourceResult PluginClient::CallResource(const pluginv2::CallResourceRequest& request,
                                          const CallOptions& options) const {
  grpc::ClientContext ctx;
  CallControl control(&ctx, options);
  ResourceResult out;
  auto reader = resource_->CallResource(&ctx, request);
  pluginv2::CallResourceResponse msg;
  while (reader->Read(&msg)) {
    // Later messages add only to the body. If the stream ends without a message, code stays 0 and
    // the headers stay empty.
    if (out.messages == 0) {
      out.code = msg.code();
      for (const auto& [name, list] : msg.headers()) {
        out.headers[name].assign(list.values().begin(), list.values().end());
      }
    }
    out.body.append(msg.body());
    ++out.messages;
  }
  // Read() returning false does not tell a normal end from an error; Finish() does. A body
  // received before a failure is kept.
  out.status = reader->Finish();
  return out;
}

CallResult<pluginv2::CollectMetricsResponse> PluginClient::CollectMetrics(
    const pluginv2::CollectMetricsRequest& request, const CallOptions& options) const {
  grpc::ClientContext ctx;
  CallControl control(&ctx, options);
  CallResult<pluginv2::CollectMetricsResponse> out;
  out.status = diagnostics_->CollectMetrics(&ctx, request, &out.response);
  return out;
}

std::string StatusCodeName(grpc::StatusCode code) {
  static constexpr const char* kNames[] = {
      "OK",      "CANCELLED",         "UNKNOWN",           "INVALID_ARGUMENT", "DEADLINE_EXCEEDED",
      "NOT_FOUND", "ALREADY_EXISTS",  "PERMISSION_DENIED", "RESOURCE_EXHAUSTED", "FAILED_PRECONDITION",
      "ABORTED", "OUT_OF_RANGE",      "UNIMPLEMENTED",     "INTERNAL",         "UNAVAILABLE",
      "DATA_LOSS", "UNAUTHENTICATED"};
  int c = static_cast<int>(code);
  // Codes past the table come out as a number: 17 gives "CODE_17".
  if (c >= 0 && c < static_cast<int>(std::size(kNames))) return kNames[c];
  return "CODE_" + std::to_string(c);
}

}  // namespace plugin_host
