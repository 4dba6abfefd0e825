// The two JSON documents Grafana hands the plugin: a data source's settings
// (jsonData) and a panel's query, decoded by Go's rules (go_json.h), and the
// query executor's first stage on that query. Checked besides the
// sanitizers: a decoded record written back as JSON decodes to the same
// record, whatever bytes its texts held; what the JSON reader accepts, the
// Go syntax check accepts too; failures keep their prefixes; the request
// parameters of a prepared query log as valid JSON.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <variant>

#include "fuzz_support.h"
#include "grafana/json_writer.h"
#include "quarlo/go_json.h"
#include "quarlo/json_value.h"
#include "quarlo/quarlo_query.h"
#include "quarlo/prepared_query.h"
#include "quarlo/query_text.h"
#include "quarlo/settings.h"

namespace {

std::string SettingsJson(const quarlo::PluginSettings& s) {
  std::string out;
  grafana::json::Writer w(&out);
  w.BeginObject();
  w.Key("quarloOrgBaseUrl");
  w.String(s.quarlo_org_base_url);
  w.Key("clientId");
  w.String(s.client_id);
  w.Key("queryTimeoutSec");
  if (s.query_timeout_sec) {
    w.Number(*s.query_timeout_sec);
  } else {
    w.Null();
  }
  w.EndObject();
  return out;
}

void CheckSettings(std::string_view json) {
  grafana::DataSourceInstanceSettings instance;
  instance.json_data = std::string(json);
  instance.decrypted_secure_json_data = {{"clientSecret", "s3cret"}};
  auto loaded = quarlo::LoadPluginSettings(instance);
  if (!loaded) {
    const std::string& message = loaded.error().message();
    FUZZ_CHECK(message.starts_with("could not unmarshal PluginSettings json: "),
               message);
    return;
  }
  const quarlo::PluginSettings& s = **loaded;
  FUZZ_CHECK(s.secrets && s.secrets->client_secret == "s3cret", "secret not loaded");
  instance.json_data = SettingsJson(s);
  auto again = quarlo::LoadPluginSettings(instance);
  FUZZ_CHECK(again.has_value(), instance.json_data + ": " + again.error().message());
  FUZZ_CHECK((*again)->quarlo_org_base_url == s.quarlo_org_base_url && (*again)->client_id == s.client_id &&
                 (*again)->query_timeout_sec == s.query_timeout_sec,
             instance.json_data);
}

void CheckQuery(std::string_view json, size_t size) {
  auto query = quarlo::DecodeQuarloQuery(json);
  if (query) {
    const std::string written = quarlo::QuarloQueryJson(*query);
    auto again = quarlo::DecodeQuarloQuery(written);
    FUZZ_CHECK(again.has_value(), written + ": " + again.error().message());
    FUZZ_CHECK(again->type == query->type && again->query == query->query &&
                   again->saved_search_id == query->saved_search_id,
               written);
    (void)quarlo::CanRunQuery(*query);
    (void)quarlo::PrepareQuery(query->query);
  }

  // The panel's time range, from a few edge values chosen by the input.
  static constexpr int64_t kInstants[] = {0, -500, 1700000000123, std::numeric_limits<int64_t>::min(),
                                          std::numeric_limits<int64_t>::max()};
  constexpr size_t kCount = std::size(kInstants);
  grafana::DataQuery dq;
  dq.ref_id = "A";
  dq.json = std::string(json);
  dq.time_range = {kInstants[size % kCount], kInstants[(size / kCount) % kCount]};
  auto begun = quarlo::BeginQuery(dq);
  if (auto* prepared = std::get_if<quarlo::PreparedQuery>(&begun)) {
    FUZZ_CHECK(query.has_value(), "an undecodable query was prepared");
    const std::string params = quarlo::RequestParamsJson(prepared->params);
    FUZZ_CHECK(quarlo::ParseJson(params).has_value(), params);
  } else {
    const grafana::DataResponse& response = std::get<grafana::DataResponse>(begun);
    if (!query) {
      FUZZ_CHECK(response.error && response.error->starts_with("failed to unmarshal QuarloQuery: "),
                 response.error.value_or("(no error)"));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::QuietCheckedLogs();
  const std::string_view json(reinterpret_cast<const char*>(data), size);
  if (quarlo::ParseJson(json)) {
    auto valid = quarlo::gojson::CheckValid(json);
    FUZZ_CHECK(valid.has_value(), valid.error().message());
  }
  CheckSettings(json);
  CheckQuery(json, size);
  return 0;
}
