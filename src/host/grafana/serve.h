// Serves Grafana's backend-plugin protocol for one plugin until the host stops
// it. Handles "-buildinfo" and "-version" first; without the magic cookie
// (grafana_plugin_type=datasource) it explains on stderr and ends with 1.
// Otherwise it listens on a Unix socket (socket_place.h), starts a plaintext
// gRPC server (requests up to 16 MiB) with the Data, Diagnostics and Resource
// services, gRPC health ("plugin" is SERVING), the controller and the broker,
// writes the one handshake line on stdout (nothing else is ever written
// there), and blocks until the controller's Shutdown or SIGTERM. Then the
// contexts of running calls report cancellation at once (StopSignal), gRPC
// gives the calls 50 ms before cancelling them on the wire, and once they
// have returned it removes the socket and ends the process with status 0
// (_exit(), without destroying the server); calls that ignore cancellation
// cannot hold the process beyond 1.5 s.
// SIGINT and SIGPIPE are ignored from the start of serving.
// Call once, from main's thread.
#pragma once

#include <string>

#include "grafana/backend.h"
#include "grafana/build_info.h"
#include "grafana/error.h"

namespace grafana {

struct ServeOptions {
  std::string plugin_id;
  InstanceFactory factory;
  BuildInfo build_info;
  // The environment variable that sets the process's memory budget
  // (memory_budget.h); "" or unset: the default.
  std::string memory_budget_variable;
};

// Returns the process exit status: 0 after a flag answered, 1 when the start
// failed (after one Error line with the failure's text) or the cookie is
// missing. After serving it does not return (see above).
int Serve(int argc, char** argv, const ServeOptions& options);

}  // namespace grafana
