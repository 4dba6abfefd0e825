#include "quarlo/settings.h"

#include <array>

#include "quarlo/go_json.h"

namespace quarlo {

grafana::Result<std::shared_ptr<const PluginSettings>> LoadPluginSettings(
    const grafana::DataSourceInstanceSettings& settings) {
  auto loaded = std::make_shared<PluginSettings>();
  const std::array<gojson::Member, 3> members = {{
      {"quarloOrgBaseUrl", &loaded->quarlo_org_base_url},
      {"clientId", &loaded->client_id},
      {"queryTimeoutSec", &loaded->query_timeout_sec},
  }};
  if (auto decoded = gojson::Decode(settings.json_data, {"settings", "PluginSettings"}, members); !decoded) {
    return std::unexpected(grafana::Error::Wrap("could not unmarshal PluginSettings json: %w", decoded.error()));
  }
  auto logs = DecodeLogsSettings(settings.json_data);
  if (!logs) return std::unexpected(grafana::Error::Wrap("could not unmarshal PluginSettings json: %w", logs.error()));
  loaded->logs = std::move(*logs);
  loaded->secrets = std::make_shared<const SecretPluginSettings>(
      LoadSecretPluginSettings(settings.decrypted_secure_json_data));
  return std::shared_ptr<const PluginSettings>(std::move(loaded));
}

SecretPluginSettings LoadSecretPluginSettings(const std::map<std::string, std::string>& decrypted) {
  SecretPluginSettings secrets;
  if (auto it = decrypted.find("clientSecret"); it != decrypted.end()) secrets.client_secret = it->second;
  return secrets;
}

}  // namespace quarlo
