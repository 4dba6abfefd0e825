/*
 * Starts child processes with their output on pipes, waits for them and reaps them. Spawn hands
 * the caller a pid and two read ends; WaitExit or KillAndReap must then collect the exit status,
 * or the child stays a zombie. RunToExit joins these steps: it starts a child, gathers both
 * outputs and returns them with the status.
 */
#include "subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace plugin_host {
namespace {

using Clock = std::chrono::steady_clock;

ExitStatus FromWaitStatus(int status) {
  ExitStatus s;
  if (WIFEXITED(status)) {
    s.exited = true;
    s.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    s.signal = WTERMSIG(status);
  }
  return s;
}

// Sets the descriptor to -1, so a second call does nothing and RunToExit can tell which pipes are
// still open.
void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

}  // namespace

// A normal exit takes precedence over `killed`. A child ended by KillAndReap typically reads
// "signal 9 (SIGKILL), killed by the host"; a signal without a known name shows only its number.
std::string ExitStatus::ToString() const {
  if (exited) return "exit status " + std::to_string(code);
  std::string text = "signal " + std::to_string(signal);
  if (const char* name = sigabbrev_np(signal)) text += std::string(" (SIG") + name + ")";
  if (killed) text += ", killed by the host";
  return text;
}

// On success the caller owns the pid and both descriptors. The path is used as given, without a
// PATH search, and desc.env is the child's entire environment.
grafana::Result<Child> Spawn(const SpawnPlan& desc) {
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0) return grafana::Fail(std::string("pipe: ") + std::strerror(errno));
  if (pipe2(err, O_CLOEXEC) != 0) {
    // Saved first because close may change errno.
    int e = errno;
    close(out[0]);
    close(out[1]);
    return grafana::Fail(std::string("pipe: ") + std::strerror(e));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 clears close-on-exec on the target, so only fds 1 and 2 survive exec.
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);

  // Ignored signals survive exec: the child starts with default handling of
  // the usual ones and an empty mask, whatever the host has set up, so an
  // ignored SIGINT is the plugin's own doing.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults, none;
  sigemptyset(&defaults);
  for (int sig : {SIGINT, SIGTERM, SIGPIPE, SIGHUP, SIGQUIT, SIGCHLD}) sigaddset(&defaults, sig);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  // The arrays hold pointers into `desc`, not copies, and must end with a null pointer. argv[0] is
  // the path itself.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(desc.path.c_str()));
  for (const auto& a : desc.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : desc.env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  pid_t pid = -1;
  // posix_spawn returns its error code instead of setting errno, hence strerror(rc) below.
  int rc = posix_spawn(&pid, desc.path.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The host must drop its copies of the write ends; while it held them, reading the pipes would
  // never reach end of file.
  close(out[1]);
  close(err[1]);
  if (rc != 0) {
    close(out[0]);
    close(err[0]);
    return grafana::Fail("cannot start " + desc.path + ": " + std::strerror(rc));
  }
  return Child{pid, out[0], err[0]};
}

// Checks every 2 ms and reaps the child once it has ended; nullopt means it is still running.
// waitpid comes before the deadline test, so a timeout of 0 still checks once.
std::optional<ExitStatus> WaitExit(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return FromWaitStatus(status);
    if (r < 0 && errno != EINTR) return ExitStatus{};  // not our child any more
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// `pid` must be a child not yet reaped, since a reaped number may belong to another process. The
// wait has no time limit because SIGKILL cannot be caught or ignored.
ExitStatus KillAndReap(pid_t pid) {
  kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  ExitStatus s = FromWaitStatus(status);
  // Set even if the child ended by itself just before the signal.
  s.killed = true;
  return s;
}

// Reads both pipes in one loop, because a child blocks once a pipe it writes to is full. On a
// timeout the child is killed and the output read so far is kept.
grafana::Result<RunResult> RunToExit(const SpawnPlan& desc, std::chrono::milliseconds timeout) {
  auto child = Spawn(desc);
  if (!child) return std::unexpected(child.error());
  RunResult result;
  const auto deadline = Clock::now() + timeout;
  int fds[2] = {child->stdout_fd, child->stderr_fd};
  std::string* sinks[2] = {&result.out, &result.err};
  bool timed_out = false;
  while (fds[0] >= 0 || fds[1] >= 0) {
    // Recomputed each round, so a child that keeps printing cannot push the deadline back.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    pollfd p[2];
    for (int i = 0; i < 2; ++i) p[i] = {fds[i], POLLIN, 0};  // negative fds are skipped
    int n = poll(p, 2, static_cast<int>(left.count()));
    if (n < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      // A closed pipe may report POLLHUP without POLLIN; the read is still needed to see end of
      // file and close the descriptor.
      if (fds[i] < 0 || !(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      ssize_t got = read(fds[i], buf, sizeof buf);
      if (got > 0) {
        sinks[i]->append(buf, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        CloseFd(fds[i]);
      }
    }
  }
  CloseFd(fds[0]);
  CloseFd(fds[1]);
  if (timed_out) {
    result.status = KillAndReap(child->pid);
  } else if (auto s = WaitExit(child->pid, timeout)) {
    result.status = *s;
  } else {
    result.status = KillAndReap(child->pid);
  }
  return result;
}

}  // namespace plugin_host
