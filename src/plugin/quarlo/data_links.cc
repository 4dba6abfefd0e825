/*
 * Turns the "dataLinks" setting into link records and hangs them on the fields of result frames.
 * DecodeDataLinks checks each entry on its own and logs and skips the unusable ones, so one bad
 * entry does not cost the others. AttachDataLinks later matches the decoded records to fields by
 * exact name.
 */
#include "quarlo/data_links.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "grafana/json_writer.h"
#include "grafana/logger.h"

namespace quarlo {
namespace {

// Grafana replaces this variable with the value that was clicked, so it goes out literally.
constexpr std::string_view kDefaultQuery = "${__value.raw}";

// One text member of an entry: absent and null read as empty; another kind
// makes the entry unusable.
bool ReadText(const JsonValue& entry, std::string_view key, std::string* out, std::string* reason) {
  const JsonValue* v = entry.Find(key);
  if (v == nullptr || v->is_null()) return true;
  if (!v->is_string()) {
    *reason = "\"" + std::string(key) + "\" is not text";
    return false;
  }
  *out = v->as_string();
  return true;
}

std::optional<DataLinkSetting> DecodeEntry(const JsonValue& entry, std::string* reason) {
  if (!entry.is_object()) {
    *reason = "the entry is not an object";
    return std::nullopt;
  }
  std::string field, title, url, uid, name, query;
  bool has_query = false;
  const std::array<std::pair<std::string_view, std::string*>, 6> members = {{
      {"field", &field},
      {"title", &title},
      {"url", &url},
      {"datasourceUid", &uid},
      {"datasourceName", &name},
      {"query", &query},
  }};
  // Every member is checked, even one that the result will not use: a numeric "url" rejects an
  // entry that has a "datasourceUid".
  for (const auto& [key, target] : members) {
    if (!ReadText(entry, key, target, reason)) return std::nullopt;
  }
  if (const JsonValue* q = entry.Find("query"); q != nullptr && q->is_string()) has_query = true;
  if (field.empty()) {
    *reason = "it names no \"field\"";
    return std::nullopt;
  }
  if (title.empty()) {
    *reason = "it has no \"title\"";
    return std::nullopt;
  }
  DataLinkSetting out{std::move(field), {std::move(title), "", false, std::nullopt}};
  // A data source uid takes precedence, and a "url" given beside it is dropped.
  if (!uid.empty()) {
    std::string query_json;
    grafana::json::Writer w(&query_json);
    w.BeginObject();
    w.Key("query");
    // An absent, null or empty query falls back to the default.
    w.String(has_query && !query.empty() ? std::string_view(query) : kDefaultQuery);
    w.EndObject();
    out.link.internal = grafana::InternalDataLink{std::move(query_json), std::move(uid), std::move(name)};
    return out;
  }
  if (url.empty()) {
    *reason = "it has neither a \"url\" nor a \"datasourceUid\"";
    return std::nullopt;
  }
  out.link.url = std::move(url);
  return out;
}

}  // namespace

std::vector<DataLinkSetting> DecodeDataLinks(const JsonValue& links) {
  std::vector<DataLinkSetting> out;
  if (links.is_null()) return out;
  if (!links.is_array()) {
    grafana::log::Warn("ignoring data links", {{"reason", "\"dataLinks\" is not a list"}});
    return out;
  }
  const auto& entries = links.as_array();
  for (size_t i = 0; i < entries.size(); ++i) {
    std::string reason;
    if (auto link = DecodeEntry(entries[i], &reason)) {
      out.push_back(std::move(*link));
    } else {
      // The index counts from 0 in the list as configured, skipped entries included.
      grafana::log::Warn("ignoring data link", {{"index", static_cast<int64_t>(i)}, {"reason", reason}});
    }
  }
  return out;
}

// Fields that share a name all get the link, and a name that matches no field is ignored. With
// links in the outer loop, each field receives its links in the order of the settings, after those
// it already has.
void AttachDataLinks(grafana::Frame& frame, const std::vector<DataLinkSetting>& links) {
  for (const DataLinkSetting& setting : links) {
    for (grafana::Field& field : frame.fields()) {
      if (field.name() != setting.field) continue;
      // The config is optional and is created only for a field that gets a link.
      if (!field.config()) field.config().emplace();
      field.config()->links.push_back(setting.link);
    }
  }
}

}  // namespace quarlo
