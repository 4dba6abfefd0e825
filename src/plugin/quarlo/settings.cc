#include "quarlo/settings.h"

#include <array>

#include "quarlo/go_json.h"

namespace quarlo {

grafana::Result<std::shared_ptr<const PluginSettings>> LoadPluginSettings(
    const grafana::DataSourceInstanceSettings& settings) {
  auto loaded = std::make_shared<PluginSettings>();
  const std::array<gojson::Member, 3> members = {{
      {"quarloOrgBaseUrl", &loaded->QuarloOrgBaseUrl},
      {"clientId", &loaded->ClientId},
      {"queryTimeoutSec", &loaded->QueryTimeoutSec},
  }};
  if (auto decoded = gojson::Decode(settings.json_data, {"settings", "PluginSettings"}, members); !decoded) {
    return std::unexpected(grafana::Error::Wrap("could not unmarshal PluginSettings json: %w", decoded.error()));
  }
  loaded->Secrets = std::make_shared<const SecretPluginSettings>(
      loadSecretPluginSettings(settings.decrypted_secure_json_data));
  return std::shared_ptr<const PluginSettings>(std::move(loaded));
}

SecretPluginSettings loadSecretPluginSettings(const std::map<std::string, std::string>& decrypted) {
  SecretPluginSettings secrets;
  if (auto it = decrypted.find("clientSecret"); it != decrypted.end()) secrets.ClientSecret = it->second;
  return secrets;
}

}  // namespace quarlo
