// How a serving plugin ends on SIGTERM: promptly and tidily when nothing
// runs, and through the stop watchdog when a call ignores cancellation.
// Serve runs in a forked child (it ends its process), with an instance whose
// query either returns at once or sleeps without looking at its context.
// gRPC does not survive a fork once it has run in the process, so each test
// runs alone in a fresh copy of this executable, which forks the child.
#include <fcntl.h>
#include <grpcpp/grpcpp.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "grafana/serve.h"
#include "pluginv2.grpc.pb.h"

namespace grafana {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr std::string_view kQueryStarted = "query started\n";
constexpr std::string_view kWatchdogLine = "Host calls still running after the stop request; exiting without them";

// A query that takes `query_time` and never looks at its context.
class StubbornInstance : public Instance {
 public:
  explicit StubbornInstance(milliseconds query_time) : query_time_(query_time) {}
  Result<QueryDataResponse> QueryData(const CallContext&, const QueryDataRequest&) override {
    [[maybe_unused]] ssize_t n = write(STDERR_FILENO, kQueryStarted.data(), kQueryStarted.size());
    std::this_thread::sleep_for(query_time_);
    return QueryDataResponse{};
  }
  CheckHealthResult CheckHealth(const CallContext&, const CheckHealthRequest&) override { return {}; }
  Status CallResource(const CallContext&, const CallResourceRequest&, CallResourceResponseSender&) override {
    return Fail("not used");
  }

 private:
  milliseconds query_time_;
};

// Reads from `fd` until `stop` says enough or `limit` passes.
template <typename Done>
std::string ReadUntil(int fd, milliseconds limit, Done stop) {
  std::string text;
  auto deadline = steady_clock::now() + limit;
  while (!stop(text)) {
    auto left = std::chrono::duration_cast<milliseconds>(deadline - steady_clock::now()).count();
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  return text;
}

struct Served {
  pid_t pid = -1;
  int out = -1;  // the child's stdout
  int err = -1;  // the child's stderr, where its log lines go
  std::string socket;
};

// Forks a child that serves a StubbornInstance and waits for its handshake.
Served StartServing(milliseconds query_time) {
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    close(out[0]);
    close(err[0]);
    setenv("grafana_plugin_type", "datasource", 1);
    ServeOptions options;
    options.plugin_id = "test-datasource";
    options.factory = [query_time](const DataSourceInstanceSettings&) -> Result<std::shared_ptr<Instance>> {
      return std::shared_ptr<Instance>(std::make_shared<StubbornInstance>(query_time));
    };
    char name[] = "plugin";
    char* argv[] = {name, nullptr};
    _exit(Serve(1, argv, options) == 0 ? 3 : 4);  // Serve ends the process itself after serving
  }
  close(out[1]);
  close(err[1]);
  Served s{pid, out[0], err[0], ""};
  std::string line = ReadUntil(s.out, milliseconds(10000), [](const std::string& t) { return t.ends_with('\n'); });
  // 1|2|unix|<path>|grpc|
  auto start = line.find("|unix|");
  auto end = line.find("|grpc|");
  if (start != std::string::npos && end != std::string::npos) s.socket = line.substr(start + 6, end - start - 6);
  return s;
}

// Waits for the child to end; kills it after `limit`. Returns its wait status.
std::optional<int> WaitForEnd(pid_t pid, milliseconds limit) {
  auto deadline = steady_clock::now() + limit;
  while (steady_clock::now() < deadline) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return status;
    std::this_thread::sleep_for(milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return std::nullopt;
}

constexpr const char* kAloneVariable = "SERVE_STOP_TEST_ALONE";

// Unless this process is already the fresh copy, runs the named test alone
// in a fresh copy of this executable, expects it to pass, and returns true.
bool RanInAFreshProcess(const std::string& test) {
  if (std::getenv(kAloneVariable)) return false;
  const std::string filter = "--gtest_filter=ServeStopTest." + test;
  pid_t pid = fork();
  if (pid == 0) {
    setenv(kAloneVariable, "1", 1);
    execl("/proc/self/exe", "unit_grafana", filter.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << test << " alone: wait status " << status;
  return true;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

TEST(ServeStopTest, SigtermWithNothingRunningEndsTidily) {
  if (RanInAFreshProcess("SigtermWithNothingRunningEndsTidily")) return;
  Served s = StartServing(milliseconds(0));
  ASSERT_FALSE(s.socket.empty()) << "no handshake";
  ASSERT_TRUE(Exists(s.socket));
  ASSERT_EQ(kill(s.pid, SIGTERM), 0);
  auto status = WaitForEnd(s.pid, milliseconds(10000));
  ASSERT_TRUE(status.has_value()) << "still running 10 s after SIGTERM";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
  EXPECT_FALSE(Exists(s.socket)) << s.socket << " is still there";
  std::string log = ReadUntil(s.err, milliseconds(100), [](const std::string&) { return false; });
  EXPECT_EQ(log.find(kWatchdogLine), std::string::npos) << "ended by the watchdog: " << log;
  close(s.out);
  close(s.err);
}

TEST(ServeStopTest, WatchdogEndsACallThatIgnoresCancellation) {
  if (RanInAFreshProcess("WatchdogEndsACallThatIgnoresCancellation")) return;
  // The call would take a minute; only the watchdog can end the process in time.
  Served s = StartServing(milliseconds(60000));
  ASSERT_FALSE(s.socket.empty()) << "no handshake";
  auto channel = grpc::CreateChannel("unix:" + s.socket, grpc::InsecureChannelCredentials());
  auto stub = pluginv2::Data::NewStub(channel);
  pluginv2::QueryDataRequest request;
  request.mutable_plugincontext()->set_pluginid("test-datasource");
  request.mutable_plugincontext()->mutable_datasourceinstancesettings()->set_id(1);
  request.add_queries()->set_refid("A");
  grpc::Status call_status;
  std::thread caller([&] {
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(30));
    pluginv2::QueryDataResponse response;
    call_status = stub->QueryData(&context, request, &response);
  });
  std::string log = ReadUntil(s.err, milliseconds(10000),
                              [](const std::string& t) { return t.find(kQueryStarted) != std::string::npos; });
  EXPECT_NE(log.find(kQueryStarted), std::string::npos) << "the query never reached the instance: " << log;

  // Every step below runs even after a failure, so that the caller thread
  // ends before the test does.
  EXPECT_EQ(kill(s.pid, SIGTERM), 0);
  auto status = WaitForEnd(s.pid, milliseconds(20000));
  EXPECT_TRUE(status.has_value()) << "a call that ignores cancellation kept the process past SIGTERM";
  EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << status.value_or(-1);
  EXPECT_FALSE(Exists(s.socket)) << s.socket << " is still there";
  log += ReadUntil(s.err, milliseconds(2000),
                   [](const std::string& t) { return t.find(kWatchdogLine) != std::string::npos; });
  EXPECT_NE(log.find(kWatchdogLine), std::string::npos) << log;

  caller.join();
  EXPECT_FALSE(call_status.ok()) << "the call cannot have been answered";
  close(s.out);
  close(s.err);
}

}  // namespace
}  // namespace grafana
