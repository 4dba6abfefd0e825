// SimServer is the HTTP(S) server of the simulated service: it routes the
// control API, records every other request, applies a matching fault, and
// lets SearchService answer. A pool of 256 threads serves connections
// (keep-alive included), so well over 64 requests can be in flight, hung
// ones included.
//
// Thread rules: Bind, then Serve on one thread; Stop may be called from any
// other thread (a signal watcher) and makes Serve return promptly: requests
// that wait (delay, hang, slow bodies) are woken and their connections
// closed, and idle keep-alive connections are shut down.
#pragma once

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "grafana/error.h"
#include "service.h"
#include "sim_state.h"

namespace quarlo_sim {

struct TlsSetup {
  // Either certificate and key files (PEM)...
  std::string cert_file;
  std::string key_file;
  // ...or a certificate made at start.
  bool self_signed = false;
};

class SimServer {
 public:
  // `tls` null serves plain HTTP. `state` must outlive the server.
  static grafana::Result<std::unique_ptr<SimServer>> Create(SimState* state, const TlsSetup* tls, bool verbose);

  // Binds the listening socket; port 0 picks a free port. Returns the port.
  grafana::Result<int> Bind(const std::string& host, int port);
  // Serves until Stop(); false when serving failed.
  bool Serve();
  void Stop();

 private:
  SimServer(SimState* state, std::unique_ptr<httplib::Server> server, bool verbose);
  void InstallRoutes();
  void HandleService(const httplib::Request& req, httplib::Response& res);
  // Waits `ms` milliseconds; false if the server began stopping meanwhile.
  bool SleepFor(int64_t ms);
  bool stopping();

  SimState* state_;
  std::unique_ptr<httplib::Server> server_;
  SearchService service_;
  const bool verbose_;

  std::mutex stop_mu_;
  std::condition_variable stop_cv_;
  bool stopping_ = false;  // guarded by stop_mu_
  std::atomic<bool> serve_ended_{false};
};

}  // namespace quarlo_sim
