// SimProcess runs the simulated search service (the quarlo-sim executable) as
// a child process on a free loopback port, for tests and benchmarks that need
// a real service to talk to. Start() returns once the simulator has printed
// its "listening" line, so the service accepts connections at once. The
// control calls (Config, AddFault, Reset, Release, Requests, Stats, Tokens) use the
// simulator's /__sim/ API; with HTTPS they skip certificate checks, since
// the simulator's certificate is generated at start. The destructor sends
// SIGTERM, waits up to 2 s and then kills the child.
//
// Thread rules: the control calls and Login() may be called from several
// threads at once (each opens its own connection); Start, Stop and the
// destructor must not race with any other call on the same object.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "grafana/error.h"

namespace testing_support {

// The credentials the simulator accepts unless "--client-id"/"--client-secret"
// are passed in SimOptions::args: the login's username/password and the
// OAuth client_id/client_secret.
inline constexpr std::string_view kSimClientId = "sim-client";
inline constexpr std::string_view kSimClientSecret = "sim-secret";

struct SimOptions {
  // Serve HTTPS with a self-signed certificate for localhost, 127.0.0.1 and
  // host.docker.internal ("--https-self-signed").
  bool https = false;
  // Further command-line arguments, e.g. {"--events", "100", "--job-delay-ms", "0"}.
  // "--host", "--port" and the HTTPS switch are set by Start().
  std::vector<std::string> args;
};

class SimProcess {
 public:
  // Starts the simulator found through SimBinary() and waits (up to 10 s)
  // until it listens. Fails with a readable text when the binary is missing,
  // cannot be started, or exits or stays silent instead of listening.
  static grafana::Result<std::unique_ptr<SimProcess>> Start(const SimOptions& options = {});

  ~SimProcess();
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT", without a trailing slash.
  const std::string& base_url() const { return base_url_; }
  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  bool https() const { return https_; }

  // POST /__sim/config with `json` (an object whose members override settings).
  grafana::Status Config(std::string_view json);
  // POST /__sim/faults with `json` (one fault description).
  grafana::Status AddFault(std::string_view json);
  // POST /__sim/reset: clears faults, jobs and recorded requests; keeps the config.
  grafana::Status Reset();
  // POST /__sim/release: ends the requests that "hang" faults hold now.
  grafana::Status Release();
  // GET /__sim/requests: the JSON array of recorded service requests.
  grafana::Result<std::string> Requests();
  // GET /__sim/stats: the JSON object of counters.
  grafana::Result<std::string> Stats();
  // GET /__sim/tokens: every bearer token issued so far.
  grafana::Result<std::vector<std::string>> Tokens();

  // Logs in at /api/v1/auth/login and returns the issued token (the text
  // to send after "Bearer "). Counts as a recorded request and a login.
  grafana::Result<std::string> Login(std::string_view username = kSimClientId,
                                     std::string_view password = kSimClientSecret);

  // Stops the simulator now (SIGTERM, then SIGKILL after 2 s) and reaps it;
  // afterwards connections to port() are refused. Safe to call twice.
  void Stop();

 private:
  SimProcess() = default;

  pid_t pid_ = -1;
  int port_ = 0;
  bool https_ = false;
  std::string base_url_;
};

}  // namespace testing_support
