// Child processes for the test host: spawning an executable with pipes on
// its stdout and stderr, waiting for it with a time limit, and running a
// short command to its end while collecting what it printed. Every file
// descriptor the host opens is close-on-exec, so children started at the
// same time from other threads inherit none of another child's pipes.
//
// Functions are thread-safe; a pid must be waited for by one thread only.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "grafana/error.h"

namespace plugin_host {

// How a child ended.
struct ExitStatus {
  bool exited = false;  // ended through exit(); `code` is valid
  int code = -1;
  int signal = 0;       // the terminating signal when !exited
  bool killed = false;  // the host had to send SIGKILL

  bool success() const { return exited && code == 0; }
  // "exit status 0", "exit status 1", "signal 9 (killed by the host)".
  std::string ToString() const;
};

struct SpawnPlan {
  std::string path;
  std::vector<std::string> args;  // without argv[0]
  std::vector<std::string> env;   // "KEY=VALUE" entries, the child's whole environment
};

struct Child {
  pid_t pid = -1;
  int stdout_fd = -1;  // read ends, owned by the caller
  int stderr_fd = -1;
};

// Starts `desc.path` with stdin inherited and stdout/stderr on new pipes.
// Fails when the executable cannot be started (missing, not executable).
grafana::Result<Child> Spawn(const SpawnPlan& desc);

// Waits until `pid` ends or `timeout` passes; nullopt while it still runs.
// Reaps the child when it has ended.
std::optional<ExitStatus> WaitExit(pid_t pid, std::chrono::milliseconds timeout);

// Sends SIGKILL and reaps the child; the status has killed = true.
ExitStatus KillAndReap(pid_t pid);

struct RunResult {
  ExitStatus status;
  std::string out;
  std::string err;
};

// Runs `desc` to its end, collecting stdout and stderr. A child still
// running after `timeout` is killed and reported as such.
grafana::Result<RunResult> RunToExit(const SpawnPlan& desc, std::chrono::milliseconds timeout);

}  // namespace plugin_host
