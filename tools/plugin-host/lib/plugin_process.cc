/*
 * Runs one plugin process from launch to reaping. Start() spawns it, waits for the handshake line
 * on stdout, opens a gRPC channel to the address given there and pings the plugin before handing
 * out the object. One thread turns stderr into log entries, another drains stdout, and an optional
 * third holds the broker stream open. mu_ guards what these threads share with callers, such as
 * logs, channel and exit status. Stop() ends the broker, asks for shutdown, waits, kills if
 * needed, and then joins the readers.
 */
#include "plugin_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "goplugin.grpc.pb.h"

namespace plugin_host {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Upper bound for what is kept of later stdout. Reading goes on beyond it, because a full pipe
// would block the plugin in its next write.
constexpr size_t kStdoutKeep = 1 << 20;

// The channel connects lazily, so a dead address shows up in the first call, the Ping() in
// Start(), and not here.
std::shared_ptr<grpc::Channel> Connect(const Handshake& h) {
  grpc::ChannelArguments args;
  // go-plugin lifts both per-call limits to the largest int32.
  args.SetMaxReceiveMessageSize(INT_MAX);
  args.SetMaxSendMessageSize(INT_MAX);
  // go-plugin dials the literal target "unused" through its own dialer, so
  // that is the :authority a plugin sees.
  args.SetString(GRPC_ARG_DEFAULT_AUTHORITY, "unused");
  return grpc::CreateCustomChannel(h.GrpcTarget(), grpc::InsecureChannelCredentials(), args);
}

enum class ReadOutcome { kData, kEof, kWoken, kTimeout };

// Waits for `fd` (or the wake pipe) and reads what is there into `out`.
ReadOutcome ReadSome(int fd, int wake_fd, int timeout_ms, std::string* out) {
  pollfd p[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
  int n = poll(p, 2, timeout_ms);
  if (n == 0) return ReadOutcome::kTimeout;
  if (n < 0) return errno == EINTR ? ReadOutcome::kData : ReadOutcome::kEof;
  if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
    char buf[16384];
    ssize_t got = read(fd, buf, sizeof buf);
    if (got > 0) {
      out->append(buf, static_cast<size_t>(got));
      return ReadOutcome::kData;
    }
    if (got < 0 && errno == EINTR) return ReadOutcome::kData;
    return ReadOutcome::kEof;
  }
  if (p[1].revents) return ReadOutcome::kWoken;
  return ReadOutcome::kData;
}

}  // namespace

grafana::Result<std::unique_ptr<PluginProcess>> PluginProcess::Start(PluginOptions options) {
  auto child = Spawn({options.executable, options.args, PluginEnvironment(options.environment)});
  if (!child) return std::unexpected(child.error());
  const auto started = Clock::now();

  std::unique_ptr<PluginProcess> p(new PluginProcess());
  p->options_ = std::move(options);
  p->pid_ = child->pid;
  if (pipe2(p->wake_, O_CLOEXEC) != 0) {
    p->wake_[0] = p->wake_[1] = -1;
    close(child->stdout_fd);
    close(child->stderr_fd);
    p->exit_ = KillAndReap(p->pid_);
    return grafana::Fail(std::string("pipe: ") + std::strerror(errno));
  }
  int err_fd = child->stderr_fd;
  p->readers_running_ = 1;
  // Started before the wait for the handshake, so that a plugin logging a lot at startup cannot
  // fill the stderr pipe and stall. options_ must already be in place, as the thread uses on_log.
  p->stderr_thread_ = std::thread([raw = p.get(), err_fd] { raw->ReadStderr(err_fd); });

  // Closes out_fd, so it serves only until DrainStdout() takes over that descriptor; later
  // failures go through Stop(). Setting exit_ makes the Stop() in the destructor return at once.
  auto fail = [&p](std::string why, int out_fd) -> grafana::Result<std::unique_ptr<PluginProcess>> {
    if (out_fd >= 0) close(out_fd);
    {
      std::lock_guard lock(p->mu_);
      if (!p->exit_) p->exit_ = KillAndReap(p->pid_);
    }
    p->JoinReaders();
    return grafana::Fail(std::move(why));
  };

  // The handshake: the first line on stdout.
  int out_fd = child->stdout_fd;
  std::string buffer;
  size_t newline = std::string::npos;
  while ((newline = buffer.find('\n')) == std::string::npos) {
    // Recomputed on each pass, so a plugin that trickles out bytes without a newline still gets
    // start_timeout in total, not per read.
    auto left = std::chrono::duration_cast<milliseconds>(started + p->options_.start_timeout - Clock::now());
    if (left.count() <= 0) return fail("timeout while waiting for plugin to start", out_fd);
    ReadOutcome r = ReadSome(out_fd, p->wake_[0], static_cast<int>(left.count()), &buffer);
    if (r == ReadOutcome::kEof) {
      // Give the process a moment to finish exiting so its status can be told.
      if (auto status = WaitExit(p->pid_, milliseconds(1000))) {
        {
          std::lock_guard lock(p->mu_);
          p->exit_ = *status;
        }
        close(out_fd);
        p->JoinReaders();
        return grafana::Fail("plugin exited before we could connect: " + status->ToString());
      }
      return fail("plugin closed its stdout without a handshake", out_fd);
    }
  }
  // One read may bring more than the line: "abc\nhi" has its newline at 3, so "abc" is parsed and
  // "hi" is handed to DrainStdout().
  p->handshake_line_ = buffer.substr(0, newline);
  auto handshake = ParseHandshake(p->handshake_line_);
  if (!handshake) return fail(handshake.error().message(), out_fd);
  p->handshake_ = *handshake;
  {
    std::lock_guard lock(p->mu_);
    p->readers_running_ += 1;
  }
  p->stdout_thread_ = std::thread(
      [raw = p.get(), out_fd, rest = buffer.substr(newline + 1)]() mutable { raw->DrainStdout(out_fd, std::move(rest)); });

  p->channel_ = Connect(p->handshake_);
  if (p->options_.open_broker) p->broker_thread_ = std::thread([raw = p.get()] { raw->RunBroker(); });

  // An error here means no usable answer. An answer other than SERVING is a success for Ping() and
  // fails the start only under require_serving.
  auto serving = p->Ping();
  if (!serving) {
    p->Stop();
    return grafana::Fail("health check of the plugin failed: " + serving.error().message());
  }
  if (p->options_.require_serving && *serving != grpc::health::v1::HealthCheckResponse::SERVING) {
    p->Stop();
    return grafana::Fail("plugin health is " + grpc::health::v1::HealthCheckResponse::ServingStatus_Name(*serving) +
                         ", not SERVING");
  }
  return p;
}

PluginProcess::~PluginProcess() {
  // The readers poll the wake pipe, so they must be joined before it is closed.
  Stop();
  if (wake_[0] >= 0) close(wake_[0]);
  if (wake_[1] >= 0) close(wake_[1]);
}

std::shared_ptr<grpc::Channel> PluginProcess::channel() const {
  std::lock_guard lock(mu_);
  return channel_;
}

grafana::Result<PluginProcess::ServingStatus> PluginProcess::Ping(milliseconds deadline) const {
  auto ch = channel();
  if (!ch) return grafana::Fail("the plugin has been stopped");
  grpc::health::v1::Health::Stub stub(ch);
  grpc::ClientContext ctx;
  ctx.set_deadline(std::chrono::system_clock::now() + deadline);
  grpc::health::v1::HealthCheckRequest req;
  req.set_service("plugin");
  grpc::health::v1::HealthCheckResponse resp;
  grpc::Status status = stub.Check(&ctx, req, &resp);
  if (!status.ok()) {
    return grafana::Fail("grpc.health.v1.Health/Check: code " + std::to_string(status.error_code()) + ": " +
                         status.error_message());
  }
  return resp.status();
}

grafana::Status PluginProcess::Signal(int signal) {
  std::lock_guard lock(mu_);
  // Once the process has been reaped its pid may be given to another one, so no signal goes out
  // after that.
  if (exit_) return grafana::Fail("the plugin has already ended");
  if (kill(pid_, signal) != 0) return grafana::Fail(std::string("kill: ") + std::strerror(errno));
  return {};
}

// A repeated call returns the stored status. kill_grace applies twice, to the Shutdown call and
// then to the wait for exit: with 2 s, the kill may come after about 4 s. The measured duration
// leaves out ending the broker and joining the readers.
ExitStatus PluginProcess::Stop() {
  {
    std::lock_guard lock(mu_);
    if (exit_) return *exit_;
  }
  // go-plugin closes the broker first, then asks the plugin to shut down.
  broker_context_.TryCancel();
  if (broker_thread_.joinable()) broker_thread_.join();

  const auto begin = Clock::now();
  std::shared_ptr<grpc::Channel> ch;
  {
    std::lock_guard lock(mu_);
    // Leaves channel_ null, so from here on channel() returns null and Ping() reports the plugin
    // as stopped. Copies handed out earlier stay valid objects.
    ch = std::move(channel_);
  }
  if (ch) {
    plugin::GRPCController::Stub stub(ch);
    grpc::ClientContext ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + options_.kill_grace);
    plugin::Empty req, resp;
    (void)stub.Shutdown(&ctx, req, &resp);  // a failure only means the kill comes sooner
    ch.reset();
  }
  ExitStatus status;
  if (auto s = WaitExit(pid_, options_.kill_grace)) {
    status = *s;
  } else {
    status = KillAndReap(pid_);
  }
  {
    std::lock_guard lock(mu_);
    exit_ = status;
    stop_duration_ = std::chrono::duration_cast<milliseconds>(Clock::now() - begin);
  }
  JoinReaders();
  return status;
}

// Empty until Stop() has recorded the end; a plugin that dies on its own is not noticed here
// before that.
std::optional<ExitStatus> PluginProcess::exit_status() const {
  std::lock_guard lock(mu_);
  return exit_;
}

milliseconds PluginProcess::stop_duration() const {
  std::lock_guard lock(mu_);
  return stop_duration_;
}

std::vector<LogLine> PluginProcess::Logs() const {
  std::lock_guard lock(mu_);
  return logs_;
}

std::vector<LogLine> PluginProcess::MalformedLogs() const {
  std::lock_guard lock(mu_);
  std::vector<LogLine> out;
  for (const auto& l : logs_) {
    if (!l.problem.empty()) out.push_back(l);
  }
  return out;
}

// Entries already logged count too, and `checked` survives wake-ups, so none is tested twice.
// `match` runs with mu_ held: it holds up the stderr reader and must not call methods that lock
// mu_. The plugin's exit does not cut the wait short.
bool PluginProcess::WaitForLog(const std::function<bool(const LogLine&)>& match, milliseconds timeout) const {
  std::unique_lock lock(mu_);
  size_t checked = 0;
  return log_cv_.wait_for(lock, timeout, [&] {
    for (; checked < logs_.size(); ++checked) {
      if (match(logs_[checked])) return true;
    }
    return false;
  });
}

std::string PluginProcess::StdoutAfterHandshake() const {
  std::lock_guard lock(mu_);
  return stdout_rest_;
}

// `pending` carries an unfinished line from one read to the next: "a\nb\r\nc" emits "a" and "b"
// and keeps "c". A last line without a newline is emitted when the stream ends.
void PluginProcess::ReadStderr(int fd) {
  LogStream stream;
  std::string pending;
  auto emit = [&](std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    for (LogLine& l : stream.Next(line)) {
      // Called on this thread without mu_, so the callback may call Logs(), though this entry is
      // not in there yet.
      if (options_.on_log) options_.on_log(l);
      std::lock_guard lock(mu_);
      logs_.push_back(std::move(l));
      log_cv_.notify_all();
    }
  };
  for (;;) {
    ReadOutcome r = ReadSome(fd, wake_[0], -1, &pending);
    size_t start = 0, nl;
    while ((nl = pending.find('\n', start)) != std::string::npos) {
      emit(std::string_view(pending).substr(start, nl - start));
      start = nl + 1;
    }
    pending.erase(0, start);
    if (r == ReadOutcome::kEof || r == ReadOutcome::kWoken) break;
  }
  if (!pending.empty()) emit(pending);
  close(fd);
  std::lock_guard lock(mu_);
  --readers_running_;
  readers_cv_.notify_all();
}

void PluginProcess::DrainStdout(int fd, std::string leftover) {
  {
    std::lock_guard lock(mu_);
    stdout_rest_ = std::move(leftover);
  }
  for (;;) {
    std::string chunk;
    ReadOutcome r = ReadSome(fd, wake_[0], -1, &chunk);
    if (!chunk.empty()) {
      std::lock_guard lock(mu_);
      // The size test also keeps the subtraction from wrapping around once the limit is reached.
      if (stdout_rest_.size() < kStdoutKeep) stdout_rest_.append(chunk.substr(0, kStdoutKeep - stdout_rest_.size()));
    }
    if (r == ReadOutcome::kEof || r == ReadOutcome::kWoken) break;
  }
  close(fd);
  std::lock_guard lock(mu_);
  --readers_running_;
  readers_cv_.notify_all();
}

// Reads and drops messages until the stream ends, normally because Stop() cancels broker_context_.
// The local channel copy keeps the connection alive meanwhile.
void PluginProcess::RunBroker() {
  auto ch = channel();
  if (!ch) return;
  plugin::GRPCBroker::Stub stub(ch);
  auto stream = stub.StartStream(&broker_context_);
  plugin::ConnInfo info;
  while (stream->Read(&info)) {
  }
  (void)stream->Finish();  // UNIMPLEMENTED or CANCELLED: the host has no use for the broker
}

void PluginProcess::JoinReaders() {
  {
    // The pipes reach EOF once the process has ended, unless something it
    // started still holds them; then the readers are told to give up.
    std::unique_lock lock(mu_);
    // The wait gives up mu_, which the readers need to store their last output and to count
    // themselves out.
    if (!readers_cv_.wait_for(lock, milliseconds(1000), [this] { return readers_running_ == 0; })) {
      // No reader takes this byte out, so the pipe stays readable and one byte wakes both threads.
      char byte = 1;
      (void)!write(wake_[1], &byte, 1);
    }
  }
  if (stderr_thread_.joinable()) stderr_thread_.join();
  if (stdout_thread_.joinable()) stdout_thread_.join();
}

}  // namespace plugin_host
