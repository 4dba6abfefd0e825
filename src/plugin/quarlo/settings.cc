/*
 * Loads the data source's settings into a new object that is handed out as const only once it is
 * complete. The JSON document is decoded in one pass, partly straight into that object and partly
 * into locals whose values need a check or a conversion first, and the decrypted secrets are
 * attached last. A failed decode returns before that, so a caller gets a whole object or an error.
 */
#include "quarlo/settings.h"

#include <array>

#include "quarlo/go_json.h"
#include "quarlo/json_value.h"

namespace quarlo {

grafana::Result<std::shared_ptr<const PluginSettings>> LoadPluginSettings(
    const grafana::DataSourceInstanceSettings& settings) {
  auto loaded = std::make_shared<PluginSettings>();
  std::string message_field, level_field;
  JsonValue data_links;
  const std::array<gojson::Member, 6> members = {{
      {"quarloOrgBaseUrl", &loaded->quarlo_org_base_url},
      {"clientId", &loaded->client_id},
      {"queryTimeoutSec", &loaded->query_timeout_sec},
      {"messageField", &message_field},
      {"levelField", &level_field},
      {"dataLinks", &data_links},
  }};
  if (auto decoded = gojson::Decode(settings.json_data, {"settings", "PluginSettings"}, members); !decoded) {
    return std::unexpected(grafana::Error::Wrap("could not unmarshal PluginSettings json: %w", decoded.error()));
  }
  // An empty member keeps its default.
  if (!message_field.empty()) loaded->logs.message_field = std::move(message_field);
  if (!level_field.empty()) loaded->logs.level_field = std::move(level_field);
  loaded->data_links = DecodeDataLinks(data_links);
  loaded->secrets = std::make_shared<const SecretPluginSettings>(
      LoadSecretPluginSettings(settings.decrypted_secure_json_data));
  return std::shared_ptr<const PluginSettings>(std::move(loaded));
}

SecretPluginSettings LoadSecretPluginSettings(const std::map<std::string, std::string>& decrypted) {
  SecretPluginSettings secrets;
  // A missing key is no failure: client_secret stays empty and the load succeeds, so code that
  // needs the secret must check for it.
  if (auto it = decrypted.find("clientSecret"); it != decrypted.end()) secrets.client_secret = it->second;
  return secrets;
}

}  // namespace quarlo
