// The data source's configuration, decoded from the settings document
// (Grafana's jsonData) and the decrypted secure settings. Decoding follows
// Go's JSON rules as users meet them: a key fills the member with the same
// name, or failing that one that differs only in letter case; unknown keys
// are ignored; null leaves a member unchanged; a value of the wrong JSON
// type fails the whole decode. A PluginSettings is immutable once loaded and
// shared by reference between an instance and its SearchAPI, so any thread
// may read it.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "grafana/backend.h"
#include "grafana/error.h"
#include "quarlo/data_links.h"
#include "quarlo/logs_settings.h"

namespace quarlo {

struct SecretPluginSettings {
  std::string client_secret;
};

struct PluginSettings {
  std::string quarlo_org_base_url;
  std::string client_id;
  std::optional<double> query_timeout_sec;  // absent: key missing or null
  std::shared_ptr<const SecretPluginSettings> secrets;
  LogsSettings logs;  // "messageField", "levelField"
  std::vector<DataLinkSetting> data_links;  // "dataLinks", usable entries only (data_links.h)
};

// Decodes the settings document once. Fails with "could not unmarshal
// PluginSettings json: %w" (the reader's message; the reader's error is the
// wrapped cause); unusable data links are left out with a Warn line instead.
grafana::Result<std::shared_ptr<const PluginSettings>> LoadPluginSettings(
    const grafana::DataSourceInstanceSettings& settings);

SecretPluginSettings LoadSecretPluginSettings(const std::map<std::string, std::string>& decrypted);

}  // namespace quarlo
