// How the test host handles plugins that do not start properly, shown with
// small shell stand-ins: each failure must come back as go-plugin's reason,
// with the process ended and its stderr lines still delivered.
#include <gmock/gmock.h>

#include <mutex>

#include "plugin_fixture.h"

namespace plugin_process {
namespace {

using ::testing::HasSubstr;
using std::chrono::milliseconds;

// Wraps a shell script as the plugin. The grace period of 100 ms is short so that a script left
// sleeping does not hold up the test.
PluginOptions StandIn(std::string script) {
  PluginOptions o;
  o.executable = "/bin/sh";
  o.args = {"-c", std::move(script)};
  o.start_timeout = milliseconds(5000);
  o.kill_grace = milliseconds(100);
  return o;
}

TEST(PluginStartTest, ReportsWhyAPluginDidNotStart) {
  // The cases fail at successive stages: before a line is printed, at the handshake line, and at
  // the health check after a valid line whose socket does not exist. "exec" puts sleep in the
  // place of the shell, so ending the process leaves no child behind.
  struct Case {
    const char* script;
    int start_timeout_ms;
    const char* reason;
  } cases[] = {
      {"exit 3", 5000, "plugin exited before we could connect: exit status 3"},
      {"echo 'listening...'; exec sleep 10", 5000, "unrecognized remote plugin message: \"listening...\""},
      {"echo '1|2|unix|/nonexistent/plugin.sock|grpc|'; exec sleep 10", 5000, "health check of the plugin failed"},
      {"echo '1|2|unix|/s|netrpc|'; exec sleep 10", 5000, "unsupported plugin protocol"},
      {"exec sleep 10", 300, "timeout while waiting for plugin to start"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    PluginOptions o = StandIn(c.script);
    // Replaces the default of 5 s. The silent script gets only 300 ms, since it has to wait out
    // the whole limit.
    o.start_timeout = milliseconds(c.start_timeout_ms);
    auto started = PluginProcess::Start(std::move(o));
    ASSERT_FALSE(started.has_value());
    EXPECT_THAT(started.error().message(), HasSubstr(c.reason));
  }
  // Here no process can be started at all, so the message names the executable and not an exit
  // status.
  PluginOptions missing;
  missing.executable = "/nonexistent/gpx_plugin";
  auto started = PluginProcess::Start(std::move(missing));
  ASSERT_FALSE(started.has_value());
  EXPECT_THAT(started.error().message(), HasSubstr("cannot start /nonexistent/gpx_plugin"));
}

TEST(PluginStartTest, DeliversStderrLinesOfAPluginThatDied) {
  std::mutex mu;
  std::vector<LogLine> lines;
  PluginOptions o = StandIn(R"(echo '{"@level":"error","@message":"cannot listen"}' >&2; )"
                            R"(echo '{"@level":"info","@message":42}' >&2; printf 'no newline' >&2; exit 1)");
  // The callback may run on another thread, so it and the checks below take the same lock. mu and
  // lines are declared first so that they outlive the options that refer to them.
  o.on_log = [&](const LogLine& l) {
    std::lock_guard lock(mu);
    lines.push_back(l);
  };
  auto started = PluginProcess::Start(std::move(o));
  ASSERT_FALSE(started.has_value());
  EXPECT_THAT(started.error().message(), HasSubstr("exit status 1"));
  std::lock_guard lock(mu);
  // Start has failed by now, yet the lines written before the exit must be here, including the
  // last one, which had no newline to end it.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].message, "cannot listen");
  EXPECT_EQ(lines[0].level, LogLevel::kError);
  EXPECT_TRUE(lines[0].problem.empty());
  // The message is the number 42, a type the host cannot take; the line is delivered with the flag
  // set instead of being dropped.
  EXPECT_TRUE(lines[1].crashes_host);
  EXPECT_EQ(lines[2].raw, "no newline");
}

// Runs env in the prepared environment and reads what a child process really sees.
TEST(PluginStartTest, TheEnvironmentCarriesGoPluginsVariables) {
  auto run = RunToExit({"/bin/sh", {"-c", "env"}, PluginEnvironment({.magic_cookie = true, .extra = {{"GF_VERSION", "10.4.1"}}, .unset = {}})},
                       milliseconds(5000));
  ASSERT_TRUE(run.has_value());
  for (const char* want : {"grafana_plugin_type=datasource\n", "PLUGIN_PROTOCOL_VERSIONS=2\n", "PLUGIN_MIN_PORT=10000\n",
                           "PLUGIN_MAX_PORT=25000\n", "GF_VERSION=10.4.1\n"}) {
    // The newline at the end of the expected text makes the value match whole:
    // "PLUGIN_PROTOCOL_VERSIONS=2" alone would also be found in "=25".
    EXPECT_THAT(run->out, HasSubstr(want));
  }
  // Inherited variables stay.
  if (const char* path = std::getenv("PATH")) {
    EXPECT_THAT(run->out, HasSubstr(std::string("PATH=") + path + "\n"));
  }
}

TEST_F(PluginTest, ACallCancelledBeforeItStartsEndsCancelled) {
  auto canceller = std::make_shared<CallCanceller>();
  // Cancelled before QueryData is called, so the canceller has to remember it and apply it to a
  // call that is attached later.
  canceller->Cancel();
  CallOptions options;
  options.canceller = canceller;
  QueryCall q;
  // An empty query gets an answer without the service, so the second call below can succeed.
  q.json = R"({"type":"adhoc","query":""})";
  auto r = client_->QueryData(MakeQueryRequest(UnreachableDataSource(), {q}), options);
  EXPECT_EQ(r.status.error_code(), grpc::StatusCode::CANCELLED) << Describe(r.status);
  // The next call is not affected.
  r = client_->QueryData(MakeQueryRequest(UnreachableDataSource(), {q}));
  EXPECT_TRUE(r.status.ok()) << Describe(r.status);
}

}  // namespace
}  // namespace plugin_process
