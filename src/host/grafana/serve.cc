#include "grafana/serve.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <grpcpp/grpcpp.h>
#include <grpcpp/health_check_service_interface.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <thread>

#include "grafana/grpc_broker.h"
#include "grafana/grpc_controller.h"
#include "grafana/grpc_services.h"
#include "grafana/instance_manager.h"
#include "grafana/logger.h"
#include "grafana/memory_budget.h"
#include "grafana/memory_keeper.h"
#include "grafana/socket_place.h"

namespace grafana {
namespace {

constexpr int kMaxReceiveMessageSize = 16 * 1024 * 1024;
// The host lists the versions it speaks in PLUGIN_PROTOCOL_VERSIONS. This
// plugin has only one and announces it even when it is not listed, so that
// the host, not the plugin, reports the mismatch.
constexpr int kProtocolVersion = 2;
// After a stop request: how long running calls (among them the Shutdown
// call's own reply) may finish before gRPC cancels them and drops the
// host's connection, and when the process ends regardless (the host kills
// it 2 s after its Shutdown call).
constexpr auto kStopGrace = std::chrono::milliseconds(50);
constexpr auto kStopWatchdog = std::chrono::milliseconds(1500);
// How long the plugin keeps freed memory for the next call once calls stop.
constexpr auto kTrimAfterIdle = std::chrono::milliseconds(2000);

// Written by the SIGTERM handler and the controller's Shutdown; the main
// thread blocks reading it.
int g_wake_fd = -1;

void OnTerminate(int) {
  if (g_wake_fd >= 0) {
    const char byte = 't';
    [[maybe_unused]] ssize_t n = write(g_wake_fd, &byte, 1);
  }
}

enum class Flag { kNone, kBuildInfo, kVersion };

// Go-style boolean flags: "-name", "--name", "-name=true"; other arguments
// are ignored. "-buildinfo" wins over "-version".
Flag ParseFlags(int argc, char** argv) {
  bool build_info = false, version = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--") break;
    if (!arg.starts_with('-')) continue;
    arg.remove_prefix(arg.starts_with("--") ? 2 : 1);
    std::string_view value = "true";
    if (size_t eq = arg.find('='); eq != std::string_view::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
    }
    const bool on = value == "true" || value == "1" || value == "t" || value == "T" || value == "TRUE" ||
                    value == "True";
    if (arg == "buildinfo") build_info = on;
    if (arg == "version") version = on;
  }
  if (build_info) return Flag::kBuildInfo;
  if (version) return Flag::kVersion;
  return Flag::kNone;
}

int AnswerFlag(Flag flag, const BuildInfo& info) {
  if (!info.present()) {
    log::Error("Failed to read build info", {{"error", "this executable carries no build record"}});
    return 1;
  }
  std::string out = flag == Flag::kBuildInfo ? BuildInfoJson(info) : info.version;
  out += '\n';
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  return 0;
}

class PluginServer {
 public:
  explicit PluginServer(const ServeOptions& options)
      : instances_(options.factory),
        memory_(kTrimAfterIdle),
        data_(instances_, &memory_, &stop_),
        diagnostics_(instances_, &memory_, &stop_),
        resource_(instances_, &memory_, &stop_),
        controller_([this] { Wake('s'); }) {}

  ~PluginServer() {
    if (wake_read_ >= 0) close(wake_read_);
  }

  Status Start() {
    auto place = CreateSocketPlace(SocketBaseFolder(std::getenv("PLUGIN_UNIX_SOCKET_DIR"), std::getenv("TMPDIR")));
    if (!place) return Fail(place.error());
    place_ = *place;

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
      RemoveSocketPlace(place_);
      return Fail(std::string("cannot create the wake pipe: ") + std::strerror(errno));
    }
    wake_read_ = fds[0];
    g_wake_fd = fds[1];
    struct sigaction term {};
    term.sa_handler = OnTerminate;
    sigemptyset(&term.sa_mask);
    sigaction(SIGTERM, &term, nullptr);

    grpc::EnableDefaultHealthCheckService(true);
    grpc::ServerBuilder builder;
    builder.AddListeningPort("unix:" + place_.path, grpc::InsecureServerCredentials());
    builder.SetMaxReceiveMessageSize(kMaxReceiveMessageSize);
    builder.SetMaxSendMessageSize(-1);
    builder.RegisterService(&data_);
    builder.RegisterService(&diagnostics_);
    builder.RegisterService(&resource_);
    builder.RegisterService(&controller_);
    builder.RegisterService(&broker_);
    server_ = builder.BuildAndStart();
    if (!server_) {
      RemoveSocketPlace(place_);
      return Fail("cannot serve gRPC on the Unix socket " + place_.path);
    }
    if (auto* health = server_->GetHealthCheckService()) {
      health->SetServingStatus("plugin", true);
      health->SetServingStatus("", true);
    }
    return {};
  }

  // Writes the one handshake line; the host starts calling right after it.
  Status Announce(int protocol_version) {
    std::string line = "1|" + std::to_string(protocol_version) + "|unix|" + place_.path + "|grpc|\n";
    if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() || std::fflush(stdout) != 0) {
      return Fail(std::string("cannot write the handshake: ") + std::strerror(errno));
    }
    return {};
  }

  // Blocks until Shutdown or SIGTERM, then stops the server and removes the
  // socket.
  void ServeUntilStopped() {
    char byte;
    while (read(wake_read_, &byte, 1) < 0 && errno == EINTR) {
    }
    // Calls in flight are cancelled now, not after the grace, so that work
    // waiting on the service ends while the grace runs.
    stop_.Raise();
    // A call that ignores cancellation must not keep the process past the
    // host's patience: end it regardless after the watchdog's time.
    std::thread([place = place_] {
      std::this_thread::sleep_for(kStopWatchdog);
      log::Warn("Host calls still running after the stop request; exiting without them");
      RemoveSocketPlace(place);
      _exit(0);
    }).detach();
    broker_.CloseAll();
    server_->Shutdown(std::chrono::system_clock::now() + kStopGrace);
    server_->Wait();
    RemoveSocketPlace(place_);
  }

  void Abandon() {
    if (server_) {
      server_->Shutdown(std::chrono::system_clock::now());
      server_->Wait();
    }
    RemoveSocketPlace(place_);
  }

 private:
  void Wake(char why) {
    [[maybe_unused]] ssize_t n = write(g_wake_fd, &why, 1);
  }

  StopSignal stop_;
  InstanceManager instances_;
  MemoryKeeper memory_;
  DataService data_;
  DiagnosticsService diagnostics_;
  ResourceService resource_;
  ControllerService controller_;
  BrokerService broker_;
  SocketPlace place_;
  std::unique_ptr<grpc::Server> server_;
  int wake_read_ = -1;
};

}  // namespace

int Serve(int argc, char** argv, const ServeOptions& options) {
  if (Flag flag = ParseFlags(argc, argv); flag != Flag::kNone) return AnswerFlag(flag, options.build_info);

  const char* cookie = std::getenv("grafana_plugin_type");
  if (cookie == nullptr || std::string_view(cookie) != "datasource") {
    std::fputs(
        "This program is a Grafana backend plugin: Grafana starts it and talks to it; it is not meant to be "
        "run by hand.\n",
        stderr);
    return 1;
  }
  if (const char* cert = std::getenv("PLUGIN_CLIENT_CERT"); cert != nullptr && *cert != '\0') {
    log::Error("The plugin host asked for mutual TLS (PLUGIN_CLIENT_CERT), which this plugin does not support");
    return 1;
  }

  // A Ctrl-C on Grafana's terminal reaches the whole process group; the host
  // stops the plugin itself. Writes to a closed pipe must fail, not kill.
  signal(SIGINT, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
  // Only a speed-up: an allocator without these settings (a sanitizer's)
  // serves as well, so a refusal is not worth a log line.
  (void)MemoryKeeper::KeepFreedMemory();

  PluginServer server(options);
  if (auto started = server.Start(); !started) {
    log::Error(started.error().message());
    return 1;
  }
  // Fixed before the handshake, so before any call draws from it.
  const ProcessBudgetChoice budget = ConfigureProcessMemoryBudget(options.memory_budget_variable);
  if (budget.ignored) {
    log::Warn("ignoring the memory budget setting",
              {{"variable", options.memory_budget_variable}, {"err", *budget.ignored}});
  }
  log::Debug("memory budget", {{"bytes", static_cast<unsigned long long>(budget.limit)}, {"source", budget.source}});
  if (auto announced = server.Announce(kProtocolVersion); !announced) {
    server.Abandon();
    log::Error(announced.error().message());
    return 1;
  }
  server.ServeUntilStopped();
  // Destroying the server would shut gRPC's library down, which joins its
  // internal threads; after large answers to a slow reader one of them can be
  // left polling with nothing to wake it, for up to 10 s. The server has
  // stopped and the socket is gone, so the process ends here, without
  // running static destructors under gRPC's still-living threads.
  std::fflush(nullptr);
  _exit(0);
}

}  // namespace grafana
