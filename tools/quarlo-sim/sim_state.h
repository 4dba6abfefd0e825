// SimState is everything the simulated service remembers between requests:
// its configuration, the tokens it issued, its jobs, the faults waiting to be
// applied, and the record of requests. The service endpoints and the control
// API share one SimState.
//
// Thread-safe: every member guards itself; the configuration is read as a
// snapshot so that a request sees one consistent version of it.
#pragma once

#include <mutex>
#include <string_view>

#include "faults.h"
#include "grafana/error.h"
#include "jobs.h"
#include "request_log.h"
#include "sim_config.h"
#include "tokens.h"

namespace quarlo_sim {

class SimState {
 public:
  explicit SimState(SimConfig config) : config_(std::move(config)) {}

  SimConfig Config() const {
    std::lock_guard lock(mu_);
    return config_;
  }
  grafana::Status ApplyConfig(std::string_view json) {
    std::lock_guard lock(mu_);
    return config_.Apply(json);
  }
  // Clears faults, jobs and recorded requests; the configuration and the
  // issued tokens stay, so clients holding a token go on working.
  void Reset() {
    faults.Clear();
    jobs.Clear();
    log.Clear();
  }

  TokenStore tokens;
  JobTable jobs;
  FaultList faults;
  HangGate hangs;
  RequestLog log;

 private:
  mutable std::mutex mu_;
  SimConfig config_;  // guarded by mu_
};

}  // namespace quarlo_sim
