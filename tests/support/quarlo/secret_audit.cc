/*
 * Collects the secrets a test used and the texts the plugin produced, then looks for the secrets
 * in those texts by plain substring search. AuditedPluginClient feeds the audit: each call first
 * registers the request's secure settings, then forwards the request, then records the status
 * message and the texts of the answer. Nothing is compared until Leaks() runs, so secrets and
 * outputs may be added in any order before it. Check() turns what Leaks() finds into test
 * failures.
 */
#include "secret_audit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

namespace testing_support {
namespace {

// Applied to the plain secret in AddSecret() and to each issued token in Leaks(). Encoding never
// shortens a secret, so its other forms need no check of their own.
constexpr size_t kMinSecretBytes = 4;

// Names a secret without showing it.
std::string Describe(const std::string& secret) {
  // Secrets that reach this point have at least kMinSecretBytes bytes, so the two shown are never
  // the whole secret.
  return "a secret of " + std::to_string(secret.size()) + " bytes starting \"" + secret.substr(0, 2) + "\"";
}

// The forms in which the plugin sends a secret besides the plain one: in a
// JSON string with Go's escaping (login body) and form-encoded (token body).
// Written here from the rules, not with the plugin's own writers.
std::vector<std::string> SentForms(std::string_view secret) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string json, form;
  // The unsigned type matters: a negative char would index kHex out of bounds and is not a valid
  // argument for std::isalnum.
  for (unsigned char c : secret) {
    if (c == '"' || c == '\\') {
      json += '\\';
      json += static_cast<char>(c);
    } else if (c == '\n' || c == '\r' || c == '\t') {
      json += c == '\n' ? "\\n" : c == '\r' ? "\\r" : "\\t";
    } else if (c < 0x20 || c == '<' || c == '>' || c == '&') {
      json += "\\u00";
      json += kHex[c >> 4];
      json += kHex[c & 15];
    } else {
      json += static_cast<char>(c);
    }
    // The form-encoded text is built in the same pass, independently of the JSON branch above. For
    // example, "p@ss w" becomes "p%40ss+w": '@' is 0x40, which gives the digits 4 and 0, and the
    // space turns into '+'.
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      form += static_cast<char>(c);
    } else if (c == ' ') {
      form += '+';
    } else {
      form += '%';
      form += kHex[c >> 4];
      form += kHex[c & 15];
    }
  }
  return {std::string(secret), json, form};
}

}  // namespace

void SecretAudit::AddSecret(std::string_view secret) {
  if (secret.size() < kMinSecretBytes) return;
  std::lock_guard lock(mu_);
  for (std::string& form : SentForms(secret)) {
    // A secret without special characters has three equal forms, so "sim-secret" is stored once.
    // The check also keeps the list short when every request brings the same settings again.
    if (std::find(secrets_.begin(), secrets_.end(), form) == secrets_.end()) secrets_.push_back(std::move(form));
  }
}

void SecretAudit::AddSecureSettings(const std::map<std::string, std::string>& secure) {
  // Takes no lock here, because AddSecret() locks mu_ itself and a std::mutex must not be locked
  // twice by one thread.
  for (const auto& [key, value] : secure) AddSecret(value);
}

void SecretAudit::AddTokensOf(SimProcess* sim) {
  std::lock_guard lock(mu_);
  sims_.push_back(sim);
}

void SecretAudit::AddOutput(std::string where, std::string_view text) {
  // An empty text cannot hold a secret, so callers may pass unset fields without checking them.
  if (text.empty()) return;
  std::lock_guard lock(mu_);
  outputs_.push_back(Output{std::move(where), std::string(text)});
}

void SecretAudit::AddOutputs(std::string_view where, const std::vector<std::string>& texts) {
  // Numbers the texts from 1, so the second value is reported as "... #2". The lock is taken per
  // text, so outputs from other threads may land in between.
  for (size_t i = 0; i < texts.size(); ++i) AddOutput(std::string(where) + " #" + std::to_string(i + 1), texts[i]);
}

std::vector<std::string> SecretAudit::Leaks() const {
  std::vector<std::string> secrets;
  std::vector<SimProcess*> sims;
  {
    // Copies under the lock and then releases it, because Tokens() below is a request to another
    // process and must not hold up threads that add outputs.
    std::lock_guard lock(mu_);
    secrets = secrets_;
    sims = sims_;
  }
  std::vector<std::string> leaks;
  for (SimProcess* sim : sims) {
    // A test that stopped its simulator took the tokens with it.
    if (sim->pid() <= 0) continue;
    auto tokens = sim->Tokens();
    if (!tokens) {
      // Reported like a leak, so an audit that could not learn the tokens does not pass.
      leaks.push_back("the issued tokens could not be read: " + tokens.error().message());
      continue;
    }
    for (const std::string& token : *tokens) {
      // Goes into the local copy, so repeated calls of Leaks() do not make secrets_ grow.
      if (token.size() >= kMinSecretBytes) secrets.push_back(token);
    }
  }
  std::lock_guard lock(mu_);
  for (const Output& output : outputs_) {
    for (const std::string& secret : secrets) {
      // Adds an entry for each pair of output and matching secret, so an output that holds two
      // secrets is listed twice.
      if (output.text.find(secret) != std::string::npos) leaks.push_back(output.where + " holds " + Describe(secret));
    }
  }
  return leaks;
}

void SecretAudit::Check() const {
  for (const std::string& leak : Leaks()) ADD_FAILURE() << "secret audit: " << leak;
}

AuditedPluginClient::AuditedPluginClient(std::shared_ptr<grpc::Channel> channel, SecretAudit* audit)
    : client_(std::move(channel)), audit_(audit) {}

// Runs before the request is sent, so the secrets are known even when the call fails. The protobuf
// map is copied into the std::map that AddSecureSettings() takes.
void AuditedPluginClient::Learn(const pluginv2::PluginContext& context) const {
  const auto& secure = context.datasourceinstancesettings().decryptedsecurejsondata();
  audit_->AddSecureSettings(std::map<std::string, std::string>(secure.begin(), secure.end()));
}

void AuditedPluginClient::Record(std::string_view call, const grpc::Status& status) const {
  // Recorded whatever the status is; an empty message is dropped by AddOutput().
  audit_->AddOutput(std::string(call) + " status message", status.error_message());
}

plugin_host::CallResult<pluginv2::CheckHealthResponse> AuditedPluginClient::CheckHealth(
    const pluginv2::CheckHealthRequest& request, const plugin_host::CallOptions& options) const {
  Learn(request.plugincontext());
  auto result = client_.CheckHealth(request, options);
  Record("CheckHealth", result.status);
  audit_->AddOutput("health message", result.response.message());
  audit_->AddOutput("health details", result.response.jsondetails());
  return result;
}

plugin_host::CallResult<pluginv2::QueryDataResponse> AuditedPluginClient::QueryData(
    const pluginv2::QueryDataRequest& request, const plugin_host::CallOptions& options) const {
  Learn(request.plugincontext());
  auto result = client_.QueryData(request, options);
  Record("QueryData", result.status);
  for (const auto& [ref_id, response] : result.response.responses()) {
    audit_->AddOutput("error of query " + ref_id, response.error());
    audit_->AddOutput("meta of query " + ref_id, response.jsonmeta());
    // Arrow keeps texts as plain bytes, so a secret in a frame shows too.
    for (int i = 0; i < response.frames_size(); ++i) {
      audit_->AddOutput("frame " + std::to_string(i) + " of query " + ref_id, response.frames(i));
    }
  }
  return result;
}

plugin_host::ResourceResult AuditedPluginClient::CallResource(const pluginv2::CallResourceRequest& request,
                                                              const plugin_host::CallOptions& options) const {
  Learn(request.plugincontext());
  auto result = client_.CallResource(request, options);
  Record("CallResource", result.status);
  audit_->AddOutput("resource body", result.body);
  // A header can have several values; each becomes an output of its own, numbered by AddOutputs().
  for (const auto& [name, values] : result.headers) audit_->AddOutputs("resource header " + name, values);
  return result;
}

plugin_host::CallResult<pluginv2::CollectMetricsResponse> AuditedPluginClient::CollectMetrics(
    const pluginv2::CollectMetricsRequest& request, const plugin_host::CallOptions& options) const {
  Learn(request.plugincontext());
  auto result = client_.CollectMetrics(request, options);
  Record("CollectMetrics", result.status);
  audit_->AddOutput("metrics", result.response.metrics().prometheus());
  return result;
}

}  // namespace testing_support
