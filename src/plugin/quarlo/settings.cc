#include "quarlo/settings.h"

#include <array>

#include "grafana/json_writer.h"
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
  auto logs = DecodeLogsSettings(settings.json_data);
  if (!logs) return std::unexpected(grafana::Error::Wrap("could not unmarshal PluginSettings json: %w", logs.error()));
  loaded->logs = std::move(*logs);
  loaded->Secrets = std::make_shared<const SecretPluginSettings>(
      loadSecretPluginSettings(settings.decrypted_secure_json_data));
  return std::shared_ptr<const PluginSettings>(std::move(loaded));
}

SecretPluginSettings loadSecretPluginSettings(const std::map<std::string, std::string>& decrypted) {
  SecretPluginSettings secrets;
  if (auto it = decrypted.find("clientSecret"); it != decrypted.end()) secrets.ClientSecret = it->second;
  return secrets;
}

grafana::Result<QuarloQuery> DecodeQuarloQuery(std::string_view json) {
  QuarloQuery query;
  const std::array<gojson::Member, 3> members = {{
      {"type", &query.Type},
      {"query", &query.Query},
      {"savedSearchId", &query.SavedSearchId},
  }};
  if (auto decoded = gojson::Decode(json, {"settings", "QuarloQuery"}, members); !decoded) {
    return std::unexpected(decoded.error());
  }
  return query;
}

std::string QuarloQueryJson(const QuarloQuery& q) {
  std::string out;
  grafana::json::Writer w(&out);
  w.BeginObject();
  w.Key("type");
  w.String(q.Type);
  w.Key("query");
  w.String(q.Query);
  w.Key("savedSearchId");
  w.String(q.SavedSearchId);
  w.EndObject();
  return out;
}

}  // namespace quarlo
