// SecretAudit proves that no secret got out of the plugin. A fixture names
// the secrets a test used (client secrets from secure settings, which are
// also the login passwords, and the bearer tokens and login JWTs the
// simulated service issued) and every output the plugin produced: its log
// lines, and every text it sent back to Grafana (query errors, health
// messages, resource bodies and headers, gRPC status messages, metrics).
// Leaks() names each output that holds a secret, without repeating the
// secret. The plugin writes its Debug lines at all times (like the SDK's
// logger, it has no level switch), so a log audit sees its most talkative
// output.
//
// AuditedPluginClient is a PluginClient that feeds an audit by itself: the
// decrypted secure settings of every request become secrets, and every text
// of every answer becomes an output. Tests use it exactly like PluginClient.
//
// Thread rules: all methods of both classes may be called from several
// threads at once.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "plugin_client.h"
#include "sim_process.h"

namespace testing_support {

class SecretAudit {
 public:
  // Secrets shorter than 4 bytes are ignored: they would turn up by chance.
  void AddSecret(std::string_view secret);
  // Every value of a data source's decrypted secure settings.
  void AddSecureSettings(const std::map<std::string, std::string>& secure);
  // The tokens `sim` has issued are read by Leaks() (unless `sim` has been
  // stopped by then); `sim` must live until then.
  void AddTokensOf(SimProcess* sim);

  // `text` left the plugin; `where` says how ("stderr", "error of query A").
  void AddOutput(std::string where, std::string_view text);
  void AddOutputs(std::string_view where, const std::vector<std::string>& texts);

  // One line per output that holds a secret: where, and which secret (by
  // its length and first two characters). Empty when nothing leaked.
  std::vector<std::string> Leaks() const;
  // Adds a test failure per leak, and one when the sims' tokens cannot be read.
  void Check() const;

 private:
  struct Output {
    std::string where;
    std::string text;
  };
  mutable std::mutex mu_;
  std::vector<std::string> secrets_;  // guarded by mu_
  std::vector<SimProcess*> sims_;     // guarded by mu_
  std::vector<Output> outputs_;       // guarded by mu_
};

class AuditedPluginClient {
 public:
  AuditedPluginClient(std::shared_ptr<grpc::Channel> channel, SecretAudit* audit);

  plugin_host::CallResult<pluginv2::CheckHealthResponse> CheckHealth(
      const pluginv2::CheckHealthRequest& request, const plugin_host::CallOptions& options = {}) const;
  plugin_host::CallResult<pluginv2::QueryDataResponse> QueryData(const pluginv2::QueryDataRequest& request,
                                                                 const plugin_host::CallOptions& options = {}) const;
  plugin_host::ResourceResult CallResource(const pluginv2::CallResourceRequest& request,
                                           const plugin_host::CallOptions& options = {}) const;
  plugin_host::CallResult<pluginv2::CollectMetricsResponse> CollectMetrics(
      const pluginv2::CollectMetricsRequest& request, const plugin_host::CallOptions& options = {}) const;

 private:
  void Learn(const pluginv2::PluginContext& context) const;
  void Record(std::string_view call, const grpc::Status& status) const;

  plugin_host::PluginClient client_;
  SecretAudit* audit_;
};

}  // namespace testing_support
