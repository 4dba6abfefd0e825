// quarlo-sim: a simulated Quarlo Search service on loopback for tests,
// benchmarks and the demo. See README.md.
#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "grafana/logger.h"
#include "options.h"
#include "sim_config.h"
#include "sim_server.h"
#include "sim_state.h"

namespace {

using quarlo_sim::Options;

// Applies settings in layers, later ones winning: demo values first, then single options. For
// events, a file beats a generated count, which beats the demo set. Fails only when the events
// file cannot be opened.
grafana::Result<quarlo_sim::SimConfig> ConfigFrom(const Options& o) {
  quarlo_sim::SimConfig config;
  if (o.demo) {
    config.job_delay_ms = 1500;
    config.events = quarlo_sim::EventSet::Generate(5000, o.seed);
    config.SetSavedIds({{"errors-last-hour", "Errors in the last hour"},
                        {"slow-requests", "Requests slower than 500 ms"},
                        {"checkout-5xx", "Checkout server errors"}});
  }
  if (o.events) config.events = quarlo_sim::EventSet::Generate(static_cast<size_t>(*o.events), o.seed);
  if (!o.events_file.empty()) {
    std::ifstream in(o.events_file, std::ios::binary);
    if (!in) return grafana::Fail("cannot read " + o.events_file);
    std::ostringstream text;
    text << in.rdbuf();
    config.events = quarlo_sim::EventSet::FromNdjson(text.str());
  }
  // Tests whether the option was given, not whether it holds anything, so an empty list is passed
  // on too. These ids carry no descriptive text.
  if (o.saved) {
    std::vector<std::pair<std::string, std::string>> ids;
    for (const auto& id : *o.saved) ids.emplace_back(id, "");
    config.SetSavedIds(ids);
  }
  if (o.job_delay_ms) config.job_delay_ms = *o.job_delay_ms;
  if (o.token_lifetime_s) config.token_lifetime_s = *o.token_lifetime_s;
  if (o.client_id) config.client_id = *o.client_id;
  if (o.client_secret) config.client_secret = *o.client_secret;
  return config;
}

// Compares text and resolves nothing. The result decides only whether main logs its warning, not
// whether the server may listen.
bool IsLoopback(const std::string& host) {
  return host == "127.0.0.1" || host == "localhost" || host == "::1" || host.starts_with("127.");
}

}  // namespace

// Returns 2 for bad options, 1 when starting or serving fails, and 0 after help or an orderly
// stop.
int main(int argc, char** argv) {
  auto options = Options::Parse(argc, argv);
  if (!options) {
    std::fprintf(stderr, "quarlo-sim: %s\n%s", options.error().message().c_str(), quarlo_sim::Usage());
    return 2;
  }
  if (options->help) {
    std::fputs(quarlo_sim::Usage(), stdout);
    return 0;
  }
  // Pages run to megabytes. Keep such buffers in the heap for reuse instead of
  // mapping fresh pages for every page served: page faults cost more than the copy.
  mallopt(M_MMAP_THRESHOLD, 256 << 20);
  mallopt(M_TRIM_THRESHOLD, 512 << 20);
  // Signals are taken by a watcher thread; every other thread inherits the mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  // Must come before the first thread is created. sigtimedwait needs the signals blocked, and a
  // thread with SIGTERM unblocked would let its default action end the process without Stop().
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // Writing to a connection the client has closed then returns an error instead of killing the
  // process.
  signal(SIGPIPE, SIG_IGN);
  // Read once at the start; a process whose parent exits gets a new parent, so the watcher notices
  // a different value.
  const pid_t parent = getppid();

  auto config = ConfigFrom(*options);
  if (!config) {
    grafana::log::Error("cannot start", {{"error", config.error()}});
    return 1;
  }
  // Declared before the server, which holds a pointer to it, so it is destroyed after the server.
  quarlo_sim::SimState state(std::move(*config));
  quarlo_sim::TlsSetup tls{options->cert_file, options->key_file, options->https_self_signed};
  const bool https = options->https || options->https_self_signed;
  auto server = quarlo_sim::SimServer::Create(&state, https ? &tls : nullptr, options->verbose);
  if (!server) {
    grafana::log::Error("cannot start", {{"error", server.error()}});
    return 1;
  }
  auto port = (*server)->Bind(options->host, options->port);
  if (!port) {
    grafana::log::Error("cannot start", {{"error", port.error()}});
    return 1;
  }
  if (!IsLoopback(options->host)) {
    grafana::log::Warn("listening beyond loopback: the control API has no authentication",
                       {{"host", options->host}});
  }
  const std::string shown_host = options->host == "0.0.0.0" ? "127.0.0.1" : options->host;
  const std::string url = std::string(https ? "https" : "http") + "://" + shown_host + ":" + std::to_string(*port);
  std::printf("quarlo-sim listening on %s\n", url.c_str());
  // Output to a pipe is buffered in blocks, so without the flush a program waiting for this line
  // could wait forever.
  std::fflush(stdout);
  grafana::log::Info("listening", {{"url", url}, {"events", static_cast<long long>(state.Config().events->size())}});

  std::atomic<bool> done{false};
  std::thread watcher([&] {
    const timespec tick{0, 200'000'000};
    while (!done.load()) {
      siginfo_t info;
      // Returns -1 after 200 ms without a signal. The loop then looks at the parent and at `done`
      // again, so the join below waits about one tick at most.
      const int sig = sigtimedwait(&stop_signals, &info, &tick);
      const bool orphaned = options->exit_with_parent && getppid() != parent;
      if (sig == SIGTERM || sig == SIGINT || orphaned) {
        grafana::log::Info("stopping", {{"reason", orphaned ? "parent exited" : "signal"}});
        (*server)->Stop();
        return;
      }
    }
  });
  const bool served = (*server)->Serve();
  // Serve may also end by itself, without a signal; the flag then lets the watcher leave its loop.
  // The join is required, as destroying a running std::thread terminates the program.
  done.store(true);
  watcher.join();
  if (!served) {
    grafana::log::Error("serving failed");
    return 1;
  }
  return 0;
}
