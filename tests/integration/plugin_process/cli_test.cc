// The plugin-host command end to end: a request file run against the real
// plugin, with rounds and threads, and the exit statuses for a plugin that
// does not start and for a usage error.
#include <gmock/gmock.h>

#include <cstdio>
#include <fstream>

#include <unistd.h>

#include "environment.h"
#include "paths.h"
#include "subprocess.h"

namespace plugin_host {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The file exists as long as the object does, so the object must outlive the RunHost call that
// reads the path.
class TempFile {
 public:
  explicit TempFile(const std::string& text) {
    // mkstemp replaces the six X characters in place, so this has to be a writable array and path_
    // can be set only after the call.
    char name[] = "/tmp/plugin-host-request-XXXXXX";
    int fd = mkstemp(name);
    path_ = name;
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // text is on disk before the constructor returns.
    std::ofstream(path_) << text;
    close(fd);
  }
  ~TempFile() { std::remove(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Runs the command to its end, for at most 60 seconds. If it cannot be run, the test is marked
// failed and a default RunResult comes back, so callers need no check of their own.
RunResult RunHost(std::vector<std::string> args) {
  auto run = RunToExit({testing_support::HostBinary(), std::move(args), PluginEnvironment({})},
                       std::chrono::seconds(60));
  // The message after << is evaluated only when the expectation fails, so error() is not called on
  // a good result.
  EXPECT_TRUE(run.has_value()) << run.error().message();
  return run.value_or(RunResult{});
}

// One request file covers a failing query, an empty result, a 404 and metrics. The command must
// still exit with success, since these are answers and not failed calls.
TEST(PluginHostCommandTest, RunsARequestFileInRoundsAndStopsThePlugin) {
  TempFile request(R"({
    "datasource": {"id": 4, "uid": "cli", "name": "cli", "lastUpdatedMS": 1,
                   "jsonData": {"quarloOrgBaseUrl": "http://127.0.0.1:9", "clientId": "c"},
                   "secureJsonData": {"clientSecret": "top-secret-value"}},
    "calls": [{"kind": "query", "queries": [{"refId": "A", "json": "{"},
                                            {"refId": "B", "json": {"type": "saved"}}]},
              {"kind": "resource", "path": "nope"},
              {"kind": "metrics"}]})");
  RunResult r = RunHost({"--plugin", testing_support::PluginBinary(), "--request", request.path(), "--repeat", "2",
                         "--concurrency", "2", "--log-level", "debug"});
  EXPECT_TRUE(r.status.success()) << r.status.ToString() << "\n" << r.err;
  EXPECT_THAT(r.out, HasSubstr("plugin started: pid "));
  EXPECT_THAT(r.out, HasSubstr("== [round 2] query A,B"));
  EXPECT_THAT(r.out, HasSubstr("refId A: status 400, 0 frames\n  error: failed to unmarshal QuarloQuery: "));
  EXPECT_THAT(r.out, HasSubstr("refId B: status 200, 1 frame\n  frame \"results\" refId=B: 0 fields, 0 rows\n"));
  EXPECT_THAT(r.out, HasSubstr("status: 404\n"));
  EXPECT_THAT(r.out, HasSubstr("  404 page not found\n"));
  // The file has one query call and --repeat 2 runs it twice, which makes 2; the two threads do
  // not multiply the count. Query A's status 400 is no gRPC failure.
  EXPECT_THAT(r.out, HasSubstr("query     calls 2, gRPC failures 0"));
  EXPECT_THAT(r.out, HasSubstr("plugin stopped: exit status 0"));
  // A debug line, hence the --log-level debug above. The key begins with the data source id 4 from
  // the request file.
  EXPECT_THAT(r.err, HasSubstr("[plugin] DEBUG Datasource instance created key=4##"));
  // Looks through both streams, at debug level, so the secret may appear neither in the host's
  // report nor in the plugin's log lines.
  EXPECT_THAT(r.out + r.err, Not(HasSubstr("top-secret-value")));
}

TEST(PluginHostCommandTest, ExitStatusTellsStartFailuresAndUsageErrors) {
  // /bin/false exits with 1 before it prints a handshake. The "exit status 1" in the message is
  // the plugin's; the code checked below is the host's own.
  RunResult failed = RunHost({"--plugin", "/bin/false", "--health"});
  EXPECT_EQ(failed.status.code, 1);
  EXPECT_THAT(failed.err, HasSubstr("plugin failed to start: plugin exited before we could connect: exit status 1"));

  RunResult usage = RunHost({"--health"});
  EXPECT_EQ(usage.status.code, 2);
  EXPECT_THAT(usage.err, HasSubstr("--plugin is required"));

  // The real plugin is given, so the misspelt key is the only mistake. It counts as a usage error,
  // status 2, and calls are numbered from 1 in the message.
  TempFile misspelt(R"({"calls": [{"kind": "query", "querys": []}]})");
  usage = RunHost({"--plugin", testing_support::PluginBinary(), "--request", misspelt.path()});
  EXPECT_EQ(usage.status.code, 2);
  EXPECT_THAT(usage.err, HasSubstr("unknown key \"querys\" in call 1"));
}

}  // namespace
}  // namespace plugin_host
