// The control API under /__sim/: tests change the simulated service's
// behaviour and read what it saw, without authentication. Calls:
//   POST /__sim/reset    clear faults, jobs, recorded requests and counters
//   POST /__sim/config   apply a JSON object of settings (see SimConfig)
//   POST /__sim/faults   add one fault (see Fault)
//   POST /__sim/release  end the requests that "hang" faults hold
//   GET  /__sim/requests the recorded requests, a JSON array
//   GET  /__sim/stats    the counters, a JSON object
//   GET  /__sim/tokens   the bearer tokens issued so far, a JSON array
// Control calls are neither recorded nor subject to faults.
#pragma once

#include <httplib.h>

#include "sim_state.h"

namespace quarlo_sim {

inline constexpr std::string_view kControlPrefix = "/__sim/";

// Adds the control routes to `server`; `state` must outlive it.
void InstallControlApi(httplib::Server* server, SimState* state);

}  // namespace quarlo_sim
