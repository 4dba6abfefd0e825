// The plugin as a process, seen from the host: refusal without the magic
// cookie, the build-record flags, the handshake line, the health ping,
// SIGINT, and the stop through the controller.
#include <signal.h>
#include <sys/stat.h>

#include <gmock/gmock.h>

#include <regex>

#include "plugin_fixture.h"
#include "subprocess.h"

namespace plugin_process {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using std::chrono::seconds;

// Takes the default environment options and changes only the cookie. The tests that use it run the
// binary through RunToExit, since the fixture's SetUp needs a plugin that starts.
std::vector<std::string> NoCookieEnvironment() {
  EnvironmentOptions options;
  options.magic_cookie = false;
  return PluginEnvironment(options);
}

// Counts newline characters, so text after the last newline is not counted: "a\nb" gives 1, and so
// does "a\n".
size_t Lines(std::string_view text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

TEST(PluginProcessTest, WithoutMagicCookieExplainsOnOneLineAndExits1) {
  auto run = RunToExit({testing_support::PluginBinary(), {}, NoCookieEnvironment()}, seconds(20));
  ASSERT_TRUE(run.has_value()) << run.error().message();
  EXPECT_TRUE(run->status.exited) << run->status.ToString();
  EXPECT_EQ(run->status.code, 1);
  EXPECT_THAT(run->out, IsEmpty());
  ASSERT_EQ(Lines(run->err), 1u) << run->err;
  // With exactly one newline in the text, a newline at the end means that nothing follows the
  // single line.
  EXPECT_TRUE(run->err.ends_with('\n'));
  EXPECT_GT(run->err.size(), 20u) << "the explanation is too short to explain anything: " << run->err;
}

// Both flags work without the cookie and answer from the same build record:
// with one, -buildinfo prints {"time":..,"pluginID":..,"version":..} and
// -version the version; without one (development builds), both fail with
// status 1 and one error log line, and print nothing on stdout.
TEST(PluginProcessTest, BuildRecordFlagsAgree) {
  auto env = NoCookieEnvironment();
  auto info = RunToExit({testing_support::PluginBinary(), {"-buildinfo"}, env}, seconds(20));
  auto version = RunToExit({testing_support::PluginBinary(), {"-version"}, env}, seconds(20));
  ASSERT_TRUE(info.has_value() && version.has_value());
  ASSERT_TRUE(info->status.exited && version->status.exited);
  // Must hold before the branch below, which looks at the status of -buildinfo alone and then
  // checks the output of both runs.
  ASSERT_EQ(info->status.code, version->status.code) << "-buildinfo and -version disagree about the build record";
  if (info->status.code == 0) {
    // The version stands here and, with escaped dots, in the pattern below; a new plugin version
    // must change both.
    EXPECT_EQ(version->out, "1.1.6\n");
    // regex_match has to cover the whole output, so extra text before or after the JSON line
    // fails, as does a time of 0 or one with a leading zero.
    EXPECT_TRUE(std::regex_match(
        info->out, std::regex(R"(\{"time":[1-9][0-9]*,"pluginID":"quarlocloud-search-datasource","version":"1\.1\.6"\}\n)")))
        << info->out;
    EXPECT_THAT(info->err, IsEmpty());
  } else {
    EXPECT_EQ(info->status.code, 1);
    for (const auto* run : {&*info, &*version}) {
      EXPECT_THAT(run->out, IsEmpty());
      ASSERT_EQ(Lines(run->err), 1u) << run->err;
      // The line is parsed without its newline. The count of 1 above ensures that the text is not
      // empty, so size() - 1 cannot wrap around.
      LogLine line = ParseLogLine(run->err.substr(0, run->err.size() - 1));
      EXPECT_TRUE(line.problem.empty()) << line.problem << ": " << run->err;
      EXPECT_EQ(line.level, LogLevel::kError);
    }
  }
}

TEST_F(PluginTest, HandshakeIsTheOnlyStdoutLine) {
  std::smatch m;
  // A named string, because the matches in m point into it and are read after the match.
  const std::string line = plugin_->handshake_line();
  // The fields are split by '|' and the last one is empty. Group 1 is the socket's absolute path.
  ASSERT_TRUE(std::regex_match(line, m, std::regex(R"(1\|2\|unix\|(/[^|]+)\|grpc\|)"))) << line;
  struct stat st {};
  ASSERT_EQ(stat(m[1].str().c_str(), &st), 0) << m[1];
  EXPECT_TRUE(S_ISSOCK(st.st_mode));

  // Stopping first lets the stdout check cover the shutdown too. TearDown calls Stop again and
  // expects the same success from it.
  ExitStatus status = plugin_->Stop();
  EXPECT_TRUE(status.success()) << status.ToString();
  EXPECT_THAT(plugin_->StdoutAfterHandshake(), IsEmpty());
}

TEST_F(PluginTest, HealthPingIsServing) {
  auto serving = plugin_->Ping();
  ASSERT_TRUE(serving.has_value()) << serving.error().message();
  EXPECT_EQ(*serving, grpc::health::v1::HealthCheckResponse::SERVING);
}

TEST_F(PluginTest, ShutdownEndsWithStatus0AndRemovesTheSocket) {
  // Both paths are copied while the plugin runs; cutting at the last slash turns "/tmp/x/s" into
  // "/tmp/x".
  const std::string socket = plugin_->handshake().address;
  const std::string folder = socket.substr(0, socket.rfind('/'));
  ExitStatus status = plugin_->Stop();
  EXPECT_TRUE(status.exited) << status.ToString();
  EXPECT_EQ(status.code, 0);
  EXPECT_FALSE(status.killed) << "not ended within 2 s of Shutdown";
  struct stat st {};
  EXPECT_NE(stat(socket.c_str(), &st), 0) << socket << " is still there";
  EXPECT_NE(stat(folder.c_str(), &st), 0) << folder << " is still there";
}

TEST_F(PluginTest, IgnoresSigint) {
  // Ctrl-C in a terminal signals the whole foreground process group, so a plugin that obeyed
  // SIGINT could end before its host stops it.
  ASSERT_TRUE(plugin_->Signal(SIGINT).has_value());
  auto serving = plugin_->Ping();
  ASSERT_TRUE(serving.has_value()) << serving.error().message();
  EXPECT_EQ(*serving, grpc::health::v1::HealthCheckResponse::SERVING);
  auto metrics = client_->CollectMetrics(MakeMetricsRequest(DataSourceConfig{}));
  EXPECT_TRUE(metrics.status.ok()) << Describe(metrics.status);
  ExitStatus status = plugin_->Stop();
  EXPECT_TRUE(status.success()) << status.ToString();
}

TEST_F(PluginTest, ShutdownEndsPromptlyWhileTheHostStillHoldsItsConnection) {
  // A host that keeps its connection open after Shutdown must not make the
  // plugin wait for its watchdog.
  std::shared_ptr<grpc::Channel> held = plugin_->channel();
  // gRPC channels may connect lazily; a completed call shows that the held channel really has a
  // connection when Stop runs.
  auto metrics = client_->CollectMetrics(MakeMetricsRequest(DataSourceConfig{}));
  ASSERT_TRUE(metrics.status.ok()) << Describe(metrics.status);
  ExitStatus status = plugin_->Stop();
  EXPECT_TRUE(status.success()) << status.ToString();
  // CountLogs compares whole messages, so this text has to stay identical to the one the plugin
  // logs.
  EXPECT_EQ(CountLogs(plugin_->Logs(), "Host calls still running after the stop request; exiting without them"), 0u)
      << "stopped only by the watchdog, " << plugin_->stop_duration().count() << " ms after Shutdown";
}

}  // namespace
}  // namespace plugin_process
