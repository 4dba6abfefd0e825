// Shared pieces of the plugin-process tests: a fixture that starts the real plugin
// binary through the test host (as Grafana would) and, when the test ends,
// stops it through the controller and checks that it ended with status 0,
// that every line it wrote on stderr was a well-formed go-plugin log entry,
// and that no secret the test used shows in those lines or in anything the
// plugin answered (secret_audit.h); plus data source settings pointing at a
// loopback port where nothing listens, so queries that get past validation
// fail fast without a network.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "paths.h"
#include "plugin_client.h"
#include "plugin_process.h"
#include "requests.h"
#include "secret_audit.h"

namespace plugin_process {

using namespace plugin_host;

inline std::string Describe(const grpc::Status& s) {
  return StatusCodeName(s.error_code()) + ": " + s.error_message();
}

// A loopback URL on a port that was free a moment ago (bound and released).
inline std::string UnreachableBaseUrl() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = 9;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  close(fd);
  return "http://127.0.0.1:" + std::to_string(port);
}

inline DataSourceConfig UnreachableDataSource() {
  DataSourceConfig ds;
  ds.json_data = R"({"quarloOrgBaseUrl":")" + UnreachableBaseUrl() + R"(","clientId":"process-client","queryTimeoutSec":5})";
  ds.secure_json_data = {{"clientSecret", "process-secret"}};
  return ds;
}

inline size_t CountLogs(const std::vector<LogLine>& logs, std::string_view message) {
  return static_cast<size_t>(
      std::count_if(logs.begin(), logs.end(), [&](const LogLine& l) { return l.message == message; }));
}

class PluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PluginOptions options;
    options.executable = testing_support::PluginBinary();
    options.environment = environment_;
    auto started = PluginProcess::Start(std::move(options));
    ASSERT_TRUE(started.has_value()) << started.error().message();
    plugin_ = std::move(*started);
    client_ = std::make_unique<testing_support::AuditedPluginClient>(plugin_->channel(), &audit_);
  }

  void TearDown() override {
    if (!plugin_) return;
    client_.reset();
    ExitStatus status = plugin_->Stop();
    EXPECT_TRUE(status.success()) << status.ToString();
    EXPECT_FALSE(status.killed) << "the plugin did not end within 2 s of Shutdown";
    for (const LogLine& line : plugin_->MalformedLogs()) {
      ADD_FAILURE() << "stderr line is not a well-formed go-plugin log entry (" << line.problem << "): " << line.raw;
    }
    for (const LogLine& line : plugin_->Logs()) audit_.AddOutput("stderr line", line.raw);
    audit_.AddOutput("stdout", plugin_->StdoutAfterHandshake());
    audit_.Check();
  }

  // Set before SetUp to start the plugin with more (or fewer) variables.
  EnvironmentOptions environment_;
  std::unique_ptr<PluginProcess> plugin_;
  // Learns the secure settings of every request and audits every answer.
  testing_support::SecretAudit audit_;
  std::unique_ptr<testing_support::AuditedPluginClient> client_;
};

}  // namespace plugin_process
