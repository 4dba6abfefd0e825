// PluginProcess starts a backend plugin executable the way Grafana's plugin
// host (go-plugin) does and keeps it for the caller until Stop():
//  - environment: the host's own, plus go-plugin's variables and any extras
//    (environment.h); stdin inherited, stdout and stderr on pipes; no
//    arguments unless the caller passes some;
//  - the first stdout line is the handshake (handshake.h), awaited up to
//    `start_timeout` (60 s like go-plugin); if the process exits first, or
//    the line is malformed, or the time runs out, the start fails and the
//    process is killed; later stdout is drained and kept only so tests can
//    tell that nothing else was printed;
//  - a plaintext gRPC channel to the announced address with per-call limits
//    of 2^31-1 bytes each way, the broker stream opened as go-plugin opens
//    it, and a health ping (grpc.health.v1.Health/Check, service "plugin");
//  - every stderr line is parsed as go-plugin parses it (log_line.h),
//    handed to `on_log` and kept in a buffer;
//  - Stop(): close the broker stream, call plugin.GRPCController/Shutdown
//    (its failure is ignored), drop the channel, wait up to 2 s for the
//    process to end, then SIGKILL; the exit status is kept.
//
// Thread rules: Logs(), WaitForLog(), channel(), Ping(), Signal() and the
// accessors may be called from any thread at any time. Stop() may be called
// from one thread at a time; the destructor stops a running plugin.
// `on_log` runs on the stderr reader thread, one line at a time.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "environment.h"
#include "grafana/error.h"
#include "handshake.h"
#include "health.grpc.pb.h"
#include "log_line.h"
#include "subprocess.h"

namespace plugin_host {

struct PluginOptions {
  std::string executable;
  std::vector<std::string> args;  // Grafana passes none
  EnvironmentOptions environment;
  std::chrono::milliseconds start_timeout{60'000};
  // How long Stop() waits after Shutdown before SIGKILL.
  std::chrono::milliseconds kill_grace{2'000};
  // Fail the start unless the health ping answers SERVING.
  bool require_serving = true;
  // Open plugin.GRPCBroker/StartStream after connecting, as go-plugin does.
  bool open_broker = true;
  std::function<void(const LogLine&)> on_log;
};

class PluginProcess {
 public:
  using ServingStatus = grpc::health::v1::HealthCheckResponse::ServingStatus;

  // Starts the plugin and returns once it answered the health ping. Fails
  // with go-plugin's reason ("plugin exited before we could connect: exit
  // status 1", "timeout while waiting for plugin to start", ...).
  static grafana::Result<std::unique_ptr<PluginProcess>> Start(PluginOptions options);

  ~PluginProcess();
  PluginProcess(const PluginProcess&) = delete;
  PluginProcess& operator=(const PluginProcess&) = delete;

  pid_t pid() const { return pid_; }
  const Handshake& handshake() const { return handshake_; }
  // The first stdout line exactly as read, without its "\n".
  const std::string& handshake_line() const { return handshake_line_; }
  // The channel to the plugin; null after Stop().
  std::shared_ptr<grpc::Channel> channel() const;

  // grpc.health.v1.Health/Check for service "plugin".
  grafana::Result<ServingStatus> Ping(std::chrono::milliseconds deadline = std::chrono::seconds(5)) const;

  // Sends `signal` to the plugin process (while it has not been reaped).
  grafana::Status Signal(int signal);

  // Stops the plugin as described above; later calls return the same status.
  ExitStatus Stop();
  // The exit status once the plugin has ended and been reaped by Stop().
  std::optional<ExitStatus> exit_status() const;
  // Time from the Shutdown call to the process's end, as measured by Stop().
  std::chrono::milliseconds stop_duration() const;

  // Every stderr line so far, in order. After Stop() the list is complete.
  std::vector<LogLine> Logs() const;
  // Lines that are not well-formed go-plugin log entries (LogLine::problem).
  std::vector<LogLine> MalformedLogs() const;
  // Waits until some line satisfies `match`, for at most `timeout`.
  bool WaitForLog(const std::function<bool(const LogLine&)>& match, std::chrono::milliseconds timeout) const;
  // Bytes the plugin wrote on stdout after the handshake line (kept up to 1 MiB).
  std::string StdoutAfterHandshake() const;

 private:
  PluginProcess() = default;

  void ReadStderr(int fd);
  void DrainStdout(int fd, std::string leftover);
  void RunBroker();
  void JoinReaders();

  PluginOptions options_;
  pid_t pid_ = -1;
  Handshake handshake_;
  std::string handshake_line_;
  int wake_[2] = {-1, -1};  // wakes the reader threads when they must give up

  mutable std::mutex mu_;
  mutable std::condition_variable log_cv_;
  std::condition_variable readers_cv_;
  int readers_running_ = 0;
  std::vector<LogLine> logs_;
  std::string stdout_rest_;
  std::shared_ptr<grpc::Channel> channel_;
  std::optional<ExitStatus> exit_;
  std::chrono::milliseconds stop_duration_{0};

  grpc::ClientContext broker_context_;
  std::thread stderr_thread_, stdout_thread_, broker_thread_;
};

}  // namespace plugin_host
